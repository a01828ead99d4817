// The five stock libraries as the interface and agents see them, and their credentials: each
// read from the environment first (VANTORY_STOCK_<ID>_API_KEY, VANTORY_STOCK_<ID>_ACCESS_TOKEN),
// else from the system keyring (service "vantory-stock", account "<id>:<kind>"), which only
// `configure_stock_provider` writes. No function here returns a credential's text to a caller
// outside the stock folder. Nothing is cached: every call reads the environment and the keyring
// again.
//
// Threads: any. Keyring calls block while the keyring answers and are serialised within the
// process by `credential_store_lock`; never call them on an interface thread.
#pragma once

#include "platform/credential_store.h"
#include "support/json.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantory {

// The result of the credential check; texts are empty when absent.
struct StockCredentials {
  std::string provider;
  std::string api_key;
  // Always empty unless the provider is "freesound".
  std::string access_token;
};

// Whether the provider serves the kind ("image", "video", "audio", "music").
bool provider_supports_kind(std::string_view provider, std::string_view kind);

// VANTORY_STOCK_<ID>_API_KEY for "apiKey", VANTORY_STOCK_<ID>_ACCESS_TOKEN for any other kind.
std::string stock_credential_env_name(std::string_view provider, std::string_view kind);

// What a credential change says when the lock cannot be taken. A `std::mutex` always can, so
// nothing produces it today; it stays the message of that case.
inline constexpr std::string_view kCredentialLockUnavailableMessage = "系统凭据访问不可用";

// Guards every access of the stock folder to the credential store, one entry at a time.
std::mutex& credential_store_lock();

// The keyring entry of service "vantory-stock" and `account`.
struct StockKeyEntry {
  std::shared_ptr<CredentialStore> store;
  std::string account;
};
StockKeyEntry stock_key_entry(std::string account);

// The credential, trimmed from the environment or as stored in the keyring; "" when there is
// none or the keyring fails.
std::string read_stock_credential(std::string_view provider, std::string_view kind);

// The five `StockProviderInfo` objects in table order.
Json stock_provider_list();

// Stores or clears the credentials named in `args` ({provider, apiKey?, accessToken?}) and
// returns the list read afterwards. Fails with the messages of the operation.
Json configure_stock_provider(const Json& args);

// The credentials of `provider`; fails with "未知素材平台", or with
// "此素材来源暂不可用，请尝试其他来源" when a provider that needs one has none.
StockCredentials check_stock_credentials(std::string_view provider);

} // namespace vantory
