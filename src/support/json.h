// Documents as untyped JSON values whose keys keep insertion order, with the reader, the two
// writer forms and the equality the store relies on. Every writer and the equality also accept
// raw values (support/json_raw.h) anywhere inside a value. Pure functions; safe from any thread.
#pragma once

#include "support/shared_bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vantory {

// Keys in insertion order; binary values (only ever raw values, support/json_raw.h) share their
// bytes between copies, so that a copy of a document with a long history costs no copy of it.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, double, std::allocator,
                                  nlohmann::adl_serializer, SharedBytes>;

// Deepest nesting of arrays and objects accepted from outside.
inline constexpr int kMaxJsonDepth = 128;
// Deepest nesting accepted in our own document files: a value accepted from outside gains a few
// levels when a document stores it (an undo snapshot holds a copy of the timeline), and a file
// we wrote must always read back.
inline constexpr int kMaxDocumentDepth = 256;

// Parses exactly one JSON value followed by nothing but white space. Strings must be valid
// UTF-8. Fails with the reader's message (naming line and column), or when arrays and objects
// nest deeper than `max_depth`. Linear in the length of the text.
Json parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// Two blanks of indentation, a blank after each colon, no final line break; the form of files.
std::string to_pretty_json(const Json& value);
// No blanks or line breaks between tokens. Both forms write non-ASCII as raw UTF-8 and replace
// invalid UTF-8 in strings with U+FFFD instead of failing.
std::string to_compact_json(const Json& value);
// The pretty form written straight to `out`, as if the value stood `indent` blanks deep inside
// an enclosing pretty value; fails when the stream does.
void write_pretty_json(std::ostream& out, const Json& value, unsigned indent = 0);

// How deeply arrays and objects nest in `value`: 0 for a scalar, 1 for [] or {}.
int json_depth(const Json& value);

// Fails with the reader's message for nesting deeper than `max_depth`, for values that came from
// outside without passing `parse_json` here.
void require_json_depth(const Json& value, int max_depth = kMaxJsonDepth);

// Equality of documents: an integer never equals a float (3 and 3.0 differ), signed and
// unsigned integers of one value are equal, and objects compare regardless of key order.
bool json_equal(const Json& a, const Json& b);

// The member `key` of an object; a missing member, or any non-object value, reads as null.
const Json& json_member(const Json& value, std::string_view key);

// True for a JSON integer (signed or unsigned), false for floats and everything else.
inline bool is_json_integer(const Json& value) {
  return value.is_number_integer();
}

// True when `value` is a JSON text equal to `text`, byte for byte.
inline bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// True when `value` is the JSON literal true.
inline bool is_true(const Json& value) {
  return value.is_boolean() && value.get<bool>();
}

// True when `value` is a JSON integer (signed or unsigned) equal to `number`; a float never is.
bool json_integer_equals(const Json& value, std::uint64_t number);

// Removes `key` from an object by moving the object's last member into its place.
void swap_remove(Json& object, std::string_view key);

} // namespace vantory
