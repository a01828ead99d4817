// How typed readers of documents name a value of the wrong type in their messages. Pure
// functions; safe from any thread.
#pragma once

#include "support/json.h"

#include <string>
#include <string_view>

namespace vantory {

// "null", "boolean `true`", "integer `3`", "floating point `1.5`", "string \"x\"", "sequence"
// or "map".
std::string json_kind_description(const Json& value);
// Fails with "invalid type: <description>, expected <expected>".
[[noreturn]] void throw_wrong_json_type(const Json& value, std::string_view expected);

} // namespace vantory
