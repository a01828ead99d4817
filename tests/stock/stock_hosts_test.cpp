/*
 * Tables of the URLs and network addresses that each stock library may use. allowed_stock_url
 * judges a parsed URL for a library, while is_public_stock_address and stock_address_allowed judge
 * a numeric address. VANTORY_STOCK_PEXELS_BASE_URL, when it holds a local origin, changes the
 * answers for pexels alone, and the override tests set it through ScopedEnv. The first two tests
 * expect the ordinary rules, so they need that variable to be unset.
 */
#include "stock/stock_hosts.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

TEST(AllowedStockUrl, TakesOnlyEachLibrarysOwnHttpsHosts) {
  struct Case {
    const char* url;
    const char* provider;
    bool allowed;
  };
  // An explicit 443 equals the default https port and passes, while 8443 does not. A user name or
  // a password alone is enough to refuse a URL. Host names ignore case but library names do not,
  // so "Pexels" gets nothing. For vimeocdn.com a subdomain of one or two levels passes, but the
  // bare domain and evilvimeocdn.com fail, so a match has to include the dot before the name.
  const Case cases[] = {
      {"https://images.pexels.com/a.jpg", "pexels", true},
      {"https://images.pexels.com:443/a.jpg", "pexels", true},
      {"https://images.pexels.com:8443/a.jpg", "pexels", false},
      {"https://user@images.pexels.com/a.jpg", "pexels", false},
      {"https://:pw@images.pexels.com/a.jpg", "pexels", false},
      {"http://images.pexels.com/a.jpg", "pexels", false},
      {"https://IMAGES.Pexels.com/a.jpg", "pexels", true},
      {"https://player.vimeo.com/v", "pexels", true},
      {"https://player.vimeocdn.com/v.mp4", "pexels", true},
      {"https://a.b.vimeocdn.com/v.mp4", "pexels", true},
      {"https://vimeocdn.com/v.mp4", "pexels", false},
      {"https://evilvimeocdn.com/v.mp4", "pexels", false},
      {"https://player.vimeocdn.com/v.mp4", "pixabay", false},
      {"https://images.pexels.com/a.jpg", "pixabay", false},
      {"https://cdn.pixabay.com/a.jpg", "pixabay", true},
      {"https://pixabay.com/api/", "pixabay", true},
      {"https://unsplash.com/@ann", "unsplash", true},
      {"https://images.unsplash.com/p", "unsplash", true},
      {"https://upload.wikimedia.org/a.png", "openverse", true},
      {"https://commons.wikimedia.org/w", "openverse", true},
      {"https://www.freesound.org/s/1/", "freesound", true},
      {"https://cdn.freesound.org/p.mp3", "freesound", true},
      {"https://images.pexels.com/a.jpg", "x", false},
      {"https://images.pexels.com/a.jpg", "Pexels", false},
      {"https://127.0.0.1/a", "pexels", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " for " + c.provider);
    EXPECT_EQ(allowed_stock_url(parse_url(c.url), c.provider), c.allowed);
  }
}

TEST(StockAddresses, OnlyPublicAddressesPass) {
  struct Case {
    const char* address;
    bool public_address;
  };
  const Case cases[] = {
      {"8.8.8.8", true},         {"100.128.0.1", true},      {"100.63.255.255", true},
      {"2606:4700::1", true},    {"[2606:4700::1]", true},   {"10.1.2.3", false},
      {"192.0.2.10", false},     {"100.100.0.1", false},     {"fd00::1", false},
      {"::ffff:8.8.8.8", false}, {"2001:db8::1", false},     {"2001:1ff::1", false},
      {"2001:200::1", true},     {"0.1.2.3", false},         {"127.0.0.1", false},
      {"169.254.1.1", false},    {"172.16.0.1", false},      {"172.32.0.1", true},
      {"192.168.1.1", false},    {"198.18.0.1", false},      {"198.19.255.1", false},
      {"198.20.0.1", true},      {"198.51.100.7", false},    {"203.0.113.9", false},
      {"224.0.0.1", false},      {"255.255.255.255", false}, {"::1", false},
      {"4000::1", false},        {"example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_public_stock_address(c.address), c.public_address);
    // With no override in place, a known library's answer is the same as the public check.
    EXPECT_EQ(stock_address_allowed("pexels", c.address), c.public_address);
  }
  // An unknown library is refused even for an address that is public.
  EXPECT_FALSE(stock_address_allowed("x", "8.8.8.8"));
}

// A local origin takes the place of one library's base, hosts and address rules; anything else
// in the variable is ignored.
TEST(StockBaseOverride, OnlyALocalOriginIsTaken) {
  struct Case {
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {"https://127.0.0.1:4443/", true},
      {"http://localhost:8080", true},
      {"https://[::1]:4443/", true},
      {"https://example.com/", false},
      {"https://127.0.0.1:4443/api/", false},
      {"https://127.0.0.1:4443/?a=1", false},
      {"https://127.0.0.1:4443/#f", false},
      {"https://u@127.0.0.1:4443/", false},
      {"ftp://127.0.0.1/", false},
      {"not an address", false},
      {"https://127.0.0.2/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv base("VANTORY_STOCK_PEXELS_BASE_URL", c.value);
    EXPECT_EQ(stock_base_override("pexels").has_value(), c.taken);
    EXPECT_EQ(stock_api_base("pexels").href(),
              c.taken ? parse_url(c.value).href() : "https://api.pexels.com/");
    // Loopback opens only while the override is taken, and only for the library named in the
    // variable.
    EXPECT_EQ(stock_address_allowed("pexels", "127.0.0.1"), c.taken);
    EXPECT_FALSE(stock_address_allowed("pixabay", "127.0.0.1"));
  }
}

TEST(StockBaseOverride, ReplacesTheAllowListOfItsLibraryOnly) {
  ScopedEnv base("VANTORY_STOCK_PEXELS_BASE_URL", "https://127.0.0.1:4443/");
  struct Case {
    const char* url;
    const char* provider;
    bool allowed;
  };
  // Under the override the local hosts pass on other ports too, such as localhost:9, but plain
  // http and user names stay refused. The library's usual hosts stop passing, while pixabay keeps
  // its own list.
  const Case cases[] = {
      {"https://127.0.0.1:4443/v1/search", "pexels", true},
      {"https://localhost:9/other", "pexels", true},
      {"https://[::1]:1/x", "pexels", true},
      {"http://127.0.0.1:4443/x", "pexels", false},
      {"https://u:p@127.0.0.1:4443/x", "pexels", false},
      {"https://images.pexels.com/a.jpg", "pexels", false},
      {"https://127.0.0.1:4443/x", "pixabay", false},
      {"https://cdn.pixabay.com/a.jpg", "pixabay", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " for " + c.provider);
    EXPECT_EQ(allowed_stock_url(parse_url(c.url), c.provider), c.allowed);
  }
  EXPECT_TRUE(stock_address_allowed("pexels", "::1"));
  EXPECT_TRUE(stock_address_allowed("pexels", "127.0.0.5"));
  EXPECT_FALSE(stock_address_allowed("pexels", "10.0.0.1"));
}

TEST(StockApiBase, UnknownLibrariesHaveNone) {
  // A misspelt name throws instead of falling back to some base.
  EXPECT_EQ(error_of([] { stock_api_base("Pexels"); }), "未知素材平台");
}

} // namespace
} // namespace vantory::testing
