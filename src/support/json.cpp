#include "support/json.h"

#include "support/error.h"
#include "support/json_raw.h"
#include "support/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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

using Output = nlohmann::detail::output_adapter_t<char>;


// Writes values in nlohmann's two forms. Arrays and objects are laid out here so that raw values
// can stand anywhere inside them; every scalar is written by nlohmann's own serializer.
class Writer {
public:
  Writer(Output output, bool pretty)
      : m_output(output), m_serializer(output, ' ', Json::error_handler_t::replace),
        m_pretty(pretty), m_text(Json::string_t()) {}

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
    default:
      break;
    }
    m_serializer.dump(value, m_pretty, false, 2, indent);
  }

private:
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
      m_text.get_ref<Json::string_t&>() = text;
      m_serializer.dump(m_text, false, false, 0);
      return;
    }
    m_output->write_character('"');
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
      const char* special = find_string_special(p, end);
      if (special != p)
        m_output->write_characters(p, static_cast<std::size_t>(special - p));
      if (special == end)
        break;
      write_escape(static_cast<unsigned char>(*special));
      p = special + 1;
    }
    m_output->write_character('"');
  }

  void write_escape(unsigned char c) {
    char escape[6] = {'\\', 0, 0, 0, 0, 0};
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
      escape[2] = '0';
      escape[3] = '0';
      escape[4] = kHex[c >> 4];
      escape[5] = kHex[c & 0xF];
      length = 6;
    }
    m_output->write_characters(escape, length);
  }

  void close(char bracket, unsigned indent) {
    if (m_pretty) {
      put("\n");
      spaces(indent);
    }
    m_output->write_character(bracket);
  }

  // A raw text is in the pretty form at its own indentation; moving it elsewhere changes the
  // blanks after each line break, and the compact form drops all white space outside strings.
  void write_raw(const RawJsonView& raw, unsigned indent) {
    std::string_view text = raw.text;
    if (raw.compact) {
      if (m_pretty)
        write(parse_json(text, raw.depth + 1), indent);
      else
        put(text);
      return;
    }
    if (!m_pretty) {
      write_without_white_space(text);
      return;
    }
    if (indent == raw.indent) {
      put(text);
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
    // The text is mostly short tokens between blanks: they are gathered here and written in
    // large pieces, since one output call per token costs more than the copy.
    char chunk[1 << 16];
    std::size_t used = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (in_string) {
        if (c == '\\' && i + 1 < text.size()) {
          chunk[used++] = c;
          c = text[++i];
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        continue;
      }
      chunk[used++] = c;
      if (used + 2 > sizeof(chunk)) {
        m_output->write_characters(chunk, used);
        used = 0;
      }
    }
    m_output->write_characters(chunk, used);
  }

  void spaces(unsigned count) {
    if (!m_pretty)
      return;
    if (m_blanks.size() < count)
      m_blanks.resize(std::max<std::size_t>(count, 2 * m_blanks.size()), ' ');
    m_output->write_characters(m_blanks.data(), count);
  }

  void put(std::string_view text) { m_output->write_characters(text.data(), text.size()); }

  Output m_output;
  nlohmann::detail::serializer<Json> m_serializer;
  bool m_pretty;
  // Text that is not UTF-8 is written through a string value whose buffer is reused.
  Json m_text;
  std::string m_blanks = std::string(64, ' ');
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

  void string(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    bool ascii = true;
    bool plain = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
      ascii = ascii && bytes[i] < 0x80;
      plain = plain && bytes[i] >= 0x20 && bytes[i] != '"' && bytes[i] != '\\';
    }
    if (!ascii && !simdjson::validate_utf8(text.data(), text.size())) {
      m_serializer.dump(Json(text), false, false, 0);
      return;
    }
    m_out.push_back('"');
    if (plain) {
      m_out.append(text);
    } else {
      for (unsigned char c : text) {
        switch (c) {
        case '"':
          m_out.append("\\\"");
          break;
        case '\\':
          m_out.append("\\\\");
          break;
        case '\b':
          m_out.append("\\b");
          break;
        case '\t':
          m_out.append("\\t");
          break;
        case '\n':
          m_out.append("\\n");
          break;
        case '\f':
          m_out.append("\\f");
          break;
        case '\r':
          m_out.append("\\r");
          break;
        default:
          if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            m_out.append(escaped, sizeof escaped);
          } else {
            m_out.push_back(static_cast<char>(c));
          }
        }
      }
    }
    m_out.push_back('"');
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
  Writer(nlohmann::detail::output_adapter<char>(text), pretty).write(value, indent);
  return text;
}

} // namespace

Json parse_json(std::string_view text, int max_depth) {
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
  Writer(nlohmann::detail::output_adapter<char>(out), true).write(value, indent);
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
