// Internal to src/support.
// What the JSON writer shares with the raw values of support/json_raw.h.
#pragma once

#include "support/json.h"

#include <string>

namespace vantory {

// The pretty form of `value` as if it stood `indent` blanks deep inside an enclosing pretty value,
// as `write_pretty_json` writes it to a stream.
std::string to_pretty_json_at(const Json& value, unsigned indent);

// The first byte from `p` on that a JSON string cannot hold as it is: a quote, a backslash or a
// control character, 16 bytes at a time; `end` when there is none.
const char* find_string_special(const char* p, const char* end);

} // namespace vantory
