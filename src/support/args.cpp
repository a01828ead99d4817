/*
 * Reads typed members out of JSON arguments and compares paths as text. The readers throw an error
 * naming the key, and those for text and arrays return references into the JSON passed in, which
 * must outlive them. Two paths count as the same when their lists of components are equal.
 */
#include "support/args.h"

#include "support/error.h"

#include <cmath>

namespace vantory {

namespace {

Error missing(const char* text, std::string_view key) {
  return Error(std::string(text) + std::string(key));
}

} // namespace

const std::string& required_str_arg(const Json& args, std::string_view key) {
  const Json& member = json_member(args, key);
  if (!member.is_string())
    throw missing("缺少字段 ", key);
  return member.get_ref<const std::string&>();
}

const Json& required_array_arg(const Json& args, std::string_view key) {
  const Json& member = json_member(args, key);
  if (!member.is_array())
    throw missing("缺少数组 ", key);
  return member;
}

double required_number_arg(const Json& args, std::string_view key) {
  const Json& member = json_member(args, key);
  if (!member.is_number())
    throw missing("无效数值 ", key);
  double value = member.get<double>();
  // NaN must stop here, because it would slip through callers' range tests: both value < low and
  // value > high are false for it.
  if (!std::isfinite(value))
    throw missing("无效数值 ", key);
  return value;
}

const std::string& required_path_arg(const Json& args, std::string_view key,
                                     std::string_view invalid_message) {
  const std::string& path = required_str_arg(args, key);
  require_path_without_nul(path, invalid_message);
  return path;
}

std::uint64_t required_expected_revision(const Json& args) {
  const Json& member = json_member(args, "expectedRevision");
  // Parsed 5 is unsigned and passes; -1 and 5.0 fail, and so does a value built in code from a
  // signed int, even a positive one.
  if (!member.is_number_unsigned())
    throw Error("需要 expectedRevision");
  return member.get<std::uint64_t>();
}

void json_error_with_context(const std::string& message) {
  rethrow_with_context(message);
}

bool is_usable_path_text(std::string_view path) {
  return path.find('\0') == std::string_view::npos;
}

void require_path_without_nul(std::string_view path, std::string_view invalid_message) {
  if (!is_usable_path_text(path))
    throw Error(std::string(invalid_message));
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  if (path.starts_with('/'))
    components.push_back("/");
  std::size_t start = 0;
  // For "/a//./b/" the result is "/", "a", "b". The components are views into path, so its text
  // must outlive them.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    std::string_view part = path.substr(start, end - start);
    bool first = components.empty();
    // A "." is kept only while nothing has been collected: "./a" gives "." and "a" and so differs
    // from "a", while "/./a" equals "/a".
    if (!part.empty() && (part != "." || first))
      components.push_back(part);
    start = end + 1;
  }
  return components;
}

const Json* find_item_by_path(const Json& items, const std::filesystem::path& path) {
  if (!items.is_array())
    return nullptr;
  const auto wanted = path_components(path.native());
  for (const Json& item : items) {
    const Json& item_path = json_member(item, "path");
    // "a//b" matches "a/b", but "a/../b" does not match "b", since ".." is not resolved.
    if (item_path.is_string() && path_components(item_path.get_ref<const std::string&>()) == wanted)
      return &item;
  }
  return nullptr;
}

std::vector<std::filesystem::path> collect_arg_paths(const Json& items) {
  std::vector<std::filesystem::path> paths;
  if (!items.is_array())
    return paths;
  for (const Json& item : items) {
    if (item.is_string())
      paths.emplace_back(item.get_ref<const std::string&>());
  }
  return paths;
}

std::vector<std::filesystem::path> drop_empty_paths(std::vector<std::filesystem::path> paths) {
  std::erase_if(paths, [](const std::filesystem::path& path) { return path.empty(); });
  return paths;
}

std::string json_reply_body(const Json& value) {
  return to_compact_json(value);
}

} // namespace vantory
