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

} // namespace vantory
