#include "support/json_raw.h"

#include "support/error.h"
#include "support/json_file.h"
#include "support/json_writer.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <emmintrin.h>
#include <simdjson.h>

namespace vantory {

namespace {

// A raw value's binary subtype: the marker in the high half, then the indentation and the depth.
constexpr std::uint64_t kRawMarker = 0x5661'6E52'0000'0000ULL;
constexpr std::uint64_t kMarkerMask = 0xFFFF'FFFF'0000'0000ULL;
// The indentation field of a compact text: wider than any pretty text is ever indented.
constexpr unsigned kCompactIndent = 0xFFFF;

// Calls `work(i)` for every `i` below `count`, on `threads` threads of which this is one, each
// taking the next index still to do. Fails as the first call that failed, once every thread has
// ended; no index is started after a failure.
template <class Work>
void for_each_index_on_threads(std::size_t count, std::size_t threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock; // guards `failure`
  auto run = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;)
        work(i);
    } catch (...) {
      std::lock_guard guard(failure_lock);
      if (!failure)
        failure = std::current_exception();
      next = count;
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i)
      helpers.emplace_back(run);
    run();
  }
  if (failure)
    std::rethrow_exception(failure);
}

std::uint64_t raw_subtype(unsigned indent, int depth) {
  return kRawMarker | (std::uint64_t{indent & 0xFFFF} << 16) |
         static_cast<std::uint64_t>(depth & 0xFFFF);
}

// A raw value that holds `bytes`, a text of its own or a window into a larger one.
Json raw_value(SharedBytes bytes, unsigned indent, int depth) {
  return Json::binary(std::move(bytes), raw_subtype(indent, depth));
}

// Bytes that stand for themselves inside a string in both the reader's and the writer's eyes,
// once the whole text is known to be valid UTF-8.
bool is_white_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The writer's lines start with at most this many blanks where the fast path looks for them.
constexpr std::size_t kMaxCheckedIndent = 256;

// Whether the `count` bytes from `p` are all blanks; reads only those bytes. Lines of a document
// start with a few to a few dozen blanks, so this is compared in words rather than by a call.
bool all_blanks(const char* p, std::size_t count) {
  constexpr std::uint64_t kEightBlanks = 0x2020'2020'2020'2020ULL;
  std::uint64_t word;
  while (count >= 8) {
    std::memcpy(&word, p, 8);
    if (word != kEightBlanks)
      return false;
    p += 8;
    count -= 8;
  }
  for (; count != 0; --count, ++p)
    if (*p != ' ')
      return false;
  return true;
}

// Checks one JSON value as the reader would accept it (RFC 8259, at most the given depth) and, on
// the side, whether its text is exactly the writer's pretty form at a given indentation. The text
// must already be known to be valid UTF-8 as a whole: strings are only searched for their quote,
// escapes and control characters. Does not build anything.
class Scanner {
public:
  explicit Scanner(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

  const char* position() const { return m_p; }
  bool at_end() const { return m_p == m_end; }
  char peek() const { return m_p == m_end ? '\0' : *m_p; }
  void advance() { ++m_p; }
  void move_to(const char* position) { m_p = position; }
  void skip_white_space() {
    while (m_p != m_end && is_white_space(*m_p))
      ++m_p;
  }

  // Whether everything scanned since the last reset was in the writer's form.
  bool canonical() const { return m_canonical; }
  void reset_canonical() { m_canonical = true; }

  // One value at the position. `indent` is where the writer would put the value's own line;
  // `depth_left` is how many arrays and objects may still open. Sets `depth` to the value's own
  // nesting. False when the text is no valid value or nests too deep.
  bool value(unsigned indent, int depth_left, int& depth) {
    depth = 0;
    switch (peek()) {
    case '{':
      return container(indent, depth_left, depth, '}', true);
    case '[':
      return container(indent, depth_left, depth, ']', false);
    case '"':
      return string();
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      return number();
    }
  }

  bool string() {
    if (peek() != '"')
      return false;
    ++m_p;
    for (;;) {
      m_p = find_string_special(m_p, m_end);
      if (m_p == m_end)
        return false;
      if (*m_p == '"') {
        ++m_p;
        return true;
      }
      if (*m_p != '\\' || !escape())
        return false; // a control character, or a bad escape
    }
  }

private:
  bool container(unsigned indent, int depth_left, int& depth, char closing, bool object) {
    if (depth_left <= 0)
      return false;
    ++m_p;
    depth = 1;
    if (peek() == closing) {
      ++m_p;
      return true;
    }
    const unsigned inner = indent + 2;
    skip_line_break(inner);
    if (peek() == closing) {
      m_canonical = false; // white space inside an empty container
      ++m_p;
      return true;
    }
    int deepest = 0;
    for (;;) {
      if (object) {
        if (!string())
          return false;
        const char* white = m_p;
        skip_white_space();
        m_canonical = m_canonical && white == m_p;
        if (peek() != ':')
          return false;
        ++m_p;
        white = m_p;
        skip_white_space();
        m_canonical = m_canonical && m_p - white == 1 && *white == ' ';
      }
      int member_depth = 0;
      if (!value(inner, depth_left - 1, member_depth))
        return false;
      deepest = std::max(deepest, member_depth);
      if (peek() == ',') {
        ++m_p;
        skip_line_break(inner);
        continue;
      }
      if (m_canonical && at_line_break(indent) && m_p[indent + 1] == closing) {
        m_p += indent + 2;
        depth = deepest + 1;
        return true;
      }
      const char* white = m_p;
      skip_white_space();
      if (peek() == ',') {
        m_canonical = false; // white space before the comma
        ++m_p;
        skip_line_break(inner);
        continue;
      }
      if (peek() != closing)
        return false;
      expect_line_break(white, indent);
      ++m_p;
      depth = deepest + 1;
      return true;
    }
  }

  // Whether the position holds one line break and `indent` blanks, then something else.
  bool at_line_break(unsigned indent) const {
    return indent <= kMaxCheckedIndent && static_cast<std::size_t>(m_end - m_p) > indent + 1 &&
           *m_p == '\n' && all_blanks(m_p + 1, indent) && !is_white_space(m_p[indent + 1]);
  }

  // Skips the white space at the position, which keeps the writer's form only when it is one
  // line break and `indent` blanks.
  void skip_line_break(unsigned indent) {
    if (m_canonical && at_line_break(indent)) {
      m_p += indent + 1;
      return;
    }
    const char* white = m_p;
    skip_white_space();
    expect_line_break(white, indent);
  }

  // The white space from `white` to the position must be one line break and `indent` blanks.
  void expect_line_break(const char* white, unsigned indent) {
    if (!m_canonical)
      return;
    std::size_t length = static_cast<std::size_t>(m_p - white);
    if (length != indent + 1 || *white != '\n') {
      m_canonical = false;
      return;
    }
    for (const char* c = white + 1; c != m_p; ++c) {
      if (*c != ' ') {
        m_canonical = false;
        return;
      }
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_p) < word.size() ||
        std::memcmp(m_p, word.data(), word.size()) != 0)
      return false;
    m_p += word.size();
    return true;
  }

  bool digits() {
    const char* start = m_p;
    while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
      ++m_p;
    return m_p != start;
  }

  bool number() {
    const char* start = m_p;
    bool negative = peek() == '-';
    if (negative)
      ++m_p;
    if (peek() == '0')
      ++m_p;
    else if (peek() < '1' || peek() > '9' || !digits())
      return false;
    const char* point = nullptr;
    if (peek() == '.') {
      point = m_p;
      ++m_p;
      if (!digits())
        return false;
    }
    bool exponent = false;
    if (peek() == 'e' || peek() == 'E') {
      exponent = true;
      ++m_p;
      if (peek() == '+' || peek() == '-')
        ++m_p;
      if (!digits())
        return false;
    }
    if (m_canonical) {
      if (point || exponent)
        m_canonical =
            (point && !exponent && plainly_shortest(start, point)) || canonical_float(start);
      else
        m_canonical = canonical_integer(start, negative);
    }
    return true;
  }

  // The reader keeps an integer as one only when it fits 64 bits (signed when negative); the
  // writer never writes "-0".
  bool canonical_integer(const char* start, bool negative) const {
    if (negative) {
      std::int64_t value = 0;
      auto [end, error] = std::from_chars(start, m_p, value);
      return error == std::errc() && end == m_p && value != 0;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(start, m_p, value);
    return error == std::errc() && end == m_p;
  }

  // A float is in the writer's form when writing the value it reads as gives the same text.
  bool canonical_float(const char* start) const {
    double value = 0;
    auto [end, error] = std::from_chars(start, m_p, value);
    if (error != std::errc() || end != m_p || !std::isfinite(value))
      return false;
    char buffer[64];
    char* written = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    std::size_t length = static_cast<std::size_t>(written - buffer);
    return length == static_cast<std::size_t>(m_p - start) &&
           std::memcmp(buffer, start, length) == 0;
  }

  // Most floats of a document are short decimals in plain notation, and those can be told to
  // be in the writer's form without converting them: at most 15 significant digits always read
  // back as the one double nearest to them and are its shortest form unless a trailing zero
  // could be dropped; the writer uses plain notation for them while the integer part has at
  // most 15 digits, or, below 1, at most three zeros follow the point. False means "not known",
  // and the full check decides. `point` is where the number's decimal point stands, and no
  // exponent follows its digits.
  bool plainly_shortest(const char* start, const char* point) const {
    const char* p = *start == '-' ? start + 1 : start;
    const char* fraction = point + 1;
    const std::size_t fraction_digits = static_cast<std::size_t>(m_p - fraction);
    if (fraction_digits == 0 || (m_p[-1] == '0' && fraction_digits != 1))
      return false;
    const std::size_t integer_digits = static_cast<std::size_t>(point - p);
    if (integer_digits == 1 && *p == '0') {
      const char* significant = fraction;
      while (significant != m_p && *significant == '0')
        ++significant;
      if (significant == m_p)
        return fraction_digits == 1; // "0.0"
      return significant - fraction <= 3 && m_p - significant <= 15;
    }
    if (fraction_digits == 1 && *fraction == '0')
      return integer_digits <= 15;
    return integer_digits + fraction_digits <= 15;
  }

  // The writer escapes only the quote, the backslash and control characters: these with their
  // short forms, the others as \u00xx in lower case.
  bool escape() {
    ++m_p;
    if (m_p == m_end)
      return false;
    char c = *m_p++;
    switch (c) {
    case '"':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case '/':
      m_canonical = false;
      return true;
    case 'u':
      break;
    default:
      return false;
    }
    const char* hex = m_p;
    int code = code_unit();
    if (code < 0)
      return false;
    bool short_form = code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0C || code == 0x0D;
    bool lower_case = hex[2] == std::tolower(hex[2]) && hex[3] == std::tolower(hex[3]);
    if (code >= 0x20 || short_form || !lower_case)
      m_canonical = false;
    if (code >= 0xDC00 && code <= 0xDFFF)
      return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
        return false;
      m_p += 2;
      int low = code_unit();
      return low >= 0xDC00 && low <= 0xDFFF;
    }
    return true;
  }

  int code_unit() {
    if (m_end - m_p < 4)
      return -1;
    int code = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit_value(m_p[i]);
      if (digit < 0)
        return -1;
      code = code * 16 + digit;
    }
    m_p += 4;
    return code;
  }

  const char* m_p;
  const char* m_end;
  bool m_canonical = true;
};

struct ElementSpan {
  std::string_view text;
  bool canonical = false;
  int depth = 0;
};

// Scans elements of an array from `scanner`'s position, which must be the start of one, into
// `elements`: each value, then a comma and the next, until the array's closing bracket (true,
// past it) or the scanner's end right after a value (true, the comma not taken). False when the
// text there is no such run of elements.
bool scan_element_run(Scanner& scanner, int depth_left, std::vector<ElementSpan>& elements,
                      bool& closed) {
  for (;;) {
    const char* start = scanner.position();
    scanner.reset_canonical();
    int depth = 0;
    if (!scanner.value(kTopLevelElementIndent, depth_left, depth))
      return false;
    elements.push_back(
        {std::string_view(start, static_cast<std::size_t>(scanner.position() - start)),
         scanner.canonical(), depth});
    if (scanner.at_end()) {
      closed = false;
      return true;
    }
    scanner.skip_white_space();
    if (scanner.peek() == ']') {
      scanner.advance();
      closed = true;
      return true;
    }
    if (scanner.peek() != ',')
      return false;
    scanner.advance();
    scanner.skip_white_space();
  }
}

// Where the writer's form has one element of a top-level array end and the next begin. A line
// break never stands inside a string, so the brace there always closes an object; whether it is
// a whole element is only known once everything before it has been scanned.
constexpr std::string_view kElementSeam = "\n    },\n    {";

// The first seam at or after `from`, or null. Closing braces are rare next to line breaks, and
// most of them stand deeper than a history element's, so each is a cheap place to look.
const char* find_seam(const char* from, const char* end) {
  constexpr std::size_t kBrace = 5; // where the brace stands in the seam
  for (const char* p = from + kBrace; p < end;) {
    const void* brace = std::memchr(p, '}', static_cast<std::size_t>(end - p));
    if (!brace)
      return nullptr;
    const char* at = static_cast<const char*>(brace);
    const char* seam = at - kBrace;
    if (static_cast<std::size_t>(end - seam) >= kElementSeam.size() &&
        std::memcmp(seam, kElementSeam.data(), kElementSeam.size()) == 0)
      return seam;
    p = at + 1;
  }
  return nullptr;
}

// The elements of a large array from `first` (its first element) on, scanned in pieces on a few
// threads at once: the text is cut where the writer's form suggests an element ends, each piece
// is scanned as a run of elements on its own, and the pieces are joined from the first on, each
// one known to start at an element because the one before ended exactly at its cut. None when
// any cut turns out not to fall between elements, or the text is no valid array; `end` is the
// position after the array.
std::optional<std::vector<ElementSpan>> scan_elements_in_pieces(std::string_view text,
                                                                const char* first, int depth_left,
                                                                std::size_t threads,
                                                                const char*& end) {
  const char* text_end = text.data() + text.size();
  const std::size_t pieces = threads * 4;
  const std::size_t step = static_cast<std::size_t>(text_end - first) / pieces;
  std::vector<const char*> starts{first};
  for (std::size_t i = 1; i < pieces; ++i) {
    const char* from = std::max(first + i * step, starts.back());
    const char* seam = find_seam(from, text_end);
    if (!seam)
      break;
    const char* next = seam + kElementSeam.size() - 1; // the next element's brace
    if (next != starts.back())
      starts.push_back(next);
  }
  struct Piece {
    std::vector<ElementSpan> elements;
    bool valid = false;
    bool closed = false;
    const char* end = nullptr;
  };
  std::vector<Piece> results(starts.size());
  for_each_index_on_threads(starts.size(), threads, [&](std::size_t i) {
    // A piece ends just after its closing brace, before the comma of the seam.
    const char* piece_end = i + 1 < starts.size() ? starts[i + 1] - 6 : text_end;
    Scanner piece(std::string_view(starts[i], static_cast<std::size_t>(piece_end - starts[i])));
    Piece& result = results[i];
    result.valid = scan_element_run(piece, depth_left, result.elements, result.closed);
    result.end = piece.position();
  });
  std::vector<ElementSpan> elements;
  for (Piece& piece : results) {
    if (!piece.valid)
      return std::nullopt;
    elements.insert(elements.end(), std::make_move_iterator(piece.elements.begin()),
                    std::make_move_iterator(piece.elements.end()));
    if (piece.closed) {
      end = piece.end;
      return elements;
    }
  }
  return std::nullopt; // the text ended inside the array
}

// The elements of the array at the scanner's position, or none when it is no valid array.
std::optional<std::vector<ElementSpan>> scan_elements(Scanner& scanner, int depth_left) {
  std::vector<ElementSpan> elements;
  scanner.advance(); // '['
  scanner.skip_white_space();
  if (scanner.peek() == ']') {
    scanner.advance();
    return elements;
  }
  bool closed = false;
  if (!scan_element_run(scanner, depth_left, elements, closed) || !closed)
    return std::nullopt;
  return elements;
}

// Each 2 MiB of text earns one more thread, up to a few, for scanning and for copying raw values:
// a thread starts in well under a millisecond, while one scans and copies 2 MiB in several, and
// even a project a tenth of the largest size is then spread over all of them.
constexpr std::size_t kBytesPerThread = 2 << 20;
constexpr std::size_t kMaxThreads = 4;

std::size_t threads_for(std::size_t bytes) {
  return std::min({kMaxThreads, bytes / kBytesPerThread + 1,
                   std::max<std::size_t>(1, std::thread::hardware_concurrency())});
}

// Whether the whole text is UTF-8, checked in pieces on a few threads when it is large. A piece
// starts where a sequence does (at a byte that continues none), so a sequence cut short at a
// piece's end fails there just as it fails in the whole.
bool is_valid_utf8_in_pieces(std::string_view text) {
  const std::size_t threads = threads_for(text.size());
  if (threads < 2)
    return simdjson::validate_utf8(text.data(), text.size());
  auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < threads; ++i) {
    std::size_t at = std::max(text.size() / threads * i, starts.back());
    // Three continuation bytes at most follow a start; more fail wherever the cut falls.
    for (int step = 0; step < 3 && at < text.size() && continues(text[at]); ++step)
      ++at;
    starts.push_back(at);
  }
  starts.push_back(text.size());
  std::vector<char> valid(threads, 0);
  {
    std::vector<std::jthread> helpers;
    auto check = [&](std::size_t i) {
      valid[i] = simdjson::validate_utf8(text.data() + starts[i], starts[i + 1] - starts[i]);
    };
    for (std::size_t i = 1; i < threads; ++i)
      helpers.emplace_back(check, i);
    check(0);
  }
  return std::all_of(valid.begin(), valid.end(), [](char ok) { return ok != 0; });
}

// The elements of the array at the scanner's position in pieces when the text after it is large
// enough to be worth it, leaving the scanner after the array; none when that did not work out
// (or was not tried), and the scanner is then anywhere.
std::optional<std::vector<ElementSpan>> scan_large_elements(std::string_view text, Scanner& scanner,
                                                            int depth_left) {
  std::size_t threads =
      threads_for(static_cast<std::size_t>(text.data() + text.size() - scanner.position()));
  if (threads < 2)
    return std::nullopt;
  scanner.advance(); // '['
  scanner.skip_white_space();
  if (scanner.peek() == ']')
    return std::nullopt;
  const char* end = nullptr;
  auto elements = scan_elements_in_pieces(text, scanner.position(), depth_left, threads, end);
  if (elements)
    scanner.move_to(end);
  return elements;
}

// The texts of the elements in the writer's form, copied into one buffer of their own, which
// each element's text then points into; the buffer is returned. For a text that nobody keeps
// alive: copying is most of a cold read of a large document, and most of that is the faulting
// in of fresh pages, so a large copy runs on a few threads at once.
std::shared_ptr<const void> copy_raw_texts(std::vector<ElementSpan>& elements) {
  std::vector<std::size_t> offsets;
  offsets.reserve(elements.size());
  std::size_t total = 0;
  for (const ElementSpan& element : elements) {
    offsets.push_back(total);
    total += element.canonical ? element.text.size() : 0;
  }
  std::shared_ptr<char[]> buffer(new char[std::max<std::size_t>(total, 1)]);
  prefer_huge_pages(buffer.get(), total);
  for_each_index_on_threads(elements.size(), threads_for(total), [&](std::size_t i) {
    ElementSpan& element = elements[i];
    if (!element.canonical)
      return;
    char* into = buffer.get() + offsets[i];
    std::memcpy(into, element.text.data(), element.text.size());
    element.text = std::string_view(into, element.text.size());
  });
  return std::shared_ptr<const void>(buffer, buffer.get());
}

// The quick way through a document: every member except `key` is parsed as usual from a copy of
// the text in which the array under `key` stands as "[]"; the array's elements are only checked.
// None whenever the text is anything but a valid object with at most one such member, so that
// the full reader decides (and words any error) as it always has.
// The elements kept raw are windows into `text`, which `owner` keeps alive; without an owner, into
// a copy of their texts.
std::optional<Json> parse_keeping_raw(const std::shared_ptr<const void>& owner,
                                      std::string_view text, std::string_view key, int max_depth,
                                      PrettyTexts* texts) {
  // UTF-8 for the whole text at once, many bytes at a time; the scanner relies on it.
  if (!is_valid_utf8_in_pieces(text))
    return std::nullopt;
  Scanner scanner(text);
  scanner.skip_white_space();
  if (scanner.peek() != '{' || max_depth < 2)
    return std::nullopt;
  scanner.advance();
  std::optional<std::vector<ElementSpan>> elements;
  const char* array_start = nullptr;
  const char* array_end = nullptr;
  for (;;) {
    scanner.skip_white_space();
    const char* key_start = scanner.position();
    if (!scanner.string())
      return std::nullopt;
    std::string_view name(key_start + 1,
                          static_cast<std::size_t>(scanner.position() - key_start) - 2);
    scanner.skip_white_space();
    if (scanner.peek() != ':')
      return std::nullopt;
    scanner.advance();
    scanner.skip_white_space();
    if (name == key) {
      if (array_start)
        return std::nullopt; // the reader keeps the last of two; leave that to it
      if (scanner.peek() == '[') {
        array_start = scanner.position();
        elements = scan_large_elements(text, scanner, max_depth - 2);
        if (!elements) {
          scanner.move_to(array_start);
          elements = scan_elements(scanner, max_depth - 2);
        }
        if (!elements)
          return std::nullopt;
        array_end = scanner.position();
      }
    }
    if (!array_start || scanner.position() != array_end) {
      int depth = 0;
      if (!scanner.value(2, max_depth - 1, depth))
        return std::nullopt;
    }
    scanner.skip_white_space();
    if (scanner.peek() == ',') {
      scanner.advance();
      continue;
    }
    if (scanner.peek() != '}')
      return std::nullopt;
    scanner.advance();
    break;
  }
  scanner.skip_white_space();
  if (!scanner.at_end() || !array_start)
    return std::nullopt;

  std::string rest;
  rest.reserve(text.size() - static_cast<std::size_t>(array_end - array_start) + 2);
  rest.append(text.data(), array_start);
  rest.append("[]");
  rest.append(array_end, text.data() + text.size());
  Json document;
  try {
    document = parse_json(rest, max_depth);
  } catch (const Error&) {
    return std::nullopt;
  }
  auto array = document.find(std::string(key));
  if (array == document.end() || !array->is_array() || !array->empty())
    return std::nullopt;
  const std::shared_ptr<const void> held = owner ? owner : copy_raw_texts(*elements);
  array->get_ref<Json::array_t&>().reserve(elements->size());
  for (ElementSpan& element : *elements) {
    if (element.canonical) {
      array->push_back(raw_value(SharedBytes(held, element.text.data(), element.text.size()),
                                 kTopLevelElementIndent, element.depth));
      continue;
    }
    try {
      array->push_back(parse_json(element.text, max_depth - 2));
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  if (texts) {
    // The rest is small beside the array: checking its form once more costs little.
    auto kept = std::make_shared<const std::string>(std::move(rest));
    if (auto members = pretty_document_members(*kept, max_depth)) {
      texts->members = std::move(*members);
      texts->owner = std::move(kept);
    }
  }
  return document;
}

} // namespace

Json make_raw_json(const Json& value, unsigned indent) {
  return raw_value(SharedBytes::owning(to_pretty_json_at(value, indent)), indent,
                   json_depth(value));
}

Json make_compact_raw_json(const Json& value) {
  return raw_value(SharedBytes::owning(to_compact_json(value)), kCompactIndent, json_depth(value));
}

Json raw_json_of_pretty_text(std::string text, unsigned indent, int depth) {
  return raw_value(SharedBytes::owning(std::move(text)), indent, depth);
}

Json compact_raw_json_of_text(std::string_view text, int depth) {
  return raw_value(SharedBytes::copy_of(text), kCompactIndent, depth);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         (value.get_binary().subtype() & kMarkerMask) == kRawMarker;
}

std::optional<RawJsonView> raw_json_view(const Json& value) {
  if (!is_raw_json(value))
    return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  std::uint64_t subtype = bytes.subtype();
  const auto indent = static_cast<unsigned>((subtype >> 16) & 0xFFFF);
  return RawJsonView{std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     indent, static_cast<int>(subtype & 0xFFFF), indent == kCompactIndent};
}

Json parse_raw_json(const Json& value) {
  auto raw = raw_json_view(value);
  if (!raw)
    return value;
  return parse_json(raw->text, raw->depth + 1);
}

std::optional<std::vector<PrettyMember>> pretty_document_members(std::string_view text,
                                                                 int max_depth) {
  if (!simdjson::validate_utf8(text.data(), text.size()))
    return std::nullopt;
  std::vector<PrettyMember> members;
  if (max_depth < 1)
    return std::nullopt;
  if (text == "{}")
    return members;
  if (!text.starts_with("{\n  "))
    return std::nullopt;
  const char* const text_end = text.data() + text.size();
  // Whether `from` starts with `expected` and then something other than white space.
  auto layout_at = [&](const char* from, std::string_view expected) {
    return static_cast<std::size_t>(text_end - from) > expected.size() &&
           std::memcmp(from, expected.data(), expected.size()) == 0 &&
           !is_white_space(from[expected.size()]);
  };
  Scanner scanner(text);
  scanner.move_to(text.data() + 4);
  for (;;) {
    const char* key_start = scanner.position();
    scanner.reset_canonical();
    if (!scanner.string() || !scanner.canonical())
      return std::nullopt;
    std::string_view key(key_start, static_cast<std::size_t>(scanner.position() - key_start));
    for (const PrettyMember& member : members)
      if (member.key == key)
        return std::nullopt;
    if (!layout_at(scanner.position(), ": "))
      return std::nullopt;
    scanner.move_to(scanner.position() + 2);
    const char* value_start = scanner.position();
    bool checked = false;
    if (scanner.peek() == '[' && max_depth >= 2) {
      // The elements of a large array, checked in pieces; the white space between them is not
      // looked at there, so it is compared here.
      if (auto elements = scan_large_elements(text, scanner, max_depth - 2)) {
        const char* expected = value_start + 1;
        std::string_view gap = "\n    ";
        for (const ElementSpan& element : *elements) {
          if (!element.canonical || element.text.data() != expected + gap.size() ||
              std::memcmp(expected, gap.data(), gap.size()) != 0)
            return std::nullopt;
          expected = element.text.data() + element.text.size();
          gap = ",\n    ";
        }
        if (static_cast<std::size_t>(scanner.position() - expected) != 4 ||
            std::memcmp(expected, "\n  ]", 4) != 0)
          return std::nullopt;
        checked = true;
      } else {
        scanner.move_to(value_start);
      }
    }
    if (!checked) {
      scanner.reset_canonical();
      int depth = 0;
      if (!scanner.value(2, max_depth - 1, depth) || !scanner.canonical())
        return std::nullopt;
    }
    members.push_back({key, std::string_view(value_start, static_cast<std::size_t>(
                                                              scanner.position() - value_start))});
    if (layout_at(scanner.position(), ",\n  ")) {
      scanner.move_to(scanner.position() + 4);
      continue;
    }
    if (text_end - scanner.position() == 2 && std::memcmp(scanner.position(), "\n}", 2) == 0)
      return members;
    return std::nullopt;
  }
}

Json parse_json_keeping_raw(std::string_view text, std::string_view key, int max_depth) {
  return parse_json_keeping_raw(nullptr, text, key, max_depth, nullptr);
}

Json parse_json_keeping_raw(const std::shared_ptr<const void>& owner, std::string_view text,
                            std::string_view key, int max_depth, PrettyTexts* texts) {
  if (texts)
    *texts = PrettyTexts();
  if (std::optional<Json> document = parse_keeping_raw(owner, text, key, max_depth, texts))
    return std::move(*document);
  return parse_json(text, max_depth);
}

} // namespace vantory
