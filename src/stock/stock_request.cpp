/*
 * Builds the request address and credential headers for one library. The path is resolved against
 * the library's API base, then the query pairs are appended and the address is written out as
 * text. A credential travels in the Authorization header or, for Pixabay, as a query pair, and the
 * header value is checked before it is used.
 */
#include "stock/stock_request.h"

#include "stock/stock_hosts.h"
#include "support/error.h"
#include "support/url.h"

namespace vantory {

namespace {

// A relative reference resolved against a base whose path ends with "/". The references used
// are paths below the base (with an optional query), so joining and re-parsing resolves them
// as a browser would, dot segments included.
Url resolve_against(const Url& base, std::string_view path) {
  if (path.empty())
    return base;
  std::string href = base.href();
  if (path.front() == '/') {
    Url origin = base;
    origin.path.clear();
    origin.query.reset();
    origin.fragment.reset();
    href = origin.href();
  } else {
    // Drops the base's query or fragment, so that the path joins directly after the base's own
    // path.
    href = href.substr(0, href.find_first_of("?#"));
  }
  return parse_url(href + std::string(path));
}

// Empty for Pixabay and Openverse, which makes the caller leave the header out. For Freesound an
// access token wins over the key.
std::string authorization_of(const StockCredentials& credentials) {
  const std::string& provider = credentials.provider;
  if (provider == "pexels")
    return credentials.api_key;
  if (provider == "unsplash")
    return "Client-ID " + credentials.api_key;
  if (provider == "freesound")
    return credentials.access_token.empty() ? "Token " + credentials.api_key
                                            : "Bearer " + credentials.access_token;
  return {};
}

bool is_field_value(std::string_view value) {
  for (char c : value) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // refused as below 0x20.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
      return false;
  }
  return true;
}

} // namespace

StockRequest stock_provider_request(const StockCredentials& credentials, std::string_view path,
                                    const StockQuery& query) {
  Url url = resolve_against(stock_api_base(credentials.provider), path);
  StockQuery pairs;
  if (credentials.provider == "pixabay")
    pairs.emplace_back("key", credentials.api_key);
  StockRequest request;
  std::string authorization = authorization_of(credentials);
  if (!authorization.empty()) {
    if (!is_field_value(authorization))
      throw Error("平台凭据格式无效");
    request.headers.emplace_back("Authorization", std::move(authorization));
  }
  if (credentials.provider == "unsplash")
    request.headers.emplace_back("Accept-Version", "v1");
  pairs.insert(pairs.end(), query.begin(), query.end());
  append_form_pairs(url, pairs);
  request.url = url.href();
  return request;
}

} // namespace vantory
