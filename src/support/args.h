// Argument readers of operations and tools, and the replies the web view receives. Each reader
// takes a named member out of a JSON object or fails with a fixed Chinese text followed by the
// key. Pure functions; safe from any thread.
#pragma once

#include "support/error.h"
#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The member's text (the empty text included), or "缺少字段 <key>".
const std::string& required_str_arg(const Json& args, std::string_view key);
// The member's array (an empty one included), or "缺少数组 <key>".
const Json& required_array_arg(const Json& args, std::string_view key);
// The member as a finite double (integers converted), or "无效数值 <key>".
double required_number_arg(const Json& args, std::string_view key);
// The member's text as a path: "缺少字段 <key>" when it is no text, `invalid_message` when the
// text holds a NUL character (see `require_path_without_nul`).
const std::string& required_path_arg(const Json& args, std::string_view key,
                                     std::string_view invalid_message);
// "expectedRevision" as a JSON integer written without sign, fraction or exponent, or
// "需要 expectedRevision".
std::uint64_t required_expected_revision(const Json& args);

// The value, or an error whose message is `message`.
template <typename T> T require_or_error(std::optional<T> value, const std::string& message);

// Fails with `message` as the outermost error and the decoding error beneath it. Call only
// inside a catch block.
[[noreturn]] void json_error_with_context(const std::string& message);

// False when a path text taken from outside holds a NUL character. The system reads a path only
// up to its first NUL, so such a text names another file than the one every check looked at
// ("/o/notes.txt\0.mp4" passes an ".mp4" rule and writes "/o/notes.txt").
bool is_usable_path_text(std::string_view path);
// Fails with `invalid_message`, the caller's text for an invalid path, unless
// `is_usable_path_text`. Every path read from outside passes here before it is used.
void require_path_without_nul(std::string_view path, std::string_view invalid_message);

// The components that name a file, in order: a leading "/" is a component of its own (so that an
// absolute path never equals a relative one), empty components and "." after the first do not
// count, ".." is an ordinary name. Purely textual; nothing is resolved on disk.
std::vector<std::string_view> path_components(std::string_view path);

// The first item of `items` whose "path" member is a text naming `path`, or null: the one rule
// for "this asset holds this path", equal `path_components`.
const Json* find_item_by_path(const Json& items, const std::filesystem::path& path);

// The elements of `items` that are texts, as paths, in their order; others are skipped.
std::vector<std::filesystem::path> collect_arg_paths(const Json& items);
// `paths` without its empty entries.
std::vector<std::filesystem::path> drop_empty_paths(std::vector<std::filesystem::path> paths);

// The body sent to the web view: the value as compact JSON.
std::string json_reply_body(const Json& value);

template <typename T> T require_or_error(std::optional<T> value, const std::string& message) {
  if (!value)
    throw Error(message);
  return std::move(*value);
}

} // namespace vantory
