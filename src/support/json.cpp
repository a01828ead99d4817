#include "support/json.h"

#include "support/error.h"

namespace vantory {

namespace {

// nlohmann prefixes every message with "[json.exception.parse_error.101] "; users read the rest.
std::string reader_message(const std::exception& error) {
  std::string text = error.what();
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos)
      text.erase(0, end + 2);
  }
  return text;
}

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Json parse_json(std::string_view text, int max_depth) {
  bool too_deep = false;
  Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep = true;
      throw Error("JSON nesting deeper than " + std::to_string(max_depth) + " levels");
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Error&) {
    throw;
  } catch (const Json::exception& error) {
    throw Error(reader_message(error));
  }
}

std::string to_pretty_json(const Json& value) {
  return dump(value, 2);
}

std::string to_compact_json(const Json& value) {
  return dump(value, -1);
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float())
      return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() == b.is_number_unsigned())
      return a == b;
    // One signed, one unsigned: equal only when the signed one is non-negative.
    const Json& signed_value = a.is_number_unsigned() ? b : a;
    const Json& unsigned_value = a.is_number_unsigned() ? a : b;
    auto s = signed_value.get<std::int64_t>();
    return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_value.get<std::uint64_t>();
  }
  if (a.type() != b.type())
    return false;
  if (a.is_object()) {
    if (a.size() != b.size())
      return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !json_equal(value, *other))
        return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size())
      return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i]))
        return false;
    }
    return true;
  }
  return a == b;
}

const Json& json_member(const Json& value, std::string_view key) {
  static const Json null_value;
  if (!value.is_object())
    return null_value;
  auto it = value.find(std::string(key));
  return it == value.end() ? null_value : *it;
}

void swap_remove(Json& object, std::string_view key) {
  if (!object.is_object() || !object.contains(std::string(key)))
    return;
  const std::string removed(key);
  const std::string last_key = std::prev(object.end()).key();
  if (last_key == removed) {
    object.erase(removed);
    return;
  }
  Json rebuilt = Json::object();
  for (auto& [name, value] : object.items()) {
    if (name == last_key)
      continue;
    if (name == removed)
      rebuilt[last_key] = std::move(object[last_key]);
    else
      rebuilt[name] = std::move(value);
  }
  object = std::move(rebuilt);
}

} // namespace vantory
