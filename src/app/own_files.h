#pragma once
// The files the application itself writes into its folder: the user's settings and history, the
// cached remote configuration, the keyboard permission and the token file of earlier installs.
// An update never takes them from a package, and the start sweeps what their killed writes left.
#include <string>
#include <vector>

namespace tavrik {

std::vector<std::string> own_file_names();

}  // namespace tavrik
