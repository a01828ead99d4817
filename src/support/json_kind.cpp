/*
 * Picks the wording from the type the value is stored as, adding the text of scalars but only
 * naming containers, and builds the type error from it.
 */
#include "support/json_kind.h"

#include "support/error.h"

namespace vantory {

std::string json_kind_description(const Json& value) {
  switch (value.type()) {
  case Json::value_t::null:
    return "null";
  case Json::value_t::boolean:
    return "boolean `" + value.dump() + "`";
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
    return "integer `" + value.dump() + "`";
  case Json::value_t::number_float:
    return "floating point `" + value.dump() + "`";
  case Json::value_t::string:
    return "string " + to_compact_json(value);
  case Json::value_t::array:
    return "sequence";
  // Objects land here, and so does binary, the type raw values are stored as, even when their text
  // is an array.
  default:
    return "map";
  }
}

void throw_wrong_json_type(const Json& value, std::string_view expected) {
  throw Error("invalid type: " + json_kind_description(value) + ", expected " +
              std::string(expected));
}

} // namespace vantory
