/*
 * Parses absolute URLs into their parts, writes them back in normalized form and adds form-encoded
 * query pairs. parse_url decodes the text to code points and feeds them to a state machine that
 * fills a Url, percent-encoding as it goes and handing hosts to parse_host, which normalizes
 * domain names, IPv4 and IPv6 addresses. Url::href joins those stored parts without encoding them
 * again, so whoever sets a part must store it already encoded. Input that cannot be parsed is
 * reported by throwing Error.
 */
#include "support/url.h"

#include "support/error.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vantory {

namespace {

// Marks the end of input. It lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kEnd = 0xFFFFFFFF;

// The code points of UTF-8 text; an ill-formed sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the length: 110xxxxx starts two bytes, 1110xxxx three
    // and 11110xxx four. A stray continuation byte matches none and gets 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    char32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2)
        valid = false;
      else
        code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 AF decodes to 0x2F
    // in two bytes, below the 0x80 that two bytes must reach, so it does not pass as "/".
    if (valid &&
        (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
      valid = false;
    // Only one byte is skipped, so the bytes after it are examined afresh and an ASCII character
    // behind a broken sequence survives.
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(code);
    i += length;
  }
  return out;
}

// Expects a code point of at most U+10FFFF. Each continuation byte carries six bits: U+00E9
// becomes C3 A9.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string encode_utf8(const std::u32string& text) {
  std::string out;
  for (char32_t code : text)
    append_utf8(out, code);
  return out;
}

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
// The caller must have checked the digit with is_ascii_hex_digit; other characters give
// meaningless numbers.
int hex_value(char32_t c) {
  if (is_ascii_digit(c))
    return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// The percent-encode sets of the standard, each containing the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set) {
  // Controls and everything beyond printable ASCII are encoded whatever the set, so the lists
  // below need to name printable characters only.
  if (c <= 0x1F || c > 0x7E)
    return true;
  auto any_of = [c](std::u32string_view chars) {
    return chars.find(c) != std::u32string_view::npos;
  };
  switch (set) {
  case EncodeSet::C0Control:
    return false;
  case EncodeSet::Fragment:
    return any_of(U" \"<>`");
  case EncodeSet::Query:
    return any_of(U" \"#<>");
  case EncodeSet::SpecialQuery:
    return any_of(U" \"#<>'");
  case EncodeSet::Path:
    return any_of(U" \"#<>?^`{}");
  case EncodeSet::Userinfo:
    return any_of(U" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

// A character in the set is written as its UTF-8 bytes, each escaped: "é" becomes %C3%A9. No set
// holds "%", so escapes already in the input stay as they are and are not encoded twice.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char byte : bytes) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
}

std::string percent_encoded(const std::u32string& text, EncodeSet set) {
  std::string out;
  for (char32_t c : text)
    append_percent_encoded(out, c, set);
  return out;
}

std::string percent_decoded(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A "%" without two hexadecimal digits after it is copied as plain text, so "%4" and "100%" do
    // not fail.
    if (bytes[i] == '%' && i + 2 < bytes.size() &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

bool is_forbidden_host_code_point(char32_t c) {
  return std::u32string_view(U"\t\n\r #/:<>?@[\\]^|").find(c) != std::u32string_view::npos ||
         c == 0;
}

// Stricter than the host test: an opaque host keeps its escapes, but a domain has been
// percent-decoded by the time it is checked, so a remaining "%" is refused.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- hosts ---

std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  int radix = 10;
  // A prefix picks the radix: "0x10" is 16, "010" is 8 and "10" is 10. A single "0" is too short
  // for the octal branch, and "0x" with nothing after it counts as 0.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (radix == 16 && is_ascii_hex_digit(static_cast<unsigned char>(c)))
      digit = hex_value(static_cast<unsigned char>(c));
    else if (c >= '0' && c < '0' + std::min(radix, 10))
      digit = c - '0';
    else
      return std::nullopt;
    // Anything beyond 32 bits fails later in the same way; saturating keeps it from wrapping.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, and an empty last part when the text ends in a dot, so callers may
// use back() unchecked. The parts are views into text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos)
      return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::string parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    throw Error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number)
      throw Error("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      throw Error("invalid IPv4 address");
  }
  // The last number fills all the bytes the others leave, so its limit depends on the count: with
  // two numbers it has three bytes and must stay below 2^24.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    throw Error("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  // Each earlier number takes one byte from the top. "127.1" gives 127 << 24 plus 1, written as
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift)
      out += '.';
  }
  return out;
}

// Takes the text between the brackets and returns the address with the brackets put back. Eight
// 16-bit pieces are filled from the left; compress remembers the piece index just after "::", and
// the pieces read after it are moved to the right end once the input is used up.
std::string parse_ipv6(const std::u32string& input) {
  const Error invalid("invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEnd; };
  if (at(p) == ':') {
    // An address may start with a colon only as part of "::".
    if (at(p + 1) != ':')
      throw invalid;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8)
      throw invalid;
    if (at(p) == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress)
        throw invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A dot shows that the digits just read were decimal and belong to an embedded IPv4 address,
    // so the pointer goes back to read them again. Two pieces must still be free for its four
    // numbers.
    if (at(p) == '.') {
      if (length == 0)
        throw invalid;
      p -= length;
      if (piece > 6)
        throw invalid;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            throw invalid;
        }
        if (!is_ascii_digit(at(p)))
          throw invalid;
        while (is_ascii_digit(at(p))) {
          unsigned number = at(p) - '0';
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            throw invalid;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          // Checking after each digit keeps the number small however many digits follow. The
          // branch above refuses leading zeros such as "01".
          if (*ipv4_piece > 255)
            throw invalid;
          ++p;
        }
        // Two numbers share one piece: 192 and 168 give 192 * 256 + 168, which is 0xC0A8. The
        // piece index therefore moves on after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece;
      }
      if (numbers_seen != 4)
        throw invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:2:" is refused.
      if (at(p) == kEnd)
        throw invalid;
    } else if (at(p) != kEnd) {
      throw invalid;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "::1" compress is 1 and piece is
    // 2, so one swap exchanges address[7] with address[1], and the zeros stay in front.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    throw invalid;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    // best_length starts at 1 and the comparison is strict, so a single zero is not shortened and
    // the earlier of two equal runs wins.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its own colon, so one more completes "::".
      // Only a run at the very start has to write both.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string hex;
    for (std::uint16_t value = address[i]; value; value >>= 4)
      hex.insert(hex.begin(), kHex[value & 0xF]);
    out += hex.empty() ? "0" : hex;
    if (i != 7)
      out += ':';
  }
  return out + "]";
}

// UTS #46 ToASCII with the standard's options: hyphen and length checks off, bidi and joiner
// checks on, nontransitional.
std::string domain_to_ascii(const std::string& domain) {
  // An ASCII name needs no more than lower-casing, which spares opening ICU. A label starting with
  // "xn--" is the exception, since its encoded content has to be validated.
  bool plain_ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  std::string result;
  if (plain_ascii) {
    std::string lower = domain;
    for (char& c : lower)
      c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    bool punycode = false;
    for (std::string_view label : split_dots(lower))
      punycode = punycode || label.starts_with("xn--");
    if (!punycode)
      result = lower;
  }
  if (result.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                        &status),
        uidna_close);
    if (U_FAILURE(status))
      throw Error("invalid international domain name");
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // ICU reports these as errors in info even though the options leave such checks off, so they
    // are masked out. Other bits still refuse the name.
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0)
      throw Error("invalid international domain name");
    out.resize(static_cast<std::size_t>(length));
    result = out;
  }
  if (result.empty())
    throw Error("invalid international domain name");
  // Runs on the final text because decoding can bring in new characters: "a%2Fb" turns into "a/b"
  // and is refused here.
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      throw Error("invalid domain character");
  }
  return result;
}

// Brackets mean IPv6 for either kind of host. An opaque host, used for schemes that are not
// special, is only escaped; otherwise the text is taken as a domain, and one that ends in a number
// must be a valid IPv4 address.
std::string parse_host(const std::u32string& input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2)
      throw Error("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    for (char32_t c : input) {
      if (is_forbidden_host_code_point(c))
        throw Error("invalid domain character");
    }
    return percent_encoded(input, EncodeSet::C0Control);
  }
  // Escapes are decoded at byte level first, so that a character spelled as several escapes is
  // whole before it is decoded. Bytes that do not form UTF-8 become U+FFFD.
  std::string domain = encode_utf8(decode_utf8(percent_decoded(encode_utf8(input))));
  std::string ascii = domain_to_ascii(domain);
  if (ends_in_a_number(ascii))
    return parse_ipv4(ascii);
  return ascii;
}

// --- path segments ---

bool is_windows_drive_letter(std::u32string_view text, bool normalized) {
  // The normalized form requires a colon, as in "C:"; the looser one also takes "C|".
  return text.size() == 2 && is_ascii_alpha(text[0]) &&
         (text[1] == ':' || (!normalized && text[1] == '|'));
}

bool is_single_dot(const std::string& segment) {
  // Escaped dots count too, because "%2e" reaches this test unchanged; otherwise it would stay in
  // the path as an ordinary segment.
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string segment) {
  for (char& c : segment)
    c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return segment == ".." || segment == ".%2e" || segment == "%2e." || segment == "%2e%2e";
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_windows_drive_letter(decode_utf8(url.path[0]), true))
    return;
  if (!url.path.empty())
    url.path.pop_back();
}

// What the parser expects at the current code point. A state hands over either after consuming the
// code point or after stepping back so that the next state sees it again.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

} // namespace

// Needs an absolute URL, as there is no base to resolve against. Each pass of the loop treats one
// code point in the current state; buffer gathers the part being read and must be empty when a new
// part starts, except where a drive letter is carried into the path.
Url parse_url(std::string_view text) {
  std::u32string raw = decode_utf8(text);
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  std::size_t first = 0, last = raw.size();
  while (first < last && raw[first] <= 0x20)
    ++first;
  while (last > first && raw[last - 1] <= 0x20)
    --last;
  std::u32string input;
  for (std::size_t i = first; i < last; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r')
      input.push_back(raw[i]);
  }

  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  auto special = [&] { return is_special_scheme(url.scheme); };
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEnd; };
  auto remaining_starts_with = [&](std::size_t p, char32_t c) { return at(p + 1) == c; };

  // `p` runs one past the end, where c is kEnd; "decrease pointer" is --p before the ++p.
  for (std::size_t p = 0;; ++p) {
    char32_t c = at(p);
    switch (state) {
    case State::SchemeStart:
      if (is_ascii_alpha(c)) {
        buffer.push_back(ascii_lower(c));
        state = State::Scheme;
      } else {
        throw Error("relative URL without a base");
      }
      break;
    case State::Scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer.push_back(ascii_lower(c));
      } else if (c == ':') {
        url.scheme = encode_utf8(buffer);
        buffer.clear();
        if (url.scheme == "file") {
          state = State::File;
        } else if (special()) {
          state = State::SpecialAuthoritySlashes;
        } else if (remaining_starts_with(p, '/')) {
          state = State::PathOrAuthority;
          // Consumes the slash just seen ahead, so PathOrAuthority looks at the character after
          // it: a second slash starts an authority, anything else a path.
          ++p;
        } else {
          url.opaque_path = true;
          state = State::OpaquePath;
        }
      } else {
        throw Error("relative URL without a base");
      }
      break;
    case State::SpecialAuthoritySlashes:
      state = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining_starts_with(p, '/'))
        ++p;
      else
        --p;
      break;
    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state = State::Authority;
        --p;
      }
      break;
    case State::PathOrAuthority:
      if (c == '/') {
        state = State::Authority;
      } else {
        state = State::Path;
        --p;
      }
      break;
    case State::Authority:
      if (c == '@') {
        // Only the last "@" separates credentials from the host. In "a@b@c" the first one was part
        // of the user name, so it is put back in escaped form: the user name becomes "a%40b" and
        // the host "c".
        if (at_sign_seen)
          buffer.insert(0, U"%40");
        at_sign_seen = true;
        for (char32_t code : buffer) {
          // The first colon divides user name from password and is dropped; later ones belong to
          // the password and are written as %3A.
          if (code == ':' && !password_token_seen) {
            password_token_seen = true;
            continue;
          }
          append_percent_encoded(password_token_seen ? url.password : url.username, code,
                                 EncodeSet::Userinfo);
        }
        buffer.clear();
      } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen && buffer.empty())
          throw Error("invalid credentials");
        p -= buffer.size() + 1;
        buffer.clear();
        state = State::Host;
      } else {
        buffer.push_back(c);
      }
      break;
    case State::Host:
      // Inside brackets a colon belongs to an IPv6 address and does not start a port.
      if (c == ':' && !inside_brackets) {
        if (buffer.empty())
          throw Error("empty host");
        url.host = parse_host(buffer, !special());
        buffer.clear();
        state = State::Port;
      } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --p;
        // Other schemes may have an empty host, which is stored as present but empty so that href
        // still writes "//".
        if (special() && buffer.empty())
          throw Error("empty host");
        url.host = parse_host(buffer, !special());
        buffer.clear();
        state = State::PathStart;
      } else {
        if (c == '[')
          inside_brackets = true;
        if (c == ']')
          inside_brackets = false;
        buffer.push_back(c);
      }
      break;
    case State::Port:
      if (is_ascii_digit(c)) {
        buffer.push_back(c);
      } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer.empty()) {
          std::uint32_t port = 0;
          for (char32_t digit : buffer) {
            port = port * 10 + (digit - '0');
            // Testing after each digit stops a long run of digits before the number can wrap.
            if (port > 65535)
              throw Error("invalid port number");
          }
          if (default_port(url.scheme) != port)
            url.port = static_cast<std::uint16_t>(port);
          buffer.clear();
        }
        state = State::PathStart;
        --p;
      } else {
        throw Error("invalid port number");
      }
      break;
    case State::File:
      url.host = "";
      if (c == '/' || c == '\\') {
        state = State::FileSlash;
      } else {
        state = State::Path;
        --p;
      }
      break;
    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state = State::FileHost;
      } else {
        state = State::Path;
        --p;
      }
      break;
    case State::FileHost:
      if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p;
        if (is_windows_drive_letter(buffer, false)) {
          // The drive letter stays in the buffer and becomes the first path segment.
          state = State::Path;
        } else if (buffer.empty()) {
          url.host = "";
          state = State::PathStart;
        } else {
          std::string host = parse_host(buffer, false);
          // "localhost" means the same as no host in a file URL, so both spellings end up alike.
          url.host = host == "localhost" ? "" : host;
          buffer.clear();
          state = State::PathStart;
        }
      } else {
        buffer.push_back(c);
      }
      break;
    case State::PathStart:
      if (special()) {
        state = State::Path;
        if (c != '/' && c != '\\')
          --p;
      } else if (c == '?') {
        url.query = "";
        state = State::Query;
      } else if (c == '#') {
        url.fragment = "";
        state = State::Fragment;
      } else if (c != kEnd) {
        state = State::Path;
        if (c != '/')
          --p;
      }
      break;
    case State::Path:
      if (c == kEnd || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
        bool slash = c == '/' || (special() && c == '\\');
        // Everything in the buffer was percent-encoded on the way in, so it is ASCII.
        std::string segment = encode_utf8(buffer);
        if (is_double_dot(segment)) {
          shorten_path(url);
          // A path ending in ".." names a folder, so an empty segment keeps the closing slash:
          // "/a/b/.." becomes "/a/". A final "." is treated alike below.
          if (!slash)
            url.path.emplace_back();
        } else if (is_single_dot(segment) && !slash) {
          url.path.emplace_back();
        } else if (!is_single_dot(segment)) {
          // A leading "C|" in a file path is rewritten as "C:", the form that shorten_path
          // recognizes.
          if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer, false))
            segment[1] = ':';
          url.path.push_back(segment);
        }
        buffer.clear();
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        }
      } else {
        std::string encoded;
        append_percent_encoded(encoded, c, EncodeSet::Path);
        buffer += decode_utf8(encoded);
      }
      break;
    case State::OpaquePath:
      if (c == '?') {
        url.query = "";
        state = State::Query;
      } else if (c == '#') {
        url.fragment = "";
        state = State::Fragment;
      } else if (c != kEnd) {
        append_percent_encoded(url.opaque, c, EncodeSet::C0Control);
      }
      break;
    case State::Query:
      // The query is gathered whole and encoded at its end. Special schemes also escape the
      // apostrophe.
      if (c == '#' || c == kEnd) {
        *url.query +=
            percent_encoded(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        buffer.clear();
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        }
      } else {
        buffer.push_back(c);
      }
      break;
    case State::Fragment:
      if (c != kEnd)
        append_percent_encoded(*url.fragment, c, EncodeSet::Fragment);
      break;
    }
    if (c == kEnd && p >= input.size())
      break;
  }
  return url;
}

// Writes the parts as stored. Host, port, query and fragment are told apart as absent or present,
// so a URL ending in a bare "?" or "#" keeps it.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty())
        out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port)
      out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += opaque;
  } else {
    // Without a host, a path whose first segment is empty would begin with "//" and be read back
    // as a host. The inserted "/." prevents that: the segments "" and "b" give "/.//b".
    if (!host && path.size() > 1 && path[0].empty())
      out += "/.";
    for (const std::string& segment : path)
      out += "/" + segment;
  }
  if (query)
    out += "?" + *query;
  if (fragment)
    out += "#" + *fragment;
  return out;
}

// Works on bytes, so other characters are escaped byte by byte: "a b&é" becomes "a+b%26%C3%A9". A
// literal "+" turns into %2B, which keeps it distinct from a space.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

void append_form_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Returning early leaves an absent query absent, where going on would set an empty one and add a
  // "?".
  if (pairs.empty())
    return;
  // Existing text is kept as it is, and a name already in it is not replaced. Adding q = "a b" to
  // "x=1" gives "x=1&q=a+b".
  std::string query = url.query.value_or("");
  for (const auto& [name, value] : pairs) {
    if (!query.empty())
      query += '&';
    query += form_encode(name) + "=" + form_encode(value);
  }
  url.query = std::move(query);
}

} // namespace vantory
