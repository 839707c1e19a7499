#pragma once
// What a page command answers: a value (sent as compact JSON; Json(nullptr) for "no value") or an
// error text (sent unchanged).
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace tavrik {

using CommandResult = Result<Json, std::string>;

}  // namespace tavrik
