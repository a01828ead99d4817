// Identifiers: version-4 UUID texts. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// A new random version-4 UUID in lower-case hyphenated form.
std::string new_uuid();

// True when `text` is a UUID in any accepted text form: hyphenated, 32 hex digits, in braces,
// or with the "urn:uuid:" prefix; either letter case.
bool is_uuid(std::string_view text);

// The lower-case hyphenated form of a UUID text in any accepted form, or none.
std::optional<std::string> canonical_uuid(std::string_view text);

// Why `text` is no UUID, worded as the reader reports it: "invalid character: expected an
// optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 3", "invalid length:
// expected length 32 for simple format, found 3", "invalid group count: expected 5, found 2" or
// "invalid group length in group 1: expected 4, found 3". For a text that is a UUID the answer
// is meaningless.
std::string uuid_parse_error(std::string_view text);

} // namespace vantory
