/*
 * Makes, checks and normalises UUID texts, and words the reason when a text is none. Generation
 * and normalisation both end in a 16-byte array that one formatter writes out, so their results
 * share one form. The error path reparses the text by itself and expects one that `canonical_uuid`
 * has refused.
 */
#include "support/uuid.h"

#include "support/error.h"
#include "support/text.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace vantory {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hyphenated(const std::array<std::uint8_t, 16>& bytes) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Bytes 4, 6, 8 and 10 open a new group, which gives 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

} // namespace

std::string new_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop continues from
    // `filled`.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw system_error(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  // The high nibble becomes version 4, so 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, the RFC variant: 0xFF turns into 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return hyphenated(bytes);
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  // 45 is the prefix plus 36 characters, 38 is two braces plus 36; a wrapped text without hyphens
  // keeps its length and is refused below.
  if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:")
    text.remove_prefix(9);
  else if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, 36);

  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing hyphen and a stray one, so exactly 32 characters reach `digits`.
      if (hyphen_place != (text[i] == '-'))
        return std::nullopt;
      if (!hyphen_place)
        digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }

  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = hex_digit_value(digits[2 * i]);
    int low = hex_digit_value(digits[2 * i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return hyphenated(bytes);
}

bool is_uuid(std::string_view text) {
  return canonical_uuid(text).has_value();
}

std::string uuid_parse_error(std::string_view text) {
  std::string_view digits = text;
  std::size_t offset = 0;
  bool simple = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    digits = text.substr(1, text.size() - 2);
    offset = 1;
  } else if (text.starts_with("urn:uuid:")) {
    digits.remove_prefix(9);
    // Kept so that reported positions count from the start of `text`, prefix included.
    offset = 9;
  } else {
    simple = true;
  }
  // The first character that no UUID text holds, with its 1-based position; then the places of
  // the first four hyphens.
  std::size_t hyphens = 0;
  std::array<std::size_t, 4> hyphen_at{};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(digits[i]);
    if (c == '-') {
      if (hyphens < hyphen_at.size())
        hyphen_at[hyphens] = i;
      ++hyphens;
      continue;
    }
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
      continue;
    // A multi-byte character is shown whole.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
           "[0-9a-fA-F-], found `" +
           std::string(digits.substr(i, length)) + "` at " + std::to_string(offset + i + 1);
  }
  // Only a bare text gets the length message; a braced one without hyphens reports one group.
  if (hyphens == 0 && simple)
    return "invalid length: expected length 32 for simple format, found " +
           std::to_string(text.size());
  if (hyphens != 4)
    return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  static constexpr std::array<std::size_t, 5> kGroupStarts = {0, 9, 14, 19, 24};
  static constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};
  for (std::size_t group = 0; group < hyphen_at.size(); ++group) {
    // With hyphens at 8 and 12, group 1 starts at 9 and is reported as 3 long.
    if (hyphen_at[group] != kGroupStarts[group + 1] - 1) {
      std::size_t start = group == 0 ? 0 : hyphen_at[group - 1] + 1;
      return "invalid group length in group " + std::to_string(group) + ": expected " +
             std::to_string(kGroupLengths[group]) + ", found " +
             std::to_string(hyphen_at[group] - start);
    }
  }
  // All four hyphens are in place here, so `digits` holds at least 24 characters and the
  // subtraction cannot wrap.
  return "invalid group length in group 4: expected 12, found " +
         std::to_string(digits.size() - kGroupStarts[4]);
}

} // namespace vantory
