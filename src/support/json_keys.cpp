/*
 * Feeds the text through the parser's event interface, which builds no document, and keeps one set
 * of keys per open object. A repeat ends the parse and becomes an error afterwards; a syntax error
 * ends it too, but is passed over in silence.
 */
#include "support/json_keys.h"

#include "support/error.h"
#include "support/json.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantory {

namespace {

// Watches the keys of every open object; stops at the first repeat.
class KeyWatcher : public nlohmann::json_sax<Json> {
public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    m_objects.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (m_objects.back().insert(key).second)
      return true;
    m_repeated = key;
    return false;
  }
  bool end_object() override {
    m_objects.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  const std::optional<std::string>& repeated() const { return m_repeated; }

private:
  std::vector<std::set<std::string>> m_objects;
  std::optional<std::string> m_repeated;
};

} // namespace

void require_unique_json_keys(std::string_view text) {
  KeyWatcher watcher;
  Json::sax_parse(text.begin(), text.end(), &watcher, nlohmann::detail::input_format_t::json,
                  /*strict=*/true, /*ignore_comments=*/false);
  // The parse returns false for a repeat and for bad syntax alike, so the recorded key decides
  // here, not that result.
  if (watcher.repeated())
    throw Error("duplicate key \"" + *watcher.repeated() + "\"");
}

} // namespace vantory
