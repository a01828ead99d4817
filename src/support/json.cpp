#include "support/json.h"

#include "support/error.h"
#include "support/json_raw.h"
#include "support/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <ostream>

#include <emmintrin.h>
#include <simdjson.h>

namespace vantory {

const char* find_string_special(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes));
    if (int mask = _mm_movemask_epi8(special))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
    ++p;
  return p;
}

namespace {

// Appends `text`, which must be valid UTF-8, as a JSON string escaped as nlohmann's serializer
// escapes it: in runs between the bytes that need an escape, short forms where JSON has them,
// else \u00xx in lower case.
void append_quoted_utf8(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    const char* special = find_string_special(p, end);
    out.append(p, static_cast<std::size_t>(special - p));
    if (special == end)
      break;
    const auto c = static_cast<unsigned char>(*special);
    char escape[6] = {'\\', 0, '0', '0', 0, 0};
    std::size_t length = 2;
    switch (c) {
    case '"':
    case '\\':
      escape[1] = static_cast<char>(c);
      break;
    case '\b':
      escape[1] = 'b';
      break;
    case '\f':
      escape[1] = 'f';
      break;
    case '\n':
      escape[1] = 'n';
      break;
    case '\r':
      escape[1] = 'r';
      break;
    case '\t':
      escape[1] = 't';
      break;
    default:
      constexpr char kHex[] = "0123456789abcdef";
      escape[1] = 'u';
      escape[4] = kHex[c >> 4];
      escape[5] = kHex[c & 0xF];
      length = 6;
    }
    out.append(escape, length);
    p = special + 1;
  }
  out.push_back('"');
}

// nlohmann prefixes every message with "[json.exception.parse_error.101] "; users read the rest.
std::string reader_message(const std::exception& error) {
  std::string text = error.what();
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos)
      text.erase(0, end + 2);
  }
  return text;
}

Error too_deep(int max_depth) {
  return Error("JSON nesting deeper than " + std::to_string(max_depth) + " levels");
}

// Builds the value like nlohmann's own reader while counting open arrays and objects. The
// reader's callback form would do the same but scans the enclosing container after every value
// it keeps, which makes long arrays of objects quadratic.
class DepthLimitedBuilder {
public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  DepthLimitedBuilder(Json& result, int max_depth) : m_dom(result), m_max_depth(max_depth) {}

  bool null() { return m_dom.null(); }
  bool boolean(bool value) { return m_dom.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return m_dom.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return m_dom.number_float(value, text);
  }
  bool string(Json::string_t& value) { return m_dom.string(value); }
  bool binary(Json::binary_t& value) { return m_dom.binary(value); }
  bool start_object(std::size_t size) {
    enter();
    return m_dom.start_object(size);
  }
  bool key(Json::string_t& value) { return m_dom.key(value); }
  bool end_object() {
    --m_depth;
    return m_dom.end_object();
  }
  bool start_array(std::size_t size) {
    enter();
    return m_dom.start_array(size);
  }
  bool end_array() {
    --m_depth;
    return m_dom.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return m_dom.parse_error(position, token, error);
  }

private:
  void enter() {
    if (m_depth >= m_max_depth)
      throw too_deep(m_max_depth);
    ++m_depth;
  }

  Dom m_dom;
  int m_max_depth;
  int m_depth = 0;
};

// A second reader on the same rules as nlohmann's, several times quicker on large texts: simdjson
// checks the text and finds its tokens many bytes at a time, and the tree is then built with each
// array and object sized once. It declines (the caller falls back to nlohmann's reader, which
// decides and words every error) whenever the text is not valid JSON to it, or holds "-0", which
// nlohmann keeps as a signed integer while simdjson does not say how it was written.
class FastReader {
public:
  explicit FastReader(int max_depth) : m_max_depth(max_depth) {}

  std::optional<Json> read(std::string_view text) {
    // The parser's copy of the text and its index of the tokens cost a few times the text;
    // beyond this size the other reader, which needs neither, is the cheaper one in memory.
    constexpr std::size_t kMaxTextBytes = 32 << 20;
    if (text.size() > kMaxTextBytes || holds_minus_zero(text))
      return std::nullopt;
    // Documents of up to this size reuse one parser per thread; larger ones get their own, so
    // that no thread keeps the buffers of a large document after reading it.
    constexpr std::size_t kReusedParserBytes = 64 << 10;
    thread_local simdjson::dom::parser reused;
    std::optional<simdjson::dom::parser> own;
    simdjson::dom::parser* parser = &reused;
    if (text.size() > kReusedParserBytes)
      parser = &own.emplace();
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser->parse(padded).get(root) != simdjson::SUCCESS)
      return std::nullopt;
    Json result;
    build(root, result, 0);
    return result;
  }

private:
  // Whether an integer "-0" stands in the text, by its look alone: a minus, a zero and then no
  // digit, point or exponent. Strings that contain one only send the text to the other reader.
  static bool holds_minus_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos;
         at = text.find("-0", at + 1)) {
      const std::size_t next = at + 2;
      if (next == text.size())
        return true;
      const char c = text[next];
      if (!(c >= '0' && c <= '9') && c != '.' && c != 'e' && c != 'E')
        return true;
    }
    return false;
  }

  void build(simdjson::dom::element element, Json& out, int depth) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::OBJECT: {
      enter(depth);
      simdjson::dom::object object = element.get_object().value_unsafe();
      out = Json::object();
      Json::object_t& members = out.get_ref<Json::object_t&>();
      members.reserve(object.size());
      for (simdjson::dom::key_value_pair member : object) {
        // A key seen twice keeps its first place and takes its last value, as nlohmann's reader
        // does.
        auto [slot, added] = members.emplace(std::string(member.key), nullptr);
        build(member.value, slot->second, depth + 1);
      }
      return;
    }
    case Type::ARRAY: {
      enter(depth);
      simdjson::dom::array array = element.get_array().value_unsafe();
      out = Json::array();
      Json::array_t& items = out.get_ref<Json::array_t&>();
      items.reserve(array.size());
      for (simdjson::dom::element item : array)
        build(item, items.emplace_back(), depth + 1);
      return;
    }
    case Type::STRING:
      out = std::string(element.get_string().value_unsafe());
      return;
    case Type::INT64: {
      // nlohmann keeps every integer written without a minus as unsigned.
      const std::int64_t number = element.get_int64().value_unsafe();
      if (number >= 0)
        out = static_cast<std::uint64_t>(number);
      else
        out = number;
      return;
    }
    case Type::UINT64:
      out = element.get_uint64().value_unsafe();
      return;
    case Type::DOUBLE:
      out = element.get_double().value_unsafe();
      return;
    case Type::BOOL:
      out = element.get_bool().value_unsafe();
      return;
    case Type::NULL_VALUE:
      out = nullptr;
      return;
    }
  }

  void enter(int depth) const {
    if (depth >= m_max_depth)
      throw too_deep(m_max_depth);
  }

  int m_max_depth;
};

using Output = nlohmann::detail::output_adapter_t<char>;

// Writes values in nlohmann's two forms. Arrays and objects are laid out here so that raw values
// can stand anywhere inside them; every scalar is written as nlohmann's serializer writes it. The
// text is gathered in a string: the whole of it when the target is a string, else in pieces that
// go to the stream when they grow large, since a call through the stream per token costs more
// than the text itself. Long raw texts go to a stream as they are.
class Writer {
public:
  // Writes into `text`, after what it holds.
  Writer(std::string& text, bool pretty)
      : m_text(text), m_serializer(nlohmann::detail::output_adapter<char>(text), ' ',
                                   Json::error_handler_t::replace),
        m_pretty(pretty) {}

  // Writes to `stream` through `buffer`, which must start empty; `finish` writes the rest.
  Writer(std::string& buffer, Output stream, bool pretty)
      : m_text(buffer), m_stream(stream), m_serializer(stream, ' ', Json::error_handler_t::replace),
        m_pretty(pretty) {}

  void write(const Json& value, unsigned indent) {
    switch (value.type()) {
    case Json::value_t::object:
      write_object(value, indent);
      return;
    case Json::value_t::array:
      write_array(value, indent);
      return;
    case Json::value_t::binary:
      if (auto raw = raw_json_view(value)) {
        write_raw(*raw, indent);
        return;
      }
      break;
    case Json::value_t::string:
      write_string(value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::boolean:
      put(value.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::null:
      put("null");
      return;
    case Json::value_t::number_integer:
      number(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      number(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) {
        put("null");
        return;
      }
      char buffer[64];
      char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number);
      put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
      return;
    }
    default:
      break;
    }
    serialize(value, m_pretty, indent);
  }

  // Hands what is gathered to the stream.
  void finish() {
    if (m_stream && !m_text.empty()) {
      m_stream->write_characters(m_text.data(), m_text.size());
      m_text.clear();
    }
  }

private:
  // Gathered text beyond this size goes to the stream.
  static constexpr std::size_t kStreamPieceBytes = 64 << 10;

  template <typename Integer> void number(Integer value) {
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  }

  // What only nlohmann's serializer writes: the serializer writes to the target itself, after
  // everything gathered so far.
  void serialize(const Json& value, bool pretty, unsigned indent) {
    finish();
    m_serializer.dump(value, pretty, false, 2, indent);
  }

  void write_object(const Json& value, unsigned indent) {
    if (value.empty()) {
      put("{}");
      return;
    }
    put(m_pretty ? "{\n" : "{");
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first)
        put(m_pretty ? ",\n" : ",");
      first = false;
      spaces(indent + 2);
      write_string(it.key());
      put(m_pretty ? ": " : ":");
      write(it.value(), indent + 2);
    }
    close('}', indent);
  }

  void write_array(const Json& value, unsigned indent) {
    if (value.empty()) {
      put("[]");
      return;
    }
    put(m_pretty ? "[\n" : "[");
    bool first = true;
    for (const Json& element : value) {
      if (!first)
        put(m_pretty ? ",\n" : ",");
      first = false;
      spaces(indent + 2);
      write(element, indent + 2);
    }
    close(']', indent);
  }

  // Strings are most of what a document's text holds. Valid UTF-8 is written here in runs
  // between the bytes that need an escape, escaped as nlohmann's serializer escapes them (short
  // forms where JSON has them, else \u00xx in lower case); text that is not UTF-8 goes to the
  // serializer, which replaces the bad bytes.
  void write_string(const std::string& text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) {
      m_invalid_text.get_ref<Json::string_t&>() = text;
      serialize(m_invalid_text, false, 0);
      return;
    }
    append_quoted_utf8(m_text, text);
    flush_if_large();
  }

  void close(char bracket, unsigned indent) {
    if (m_pretty) {
      m_text.push_back('\n');
      spaces(indent);
    }
    m_text.push_back(bracket);
  }

  // A raw text is in the pretty form at its own indentation; moving it elsewhere changes the
  // blanks after each line break, and the compact form drops all white space outside strings.
  void write_raw(const RawJsonView& raw, unsigned indent) {
    std::string_view text = raw.text;
    if (raw.compact) {
      if (m_pretty)
        write(parse_json(text, raw.depth + 1), indent);
      else
        put_long(text);
      return;
    }
    if (!m_pretty) {
      write_without_white_space(text);
      return;
    }
    if (indent == raw.indent) {
      put_long(text);
      return;
    }
    for (;;) {
      std::size_t newline = text.find('\n');
      if (newline == std::string_view::npos) {
        put(text);
        return;
      }
      put(text.substr(0, newline + 1));
      text.remove_prefix(newline + 1);
      std::size_t blanks = std::min<std::size_t>(text.find_first_not_of(' '), raw.indent);
      text.remove_prefix(blanks);
      spaces(indent + static_cast<unsigned>(blanks) - raw.indent);
    }
  }

  void write_without_white_space(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (in_string) {
        if (c == '\\' && i + 1 < text.size()) {
          m_text.push_back(c);
          c = text[++i];
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        continue;
      }
      m_text.push_back(c);
    }
    flush_if_large();
  }

  void spaces(unsigned count) {
    if (!m_pretty)
      return;
    m_text.append(count, ' ');
  }

  void put(std::string_view text) {
    m_text.append(text);
    flush_if_large();
  }

  // A long text goes to a stream as it is, without being gathered first.
  void put_long(std::string_view text) {
    if (m_stream && text.size() >= kStreamPieceBytes) {
      finish();
      m_stream->write_characters(text.data(), text.size());
      return;
    }
    put(text);
  }

  void flush_if_large() {
    if (m_stream && m_text.size() >= kStreamPieceBytes)
      finish();
  }

  std::string& m_text;
  // Where the gathered text goes; none when the target is the string itself.
  Output m_stream;
  nlohmann::detail::serializer<Json> m_serializer;
  bool m_pretty;
  // Text that is not UTF-8 is written through a string value whose buffer is reused.
  Json m_invalid_text = Json::string_t();
};

// The compact form written straight into a string: every scalar as nlohmann's serializer writes
// it (which the store's byte limits and exact text matches rely on), without the serializer's
// per-token calls through its output adapter, which cost most of a large reply. A string that is
// not valid UTF-8 is still left to the serializer, which replaces the bad bytes.
class CompactText {
public:
  explicit CompactText(std::string& out)
      : m_out(out), m_serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                 Json::error_handler_t::replace) {}

  void write(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        m_out.append("{}");
        return;
      }
      char separator = '{';
      for (auto it = value.begin(); it != value.end(); ++it) {
        m_out.push_back(separator);
        separator = ',';
        string(it.key());
        m_out.push_back(':');
        write(it.value());
      }
      m_out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        m_out.append("[]");
        return;
      }
      char separator = '[';
      for (const Json& element : value) {
        m_out.push_back(separator);
        separator = ',';
        write(element);
      }
      m_out.push_back(']');
      return;
    }
    case Json::value_t::string:
      string(value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::boolean:
      m_out.append(value.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::null:
      m_out.append("null");
      return;
    case Json::value_t::number_integer:
      number(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      number(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) {
        m_out.append("null");
        return;
      }
      char buffer[64];
      char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number);
      m_out.append(buffer, static_cast<std::size_t>(end - buffer));
      return;
    }
    case Json::value_t::binary:
      if (auto raw = raw_json_view(value)) {
        if (raw->compact)
          m_out.append(raw->text);
        else
          raw_text(raw->text);
        return;
      }
      break;
    default:
      break;
    }
    m_serializer.dump(value, false, false, 0);
  }

private:
  template <typename Integer> void number(Integer value) {
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, static_cast<std::size_t>(end - buffer));
  }

  // Valid UTF-8 goes in runs between the bytes that need an escape, escaped as the serializer
  // escapes them: a large reply carries a whole document as the text of one string.
  void string(const std::string& text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) {
      m_serializer.dump(Json(text), false, false, 0);
      return;
    }
    append_quoted_utf8(m_out, text);
  }

  // A raw value's pretty text without its layout. In the pretty form every line is blanks, then
  // possibly a key with ": ", then the rest, in which white space stands only inside strings (a
  // line break never does), so each line loses its blanks and the blank after its key.
  void raw_text(std::string_view text) {
    // The compact text is never longer than the pretty one: room for it is made once.
    const std::size_t start = m_out.size();
    m_out.resize(start + text.size());
    char* to = m_out.data() + start;
    auto copy = [&to](const char* from, std::size_t length) {
      std::memcpy(to, from, length);
      to += length;
    };
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
      const char* newline =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* line_end = newline ? newline : end;
      if (p != line_end && *p == '"') {
        const char* q = p + 1;
        while (q < line_end && *q != '"')
          q += *q == '\\' ? 2 : 1;
        if (line_end - q >= 3 && q[1] == ':' && q[2] == ' ') {
          copy(p, static_cast<std::size_t>(q + 2 - p));
          p = q + 3;
        }
      }
      copy(p, static_cast<std::size_t>(line_end - p));
      if (!newline)
        break;
      p = newline + 1;
      while (p != end && *p == ' ')
        ++p;
    }
    m_out.resize(static_cast<std::size_t>(to - m_out.data()));
  }

  std::string& m_out;
  nlohmann::detail::serializer<Json> m_serializer;
};

std::string dump(const Json& value, bool pretty, unsigned indent = 0) {
  std::string text;
  Writer(text, pretty).write(value, indent);
  return text;
}

} // namespace

Json parse_json(std::string_view text, int max_depth) {
  if (std::optional<Json> fast = FastReader(max_depth).read(text))
    return std::move(*fast);
  Json result;
  DepthLimitedBuilder builder(result, max_depth);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                    /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Error&) {
    throw;
  } catch (const Json::exception& error) {
    throw Error(reader_message(error));
  }
  return result;
}

std::string to_pretty_json(const Json& value) {
  return dump(value, true);
}

std::string to_pretty_json_at(const Json& value, unsigned indent) {
  return dump(value, true, indent);
}

std::string to_compact_json(const Json& value) {
  std::string text;
  CompactText(text).write(value);
  return text;
}

void write_pretty_json(std::ostream& out, const Json& value, unsigned indent) {
  std::string buffer;
  Writer writer(buffer, nlohmann::detail::output_adapter<char>(out), true);
  writer.write(value, indent);
  writer.finish();
}

int json_depth(const Json& value) {
  if (auto raw = raw_json_view(value))
    return raw->depth;
  if (!value.is_structured())
    return 0;
  int deepest = 0;
  for (const Json& member : value)
    deepest = std::max(deepest, json_depth(member));
  return deepest + 1;
}

bool json_integer_equals(const Json& value, std::uint64_t number) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() == number;
  if (value.is_number_integer())
    return value.get<std::int64_t>() >= 0 &&
           static_cast<std::uint64_t>(value.get<std::int64_t>()) == number;
  return false;
}

void require_json_depth(const Json& value, int max_depth) {
  if (json_depth(value) > max_depth)
    throw too_deep(max_depth);
}

bool json_equal(const Json& a, const Json& b) {
  if (is_raw_json(a) || is_raw_json(b)) {
    auto raw_a = raw_json_view(a);
    auto raw_b = raw_json_view(b);
    // The same pretty text always stands for the same value.
    if (raw_a && raw_b && raw_a->text == raw_b->text)
      return true;
    return json_equal(parse_raw_json(a), parse_raw_json(b));
  }
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float())
      return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() == b.is_number_unsigned())
      return a == b;
    // One signed, one unsigned: equal only when the signed one is non-negative.
    const Json& signed_value = a.is_number_unsigned() ? b : a;
    const Json& unsigned_value = a.is_number_unsigned() ? a : b;
    auto s = signed_value.get<std::int64_t>();
    return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_value.get<std::uint64_t>();
  }
  if (a.type() != b.type())
    return false;
  if (a.is_object()) {
    if (a.size() != b.size())
      return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !json_equal(value, *other))
        return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size())
      return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i]))
        return false;
    }
    return true;
  }
  return a == b;
}

const Json& json_member(const Json& value, std::string_view key) {
  static const Json null_value;
  if (!value.is_object())
    return null_value;
  auto it = value.find(std::string(key));
  return it == value.end() ? null_value : *it;
}

void swap_remove(Json& object, std::string_view key) {
  if (!object.is_object() || !object.contains(std::string(key)))
    return;
  const std::string removed(key);
  const std::string last_key = std::prev(object.end()).key();
  if (last_key == removed) {
    object.erase(removed);
    return;
  }
  Json rebuilt = Json::object();
  for (auto& [name, value] : object.items()) {
    if (name == last_key)
      continue;
    if (name == removed)
      rebuilt[last_key] = std::move(object[last_key]);
    else
      rebuilt[name] = std::move(value);
  }
  object = std::move(rebuilt);
}

} // namespace vantory
