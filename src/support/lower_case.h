// Unicode case folding for the searches that tools run over names and texts: the full lower-case
// mapping (one character may become several, a final capital sigma becomes "ς"), independent of
// the process locale. Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantory {

// `text` (UTF-8) with the full Unicode lower-case mapping of the root locale applied. Ill-formed
// sequences become U+FFFD.
std::string to_lower_full(std::string_view text);

// `text` with A–Z lowered and every other byte kept: for protocol names (header names, schemes,
// host names), which compare without case in ASCII only.
std::string lower_case_ascii(std::string_view text);

} // namespace vantory
