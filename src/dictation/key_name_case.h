#pragma once
// Upper-casing for key and modifier names, which are made of ASCII letters and compared after
// full Unicode upper-casing.
#include <string>
#include <string_view>

namespace tavrik {

// a..z become A..Z, and the few other characters whose capital form is ASCII (dotless i, long s,
// the Latin ligatures ff fi fl ffi ffl st) become that form. Every other character can take part
// in no match and is kept as it is.
std::string upper_case_for_names(std::string_view text);

}  // namespace tavrik
