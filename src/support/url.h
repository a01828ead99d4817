// Web addresses read the way a browser reads them: the basic URL parser of the WHATWG URL
// standard (without a base address) and its serialiser. Whatever checks a parsed address and
// then hands it on must hand on `href()`, never the text it was given: the parser drops blanks
// and control characters at the ends, removes tabs and line breaks, reads "\" as "/" in web
// addresses, lowers the scheme and the host and maps international host names to their ASCII
// form, so the raw text and what a browser opens can differ. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantory {

struct Url {
  // Lower case, without the ":".
  std::string scheme;
  // Percent-encoded as the parser leaves them.
  std::string username;
  std::string password;
  // The serialised host ("example.com", "127.0.0.1", "[::1]"); none for an address without one
  // ("mailto:…"); empty for a file address without one.
  std::optional<std::string> host;
  // None for the scheme's default port.
  std::optional<std::uint16_t> port;
  // An address such as "mailto:a@b" has one opaque path instead of segments.
  bool opaque_path = false;
  std::string opaque;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The serialised address, as a browser's `href`.
  std::string href() const;
};

// Parses UTF-8 `input` as an absolute address. Fails with the parser's reason ("relative URL
// without a base", "invalid domain character", "invalid port number", …) when the standard
// says it does not parse.
Url parse_url(std::string_view input);

// `text` in application/x-www-form-urlencoded form: ASCII letters, digits and "*-._" stay, a
// space becomes "+", every other byte becomes "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

// Appends `pairs` to the query of `url`, form-encoded, after any query it has ("&" between); a
// name already present is added again, not replaced. The fragment stays last.
void append_form_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace vantory
