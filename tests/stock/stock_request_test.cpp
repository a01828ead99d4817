/*
 * Checks the request that stock_provider_request builds from credentials, a path and a query,
 * without sending it. The URL is the library's base, or a local override of it, followed by the
 * path and the query. The credential goes into a header or, for pixabay, into the query.
 * Credentials that cannot be sent and unknown libraries end in an error instead of a request.
 */
#include "stock/stock_request.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(StockProviderRequest, PlacesEachLibrarysCredentialItsOwnWay) {
  struct Case {
    const char* name;
    StockCredentials credentials;
    const char* path;
    StockQuery query;
    const char* url;
    // Compared as a list of pairs, so order counts: unsplash must give Authorization before
    // Accept-Version.
    Headers headers;
  };
  // Pixabay's key goes before the caller's pairs, which keep their order: q=cats and page=2 become
  // "?key=K&q=cats&page=2". Freesound prefers the token, as "Bearer T", and falls back to "Token
  // F" when there is only a key. An empty pexels key leaves the header out rather than sending it
  // blank. The tab row marks the limit of the character check, since other control characters are
  // refused further down.
  const Case cases[] = {
      {"pixabay key first, spaces as +",
       {"pixabay", "K", ""},
       "api/",
       {{"q", "cats"}, {"page", "2"}},
       "https://pixabay.com/api/?key=K&q=cats&page=2",
       {}},
      {"pixabay value with a space",
       {"pixabay", "K", ""},
       "api/",
       {{"q", "a b"}},
       "https://pixabay.com/api/?key=K&q=a+b",
       {}},
      {"pexels key as it is",
       {"pexels", "K1", ""},
       "v1/search",
       {{"query", "sea"}},
       "https://api.pexels.com/v1/search?query=sea",
       {{"Authorization", "K1"}}},
      {"pexels without a key sends no header",
       {"pexels", "", ""},
       "v1/search",
       {},
       "https://api.pexels.com/v1/search",
       {}},
      {"unsplash client id and version",
       {"unsplash", "U", ""},
       "search/photos",
       {},
       "https://api.unsplash.com/search/photos",
       {{"Authorization", "Client-ID U"}, {"Accept-Version", "v1"}}},
      {"freesound token wins",
       {"freesound", "F", "T"},
       "apiv2/search/text/",
       {},
       "https://freesound.org/apiv2/search/text/",
       {{"Authorization", "Bearer T"}}},
      {"freesound key alone",
       {"freesound", "F", ""},
       "apiv2/search/text/",
       {},
       "https://freesound.org/apiv2/search/text/",
       {{"Authorization", "Token F"}}},
      {"openverse sends nothing",
       {"openverse", "O", ""},
       "v1/images/",
       {{"q", "x"}},
       "https://api.openverse.org/v1/images/?q=x",
       {}},
      {"the empty path is the base",
       {"openverse", "", ""},
       "",
       {},
       "https://api.openverse.org/",
       {}},
      {"a tab inside a key is sent",
       {"pexels", "a\tb", ""},
       "v1/",
       {},
       "https://api.pexels.com/v1/",
       {{"Authorization", "a\tb"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StockRequest request = stock_provider_request(c.credentials, c.path, c.query);
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.headers, c.headers);
  }
}

// The key is supplied both in the variable and in the credentials, and must show up in neither the
// headers nor the URL.
TEST(StockProviderRequest, OpenverseIgnoresItsKeyVariable) {
  ScopedEnv key("VANTORY_STOCK_OPENVERSE_API_KEY", "configured");
  StockRequest request = stock_provider_request({"openverse", "configured", ""}, "v1/images/", {});
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(request.url.find("configured"), std::string::npos);
}

TEST(StockProviderRequest, RefusesWhatCannotBeSent) {
  struct Case {
    StockCredentials credentials;
    const char* message;
  };
  // A line feed, a carriage return and DEL are each refused; a line break could otherwise end the
  // header early. The third row shows that the token is checked as well as the key. In the last
  // two rows the key is fine, so the message comes from the library name, whose case matters.
  const Case cases[] = {
      {{"pexels", "a\nb", ""}, "平台凭据格式无效"},
      {{"unsplash", "a\x7f", ""}, "平台凭据格式无效"},
      {{"freesound", "", "t\r"}, "平台凭据格式无效"},
      {{"Pexels", "k", ""}, "未知素材平台"},
      {{"x", "k", ""}, "未知素材平台"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials.provider + " " + c.credentials.api_key);
    EXPECT_EQ(error_of([&] { stock_provider_request(c.credentials, "v1/", {}); }), c.message);
  }
}

TEST(StockProviderRequest, TakesTheOverrideOnlyWhenItIsALocalOrigin) {
  struct Case {
    const char* value;
    const char* url;
  };
  // A refused override is passed over without an error and the usual base is used. The "/api/" row
  // shows that the request path is not joined onto an override that has a path of its own.
  const Case cases[] = {
      {"https://127.0.0.1:4443/", "https://127.0.0.1:4443/v1/search?query=sea"},
      {"https://example.com/", "https://api.pexels.com/v1/search?query=sea"},
      {"https://127.0.0.1:4443/api/", "https://api.pexels.com/v1/search?query=sea"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv base("VANTORY_STOCK_PEXELS_BASE_URL", c.value);
    EXPECT_EQ(stock_provider_request({"pexels", "k", ""}, "v1/search", {{"query", "sea"}}).url,
              c.url);
  }
}

} // namespace
} // namespace vantory::testing
