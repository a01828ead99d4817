// Where the five stock libraries live: each one's API base, the hosts its addresses may name,
// its licence page, and the public-address rules that a name must resolve to before anything is
// sent. One table holds every outside host name. A test may point one library at a local fake
// with VANTORY_STOCK_<ID>_BASE_URL (an origin on localhost, 127.0.0.1 or [::1]); while that is
// set, the library's base, allow-list and address rules are the fake's. Pure functions of the
// environment; safe from any thread.
#pragma once

#include "support/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The provider ids in table order.
inline constexpr std::string_view kStockProviderIds[] = {"openverse", "pexels", "pixabay",
                                                         "unsplash", "freesound"};

// "VANTORY_STOCK_", the id in upper case, "_" and `suffix`: the names of every stock variable.
std::string stock_env_name(std::string_view provider, std::string_view suffix);

// True for one of the five ids, spelled exactly.
bool is_stock_provider(std::string_view provider);

// The test origin of `provider` when VANTORY_STOCK_<ID>_BASE_URL names one (path "/", no user,
// query or fragment, host localhost, 127.0.0.1 or [::1], scheme http or https); else none.
std::optional<Url> stock_base_override(std::string_view provider);

// The API base of `provider` (the override when set); fails with "未知素材平台".
Url stock_api_base(std::string_view provider);

// Whether `url` may be fetched for `provider`: https on port 443, no user info, a host of the
// provider's list (Pexels also any host below the Vimeo CDN domain). With an override, the
// override's scheme on the three local hosts at any port, without user info. Unknown ids: never.
bool allowed_stock_url(const Url& url, std::string_view provider);

// Whether a numeric IPv4 or IPv6 address is public by the stock rules; false for anything that is
// not a numeric address.
bool is_public_stock_address(std::string_view address);

// `is_public_stock_address`, plus loopback addresses for a provider with an override.
bool stock_address_allowed(std::string_view provider, std::string_view address);

// The licence page of Pexels, Pixabay and Unsplash.
std::string stock_license_page(std::string_view provider);

// The CC0 1.0 public-domain dedication.
inline constexpr std::string_view kCc0DedicationUrl =
    "https://creativecommons.org/publicdomain/zero/1.0/";

} // namespace vantory
