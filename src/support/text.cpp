/*
 * Converts numbers to and from text, and walks UTF-8 to measure, cut, check, trim and clean it.
 * Most of the text routines decode through next_code_point, which returns -1 for an ill-formed
 * sequence yet still moves the position by at least one byte, so their loops end on arbitrary
 * bytes. utf8_length and utf8_prefix look at byte patterns instead and rely on valid text. No
 * state is kept between calls.
 */
#include "support/text.h"

#include "support/error.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vantory {

namespace {

// White_Space for what `next_code_point` returns; an ill-formed sequence is none.
bool is_white_space_code_point(std::int32_t code_point) {
  // The sign test keeps the decoder's -1 away from the ICU property lookup, so an ill-formed
  // sequence counts as visible text when trimming or testing for blanks.
  return code_point >= 0 && u_hasBinaryProperty(code_point, UCHAR_WHITE_SPACE);
}

} // namespace

std::uint64_t parse_u64(std::string_view text) {
  if (text.empty())
    throw Error("cannot parse integer from empty string");
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  // from_chars stops quietly at the first character it cannot use, so the whole text is checked
  // beforehand: "12a" fails here, and so does a lone "+", which leaves nothing after it.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw Error("invalid digit found in string");
  std::uint64_t value = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range)
    throw Error("number too large to fit in target type");
  return value;
}

std::optional<double> parse_decimal(std::string_view text, DecimalOverflow overflow) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars accepts "-" but not "+". Without this test
  // "+-5" would then read as -5.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-')
    return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size())
    return std::nullopt;
  // On a range error from_chars leaves value untouched, so the result is picked from the sign of
  // the exponent: "1e400" becomes infinity and "1e-400" becomes 0.
  if (error == std::errc::result_out_of_range && overflow == DecimalOverflow::Saturate) {
    std::size_t exponent = digits.find_first_of("eE");
    bool tiny = exponent != std::string_view::npos && exponent + 1 < digits.size() &&
                digits[exponent + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string format_decimal(double value) {
  // Fixed notation with no precision is the shortest round-trip text; the largest double needs
  // 309 integral digits, and the smallest subnormal about 1080 fractional ones.
  char buffer[1200];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc())
    return "0";
  return std::string(buffer, result.ptr);
}

std::int32_t next_code_point(std::string_view text, std::size_t& pos) {
  UChar32 code_point = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, text.size(), code_point);
  return code_point;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  // Decoding moves a copy of the position, so the caller decides how far to go on after an
  // ill-formed sequence.
  std::size_t next = pos;
  return next_code_point(text, next) < 0 ? 0 : next - pos;
}

bool is_unspaced_script(std::int32_t code_point) {
  return (code_point >= 0x2E80 && code_point <= 0x9FFF) ||
         (code_point >= 0xAC00 && code_point <= 0xD7AF) ||
         (code_point >= 0xF900 && code_point <= 0xFAFF) ||
         (code_point >= 0xFE30 && code_point <= 0xFE4F) ||
         (code_point >= 0xFF00 && code_point <= 0xFFEF) ||
         (code_point >= 0x20000 && code_point <= 0x3FFFF);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx and are skipped, which leaves one count per
    // character: "é" is C3 A9 and counts once.
    if ((c & 0xC0) != 0x80)
      ++count;
  }
  return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      // The stop comes at the first byte of the character after the last one wanted, so that the
      // continuation bytes of the last one are kept. A count beyond the length yields the whole
      // text.
      if (seen == count)
        break;
      ++seen;
    }
  }
  return std::string(text.substr(0, pos));
}

std::string utf8_prefix_within(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    next_code_point(text, pos);
    // end trails at the last boundary that fitted. With "aé" and a limit of 2, "a" ends at 1 and
    // "é" at 3, so the result is "a".
    if (pos > max_bytes)
      break;
    end = pos;
  }
  return std::string(text.substr(0, end));
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0)
      return false;
    pos += length;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = utf8_sequence_length(text, pos);
    // Moves on by a single byte, not past the whole ill-formed sequence: a three-byte character
    // cut to two bytes gives two U+FFFD. The output can thus outgrow the reserved size.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string trim_white_space(std::string_view text) {
  // The bounds start crossed and are pulled apart by the first character that is not white space,
  // so an empty or blank text leaves begin at or above end and gives an empty result.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_white_space_code_point(next_code_point(text, pos))) {
      begin = std::min(begin, start);
      end = pos;
    }
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

namespace {

bool is_name_control(std::int32_t code_point) {
  // An ill-formed sequence arrives as -1 and matches neither range; a lone byte 0x85 is therefore
  // no control, while C2 85, which encodes U+0085, is one.
  return (code_point >= 0 && code_point < 0x20 && code_point != '\t') ||
         (code_point >= 0x7F && code_point <= 0x9F);
}

} // namespace

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_name_control(next_code_point(text, pos)))
      return true;
  }
  return false;
}

std::string replace_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // One "-" stands for the whole character, so a two-byte C1 control shrinks to one byte.
    // Ill-formed bytes are copied unchanged.
    if (is_name_control(next_code_point(text, pos)))
      out.push_back('-');
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

void require_name_without_control_characters(std::string_view name) {
  if (has_control_character(name))
    throw Error(std::string(kNameControlCharacterMessage));
}

bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_white_space_code_point(next_code_point(text, pos)))
      return false;
  }
  return true;
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    // The look-ahead uses its own position, so pos still points at the start of the character that
    // ends the run.
    if (!is_white_space_code_point(next_code_point(text, next)))
      break;
    pos = next;
  }
  return pos;
}

std::string sanitize_file_stem(std::string_view text, std::u32string_view characters) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::int32_t code_point = next_code_point(text, pos);
    // Testing the sign first keeps -1 from being cast to a character and looked up; ill-formed
    // bytes pass through as they are.
    if (code_point >= 0 &&
        characters.find(static_cast<char32_t>(code_point)) != std::u32string_view::npos)
      out.push_back('-');
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string quote_for_shell(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one written
    // and the quoting reopened: it's becomes 'it'\''s'. An empty text still yields one word, ''.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

} // namespace vantory
