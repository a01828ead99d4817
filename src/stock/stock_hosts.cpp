/*
 * Decides where stock requests may go. Every lookup goes through one constant table, by provider
 * id. A URL is judged by name in allowed_stock_url, and the numeric address behind a name by
 * stock_address_allowed; the two complement each other. Both consult stock_base_override, which
 * reads the environment again on each call, so a change of the variable takes effect at once.
 */
#include "stock/stock_hosts.h"

#include "support/error.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace vantory {

namespace {

struct StockHosts {
  std::string_view provider;
  std::string_view api_base;
  std::span<const std::string_view> hosts;
  // Empty for Openverse and Freesound, whose candidates take the licence address from the item.
  std::string_view license_page;
};

// The image and sound hosts here are also the stock origins of the page's content security
// policy (src/shell/app_config.cpp); the two lists change together.
constexpr std::string_view kOpenverseHosts[] = {"api.openverse.org", "commons.wikimedia.org",
                                                "upload.wikimedia.org"};
constexpr std::string_view kPexelsHosts[] = {"api.pexels.com",    "images.pexels.com",
                                             "videos.pexels.com", "static-videos.pexels.com",
                                             "www.pexels.com",    "player.vimeo.com"};
constexpr std::string_view kPixabayHosts[] = {"pixabay.com", "cdn.pixabay.com"};
constexpr std::string_view kUnsplashHosts[] = {"api.unsplash.com", "images.unsplash.com",
                                               "unsplash.com"};
constexpr std::string_view kFreesoundHosts[] = {"freesound.org", "www.freesound.org",
                                                "cdn.freesound.org"};

// Pexels serves some videos from hosts below this domain; the bare domain is no such host.
constexpr std::string_view kPexelsCdnSuffix = ".vimeocdn.com";

// Each base ends in "/" because callers append a relative path to it directly.
constexpr StockHosts kTable[] = {
    {"openverse", "https://api.openverse.org/", kOpenverseHosts, ""},
    {"pexels", "https://api.pexels.com/", kPexelsHosts, "https://www.pexels.com/license/"},
    {"pixabay", "https://pixabay.com/", kPixabayHosts,
     "https://pixabay.com/service/license-summary/"},
    {"unsplash", "https://api.unsplash.com/", kUnsplashHosts, "https://unsplash.com/license"},
    {"freesound", "https://freesound.org/", kFreesoundHosts, ""},
};

// The pointer leads into the constant table and stays valid for the whole run; null means an
// unknown id.
const StockHosts* find_hosts(std::string_view provider) {
  for (const StockHosts& entry : kTable)
    if (entry.provider == provider)
      return &entry;
  return nullptr;
}

// Compares the host as a URL spells it, so the IPv6 form carries its brackets.
bool is_local_host_name(const std::optional<std::string>& host) {
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

bool has_user_info(const Url& url) {
  return !url.username.empty() || !url.password.empty();
}

bool is_public_ipv4(const std::array<std::uint8_t, 4>& a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224)
    return false;
  // The mask keeps the top two bits: 100.64 to 100.127 are refused, while 100.128 gives 128 and
  // passes.
  if (a[0] == 100 && (a[1] & 0xC0) == 64)
    return false;
  if (a[0] == 169 && a[1] == 254)
    return false;
  // Refuses 172.16 to 172.31: the mask drops the low four bits, so 31 becomes 16 and 32 stays 32.
  if (a[0] == 172 && (a[1] & 0xF0) == 16)
    return false;
  if (a[0] == 192 && (a[1] == 0 || a[1] == 168))
    return false;
  // Covers 198.18 and 198.19, which differ only in the masked bit.
  if (a[0] == 198 && (a[1] & 0xFE) == 18)
    return false;
  if (a[0] == 198 && a[1] == 51 && a[2] == 100)
    return false;
  if (a[0] == 203 && a[1] == 0 && a[2] == 113)
    return false;
  return true;
}

bool is_public_ipv6(const std::array<std::uint8_t, 16>& a) {
  // Only addresses from 2000:: up to 3fff:: can pass. This already refuses loopback, link-local
  // and IPv4-mapped addresses, whose first bytes lie outside that range.
  if (a[0] < 0x20 || a[0] > 0x3F)
    return false;
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8)
    return false;
  // Refuses 2001:0:: up to 2001:1ff::, since the third byte may be 0 or 1.
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] <= 0x01)
    return false;
  return true;
}

// The address text without the brackets of a URL host.
std::string bare_address(std::string_view address) {
  // inet_pton does not accept the brackets.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  return std::string(address);
}

} // namespace

std::string stock_env_name(std::string_view provider, std::string_view suffix) {
  std::string name = "VANTORY_STOCK_";
  for (char c : provider)
    name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  name += '_';
  name += suffix;
  return name;
}

bool is_stock_provider(std::string_view provider) {
  return find_hosts(provider) != nullptr;
}

std::optional<Url> stock_base_override(std::string_view provider) {
  if (!is_stock_provider(provider))
    return std::nullopt;
  std::string name = stock_env_name(provider, "BASE_URL");
  const char* value = std::getenv(name.c_str());
  if (!value)
    return std::nullopt;
  Url url;
  try {
    // An override that does not parse, or fails the checks below, counts as none, and the
    // library's real hosts apply.
    url = parse_url(value);
  } catch (const Error&) {
    return std::nullopt;
  }
  bool origin = url.path.size() == 1 && url.path[0].empty() && !url.query && !url.fragment &&
                !has_user_info(url);
  if (!origin || (url.scheme != "http" && url.scheme != "https") || !is_local_host_name(url.host))
    return std::nullopt;
  return url;
}

Url stock_api_base(std::string_view provider) {
  const StockHosts* entry = find_hosts(provider);
  if (!entry)
    throw Error("未知素材平台");
  if (std::optional<Url> local = stock_base_override(provider))
    return *local;
  return parse_url(entry->api_base);
}

bool allowed_stock_url(const Url& url, std::string_view provider) {
  const StockHosts* entry = find_hosts(provider);
  // User info is refused before the override is looked at, so the rule holds for local origins
  // too.
  if (!entry || has_user_info(url) || !url.host)
    return false;
  // The override replaces the table's hosts: while it is set, the real ones are refused. The port
  // is not compared.
  if (std::optional<Url> local = stock_base_override(provider))
    return url.scheme == local->scheme && is_local_host_name(url.host);
  if (url.scheme != "https" || (url.port && *url.port != 443))
    return false;
  const std::string& host = *url.host;
  if (std::find(entry->hosts.begin(), entry->hosts.end(), host) != entry->hosts.end())
    return true;
  // The suffix starts with a dot, so "a.vimeocdn.com" passes and "avimeocdn.com" does not.
  return provider == "pexels" && host.size() > kPexelsCdnSuffix.size() &&
         host.ends_with(kPexelsCdnSuffix);
}

bool is_public_stock_address(std::string_view address) {
  std::string text = bare_address(address);
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1)
    return is_public_ipv4(v4);
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1)
    return is_public_ipv6(v6);
  return false;
}

bool stock_address_allowed(std::string_view provider, std::string_view address) {
  // A public address passes for a known provider even while an override is set; the override only
  // adds loopback.
  if (is_public_stock_address(address))
    return is_stock_provider(provider);
  if (!stock_base_override(provider))
    return false;
  std::string text = bare_address(address);
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1)
    return v4[0] == 127;
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) {
    static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
    return v6 == kLoopback;
  }
  return false;
}

std::string stock_license_page(std::string_view provider) {
  const StockHosts* entry = find_hosts(provider);
  return entry ? std::string(entry->license_page) : std::string();
}

} // namespace vantory
