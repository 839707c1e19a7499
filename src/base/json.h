#pragma once
// One JSON type for the whole application: members keep the order in which they were written.
#include <nlohmann/json.hpp>

namespace tavrik {
using Json = nlohmann::ordered_json;
}  // namespace tavrik
