/*
 * Holds the table of stock libraries and handles their credentials. Configuring checks and trims
 * each given text, then writes it to the keyring or removes the entry; reading tries the
 * environment variable first and falls back to the keyring. The provider list and the credential
 * check both go through that read, so a change shows at the next call. Keyring writes, removals
 * and reads share one process-wide lock, which is not recursive: code that holds it must not call
 * the read.
 */
#include "stock/stock_providers.h"

#include "stock/stock_hosts.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <cstdlib>
#include <span>

namespace vantory {

namespace {

constexpr std::string_view kService = "vantory-stock";
constexpr std::size_t kMaxCredentialBytes = 8192;

// One row of the table. kinds views the static arrays below, and requires_api_key is only reported
// in the provider list. A library with other credential rules needs more than a row, since
// store_credential, configure_stock_provider and check_stock_credentials name openverse or
// freesound directly.
struct StockProvider {
  std::string_view id;
  std::span<const std::string_view> kinds;
  bool requires_api_key;
  bool takes_access_token;
  std::string_view note;
};

constexpr std::string_view kImage[] = {"image"};
constexpr std::string_view kImageVideo[] = {"image", "video"};
constexpr std::string_view kAudio[] = {"audio", "music"};

constexpr StockProvider kProviders[] = {
    {"openverse", kImage, false, false,
     "无需 API Key；目前只检索 Wikimedia 标记为 CC0 的图片，使用前仍需核对来源页许可。"},
    {"pexels", kImageVideo, true, false, "免费 API；平台目前暂停发放新 Key，已有 Key 可继续配置。"},
    {"pixabay", kImageVideo, true, false, "免费图片/视频 API；需申请 Key，搜索结果需展示来源。"},
    {"unsplash", kImage, true, false,
     "需遵守 API 展示、署名和下载统计要求；不建议要求普通用户申请开发者 Key。"},
    {"freesound", kAudio, true, true,
     "声音/循环片段；免费 API 仅限非商业用途，原件需 OAuth accessToken。"},
};

const StockProvider* find_provider(std::string_view id) {
  for (const StockProvider& provider : kProviders)
    if (provider.id == id)
      return &provider;
  return nullptr;
}

std::string account_of(std::string_view provider, std::string_view kind) {
  return std::string(provider) + ":" + std::string(kind);
}

// C0 controls, DEL and the C1 controls.
bool has_control_character(std::string_view text) {
  // Decodes code points instead of testing bytes, since in UTF-8 the bytes 0x80 to 0x9F also occur
  // inside ordinary characters. next_code_point moves pos on, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < text.size();) {
    std::int32_t code = next_code_point(text, pos);
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
      return true;
  }
  return false;
}

// An empty or blank text passes the checks and removes the stored entry; any other accepted text
// is written.
void store_credential(std::string_view provider, std::string_view kind, const Json& value) {
  if (kind == "accessToken" && provider != "freesound")
    throw Error("此平台不支持 accessToken 配置");
  if (!value.is_string())
    throw Error("凭据必须是字符串");
  std::string text = trim_white_space(value.get_ref<const std::string&>());
  // The limit counts bytes after trimming, so 8192 bytes pass and 8193 fail.
  if (text.size() > kMaxCredentialBytes || has_control_character(text))
    throw Error("凭据格式无效");
  std::lock_guard lock(credential_store_lock());
  StockKeyEntry entry = stock_key_entry(account_of(provider, kind));
  if (!text.empty()) {
    entry.store->write(kService, entry.account, "Vantory stock " + entry.account, text);
    return;
  }
  try {
    entry.store->remove(kService, entry.account);
  } catch (...) {
    rethrow_with_context("无法移除系统钥匙串中的登录凭据");
  }
}

} // namespace

bool provider_supports_kind(std::string_view provider, std::string_view kind) {
  const StockProvider* found = find_provider(provider);
  if (!found)
    return false;
  for (std::string_view served : found->kinds)
    if (served == kind)
      return true;
  return false;
}

std::string stock_credential_env_name(std::string_view provider, std::string_view kind) {
  return stock_env_name(provider, kind == "apiKey" ? "API_KEY" : "ACCESS_TOKEN");
}

std::mutex& credential_store_lock() {
  static std::mutex lock;
  return lock;
}

StockKeyEntry stock_key_entry(std::string account) {
  return {credential_store(), std::move(account)};
}

std::string read_stock_credential(std::string_view provider, std::string_view kind) {
  std::string name = stock_credential_env_name(provider, kind);
  // An unset, badly encoded or blank variable does not hide the keyring entry: the read goes on
  // below.
  if (const char* value = std::getenv(name.c_str()); value && is_valid_utf8(value)) {
    std::string trimmed = trim_white_space(value);
    if (!trimmed.empty())
      return trimmed;
  }
  try {
    std::lock_guard lock(credential_store_lock());
    StockKeyEntry entry = stock_key_entry(account_of(provider, kind));
    return entry.store->read(kService, entry.account).value_or("");
  } catch (...) {
    // A keyring that cannot be read means no credential, as a missing entry does.
    return {};
  }
}

Json stock_provider_list() {
  Json list = Json::array();
  for (const StockProvider& provider : kProviders) {
    Json kinds = Json::array();
    for (std::string_view kind : provider.kinds)
      kinds.push_back(kind);
    // The flag is tested first, so libraries without access tokens cost no second credential read.
    bool has_access_token =
        provider.takes_access_token && !read_stock_credential(provider.id, "accessToken").empty();
    Json access_token_env = provider.takes_access_token
                                ? Json(stock_credential_env_name(provider.id, "accessToken"))
                                : Json();
    list.push_back(Json{
        {"provider", provider.id},
        {"kinds", std::move(kinds)},
        {"hasApiKey", !read_stock_credential(provider.id, "apiKey").empty()},
        {"requiresApiKey", provider.requires_api_key},
        {"hasAccessToken", has_access_token},
        {"apiKeyEnv", stock_credential_env_name(provider.id, "apiKey")},
        {"accessTokenEnv", std::move(access_token_env)},
        {"note", provider.note},
    });
  }
  return list;
}

Json configure_stock_provider(const Json& args) {
  const std::string& provider = required_str_arg(args, "provider");
  if (!find_provider(provider) || provider == "openverse")
    throw Error("此平台无需配置凭据");
  for (std::string_view kind : {std::string_view("apiKey"), std::string_view("accessToken")}) {
    // An absent member leaves the stored credential as it is, while one that is present but blank
    // clears it. The returned list can still report a cleared key as present when its environment
    // variable is set.
    if (args.is_object() && args.contains(kind))
      store_credential(provider, kind, args.at(std::string(kind)));
  }
  return stock_provider_list();
}

StockCredentials check_stock_credentials(std::string_view provider) {
  if (!find_provider(provider))
    throw Error("未知素材平台");
  StockCredentials credentials{std::string(provider), read_stock_credential(provider, "apiKey"),
                               ""};
  if (provider == "freesound")
    credentials.access_token = read_stock_credential("freesound", "accessToken");
  // Freesound passes with either credential; pexels, pixabay and unsplash need the key, as their
  // access_token stays empty.
  if (provider != "openverse" && credentials.api_key.empty() && credentials.access_token.empty())
    throw Error("此素材来源暂不可用，请尝试其他来源");
  return credentials;
}

} // namespace vantory
