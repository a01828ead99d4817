/*
 * Lowers text in two ways: through ICU's UTF-16 strings for full Unicode, or byte by byte for
 * ASCII.
 */
#include "support/lower_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantory {

std::string to_lower_full(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps "I" becoming "i", even under a Turkish process locale.
  wide.toLower(icu::Locale::getRoot());
  std::string lowered;
  wide.toUTF8String(lowered);
  return lowered;
}

std::string lower_case_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

} // namespace vantory
