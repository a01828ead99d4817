// Small text routines shared by every subsystem: number texts and UTF-8 counting.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The shortest decimal text that reads back as the same double, without exponent and without a
// decimal point for integral values: 5 → "5", 0.1 + 0.2 → "0.30000000000000004",
// 0.0000001 → "0.0000001". Used for seconds and factors in ffmpeg arguments and SVG.
std::string format_decimal(double value);

// A whole text read as an unsigned 64-bit decimal number: digits only, after at most one "+".
// Fails with "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
std::uint64_t parse_u64(std::string_view text);

// What `parse_decimal` makes of a number beyond the range of a double.
enum class DecimalOverflow {
  None,     // no number
  Saturate, // infinite when too large, zero when too small (a negative exponent)
};

// A whole text read as a double: at most one "+" or "-", then decimal digits with an optional
// point and exponent, or "inf"/"infinity"/"nan" in any letter case. None for anything else
// ("N/A", an empty text, a second sign, a blank anywhere).
std::optional<double> parse_decimal(std::string_view text,
                                    DecimalOverflow overflow = DecimalOverflow::None);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t count);

// The longest prefix of `text` of at most `max_bytes` bytes that ends between two characters
// (an ill-formed sequence counts as one character).
std::string utf8_prefix_within(std::string_view text, std::size_t max_bytes);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Decodes the UTF-8 sequence at `text[pos]` (`pos` below the size) and moves `pos` past it:
// its code point, or -1 when it is ill-formed (overlong forms, surrogates and anything above
// U+10FFFF included), `pos` then moving past the bytes that could begin a well-formed one (at
// least one).
std::int32_t next_code_point(std::string_view text, std::size_t& pos);

// Length of the well-formed UTF-8 sequence at `text[pos]` (1 for ASCII), or 0 when it is
// ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// True for a character of a script written without spaces between words (CJK ideographs, kana,
// hangul, full-width forms): a line may end before or after any of them.
bool is_unspaced_script(std::int32_t code_point);

// The value of one hexadecimal digit of either case, or -1.
int hex_digit_value(char c);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// "'" + `text` with every "'" written as "'\''" + "'": one word for a POSIX shell.
std::string quote_for_shell(std::string_view text);

// Valid UTF-8 text without White_Space characters at either end.
std::string trim_white_space(std::string_view text);

// The one refusal of a name (of a project, an asset, a cover template) that holds a control
// character: a terminal or a log would act on it, and no name is shown on more than one line.
inline constexpr std::string_view kNameControlCharacterMessage =
    "名称不能包含控制字符（制表符除外）";

// True when the text holds a C0 control other than the tab, DEL or a C1 control (U+0080-U+009F).
bool has_control_character(std::string_view text);

// `text` with each such control character replaced by "-": for a name made from a file's name.
std::string replace_control_characters(std::string_view text);

// Fails with `kNameControlCharacterMessage` when `name` has a control character.
void require_name_without_control_characters(std::string_view name);

// True when valid UTF-8 text is empty or holds only White_Space characters.
bool is_blank(std::string_view text);

// The position of the first character at or after `pos` that is not White_Space; an ill-formed
// sequence ends the run too.
std::size_t skip_white_space(std::string_view text, std::size_t pos);

// `text` with every occurrence of a character of `characters` replaced by "-"; nothing else
// changes. Works on UTF-8 characters, so a set may hold non-ASCII ones.
std::string sanitize_file_stem(std::string_view text, std::u32string_view characters);

// The characters that a project name loses in a default export file name or folder name.
inline constexpr std::u32string_view kFileStemSeparators = U"/\\:";

// The longest file name the file systems take, in bytes: a default name made from a project's
// name cuts the name to fit.
inline constexpr std::size_t kMaxFileNameBytes = 255;

} // namespace vantory
