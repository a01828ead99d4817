#include "support/url.h"

#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(ParseUrl, SerialisesAsABrowserReadsTheText) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://Example.COM/Talk", "https://example.com/Talk"},
      {"  \x01https://example.com/ ", "https://example.com/"},
      {"ht\ttp://exa\nmple.com/a\rb", "http://example.com/ab"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:example.com", "https://example.com/"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/%2e%2E/x", "http://example.com/x"},
      {"http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f"},
      {"http://example.com/?q='x'", "http://example.com/?q=%27x%27"},
      {"http://例子.测试/", "http://xn--fsqu00a.xn--0zwm56d/"},
      {"http://EXAMPLE.com./", "http://example.com./"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://[0:0::1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:db8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
      {"http://a@b@example.com/", "http://a%40b@example.com/"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/etc", "file:///etc"},
      {"file:c:\\dir\\x", "file:///c:/dir/x"},
      {"foo://Host/Path", "foo://Host/Path"},
      {"data:text/plain,hi there", "data:text/plain,hi there"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.input);
    EXPECT_EQ(parse_url(item.input).href(), item.href);
  }
}

TEST(ParseUrl, ReportsWhatDoesNotParse) {
  struct Case {
    const char* input;
    const char* reason;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"not an address", "relative URL without a base"},
      {"user@host", "relative URL without a base"},
      {"//example.com/", "relative URL without a base"},
      {"https://", "empty host"},
      {"http://user@/", "invalid credentials"},
      {"http://exa mple.com/", "invalid domain character"},
      {"http://exa%20mple.com/", "invalid domain character"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:8o/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"foo://a b/", "invalid domain character"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.input);
    try {
      Url url = parse_url(item.input);
      ADD_FAILURE() << "parsed as " << url.href();
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), item.reason);
    }
  }
}

TEST(ParseUrl, KeepsThePartsApart) {
  Url url = parse_url("https://me:secret@Example.com:8443/a/b?x=1#top");
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "me");
  EXPECT_EQ(url.password, "secret");
  EXPECT_EQ(url.host, "example.com");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url.query, "x=1");
  EXPECT_EQ(url.fragment, "top");

  Url mail = parse_url("mailto:a@b.c");
  EXPECT_TRUE(mail.opaque_path);
  EXPECT_EQ(mail.host, std::nullopt);
}

TEST(FormPairs, AppendAfterTheQueryAndBeforeTheFragment) {
  struct Case {
    const char* address;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* expected;
  };
  const Case cases[] = {
      {"https://a.example/p", {{"q", "a b"}}, "https://a.example/p?q=a+b"},
      {"https://a.example/p?x=1#top",
       {{"x", "2"}, {"y", "z"}},
       "https://a.example/p?x=1&x=2&y=z#top"},
      {"https://a.example/p?", {{"k", "v"}}, "https://a.example/p?k=v"},
      {"https://a.example/",
       {{"f", "a&b=c+d/é~*-._"}},
       "https://a.example/?f=a%26b%3Dc%2Bd%2F%C3%A9%7E*-._"},
      {"https://a.example/p", {}, "https://a.example/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Url url = parse_url(c.address);
    append_form_pairs(url, c.pairs);
    EXPECT_EQ(url.href(), c.expected);
  }
}

} // namespace
} // namespace vantory
