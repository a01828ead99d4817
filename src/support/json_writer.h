// Internal to src/support.
// The writer's pretty form into a string, for the raw values of support/json_raw.h.
#pragma once

#include "support/json.h"

#include <string>

namespace vantory {

// The pretty form of `value` as if it stood `indent` blanks deep inside an enclosing pretty value,
// as `write_pretty_json` writes it to a stream.
std::string to_pretty_json_at(const Json& value, unsigned indent);

} // namespace vantory
