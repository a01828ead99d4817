// The maker's cloud, as every subsystem that talks to it sees it: the cloud address in force,
// the one request routine with its reply envelope {code, message, data}, and the login token of
// an address, kept in the operating system's credential store (service "vantory-cloud", account
// the address) and found through a process-wide cache.
//
// Threads: every function may be called from any thread. Requests block until the cloud answers
// (at most 90 seconds each) and lookups while the credential store answers, so keep them off
// interface threads. The token cache is one map behind one lock, held for a whole lookup, so
// lookups of all addresses are serialised; nothing else here keeps state between calls.
#pragma once

#include "support/json.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

// The maker's own service, fixed when the program is built.
inline constexpr std::string_view kOfficialCloudHost = "vantory.app";
inline constexpr std::string_view kDefaultCloudUrl = "https://vantory.app";
// The former account service; a stored address equal to it counts as none.
inline constexpr std::string_view kRetiredAccountServiceUrl = "https://accounts.pelmora.app";

// Every cloud request ends after this long, its reply included.
inline constexpr std::chrono::seconds kCloudRequestTimeout{90};
// A reply body longer than this is refused as invalid while it is read.
inline constexpr std::size_t kMaxCloudReplyBytes = 16 * 1024 * 1024;

// The credential store's service name of cloud logins.
inline constexpr std::string_view kCloudCredentialService = "vantory-cloud";
// Tokens the cloud issues are 1 to this many bytes long.
inline constexpr std::size_t kMaxCloudTokenBytes = 16384;
// A legacy session file longer than this is refused.
inline constexpr std::size_t kMaxLegacySessionBytes = 32768;

// <data folder>/"cloud.json", the stored cloud address.
std::filesystem::path cloud_config_path();

// The address as a cloud base address: https on the official host at port 443, or a local
// address (localhost, 127.0.0.1, [::1]) over http or https on any port; a root address without
// user, password, query or fragment; returned as the parser writes it without trailing "/".
// Fails with "云服务地址无效", "云服务需要 HTTPS；本机开发可使用 HTTP", "请填写云服务根地址" or
// "模型服务仅支持 Vantory 官网；本地后台仅用于开发测试", checked in that order.
std::string check_cloud_base_url(std::string_view address);

// True for the host texts of a local address: "localhost", "127.0.0.1" and "[::1]".
bool is_local_cloud_host(std::string_view host);

// True when `base` parses as an address whose host is one of those; false for anything else,
// unparsable text included.
bool is_local_cloud_address(std::string_view base);

// The checked address in force: `VANTORY_CLOUD_URL` when set (also empty), else the text "url"
// of "cloud.json" (the retired address read as the default), else the default address. Read
// afresh on every call.
std::string cloud_base_url();

enum class CloudLogin { NotNeeded, Needed };

// Posts `body` as JSON to base + path and returns the reply's "data" (null when absent). With
// `CloudLogin::Needed` the token of `require_cloud_login(base)` goes along as a bearer token;
// without one nothing is sent. Redirects are not followed. Fails with "无法连接 Vantory 云服务"
// when the request cannot be sent or times out, "云服务响应无效" when the body is not JSON or
// too long, and otherwise, unless the status is 2xx and "code" is the integer 0, with the
// reply's text "message" or "云服务请求失败".
Json cloud_request(std::string_view base, std::string_view path, const Json& body,
                   CloudLogin login);
// The same with `token` as the bearer token, looking nothing up.
Json cloud_request_with_token(std::string_view base, std::string_view path, const Json& body,
                              const std::string& token);

// A cloud reply as it arrived: the HTTP status and the whole body.
struct CloudReply {
  long status = 0;
  std::string body;
};
// Posts `body` as JSON to base + path with `token` as the bearer token (no "Authorization" when
// it is empty), on the same client as `cloud_request` but ending after `time_limit`, and returns
// the reply without reading an envelope, for the services that answer in their own format.
// `stop`, asked at least every 100 ms, ends the request with a `CancelledError`. Fails with
// "无法连接 Vantory 云服务" when the request cannot be sent or times out, and "云服务响应无效" for
// a body over 16 MiB, which is never held whole.
CloudReply cloud_post_unwrapped(std::string_view base, std::string_view path, const Json& body,
                                const std::string& token,
                                std::chrono::milliseconds time_limit = kCloudRequestTimeout,
                                std::function<bool()> stop = {});

// How a download from the cloud may go: a body over `max_bytes` fails with `too_long_message`
// as soon as the excess arrives; a transfer below `stall_bytes_per_second` for `stall` fails,
// and so does one that takes longer than `time_limit` in all.
struct CloudDownloadLimits {
  std::size_t max_bytes = 0;
  std::string too_long_message{};
  std::size_t stall_bytes_per_second = 1024;
  std::chrono::seconds stall{30};
  std::chrono::seconds time_limit{30 * 60};
};
// GETs base + `path_and_query` with `token` as the bearer token and returns the reply as it
// arrived, any status. Redirects are not followed. Fails with the HTTP client's text when the
// request cannot be made, stalls, times out or breaks, with `too_long_message` for a long body,
// and with a `CancelledError` once `stop` is requested.
CloudReply cloud_get(std::string_view base, std::string_view path_and_query,
                     const std::string& token, const CloudDownloadLimits& limits,
                     std::stop_token stop = {});

// `VANTORY_CLOUD_TOKEN` when it is set and not empty: the token of every cloud address, never
// cached or stored.
std::optional<std::string> cloud_environment_token();
// The token for `base`: `VANTORY_CLOUD_TOKEN` when set and not empty, else the cache's outcome,
// else the stored login read once and cached. None means no login. A failed read of the stored
// login is returned as an error and not cached, so the next lookup reads again.
std::optional<std::string> resolve_cloud_token(const std::string& base);
// The token of `resolve_cloud_token`, or "请先登录 Vantory 账户" when there is none.
std::string require_cloud_login(const std::string& base);
// A cached token, else the stored login read afresh into the cache (the environment is not
// consulted).
std::optional<std::string> lookup_cached_cloud_token(const std::string& base);
// Records a token, or no login, as the cached outcome for `base`.
void cache_cloud_token(const std::string& base, std::optional<std::string> token);
// Empties the token cache, as a restart does.
void forget_cached_cloud_tokens();

// Stores `token` as the login of `origin` in the credential store, replacing an earlier one.
// "登录令牌无效" for a token of 0 or more than 16384 bytes; otherwise the store's own message.
void write_cloud_session(const std::string& origin, const std::string& token);
// The stored login of `origin`: the credential store's entry, else the legacy session file,
// whose token then moves into the credential store (the file is deleted once it has). None when
// neither exists. Fails with "系统密钥环不可用，无法读取登录会话" when the credential store cannot
// be read, or "无法读取登录会话", "无法读取登录会话目录", "登录会话目录无效",
// "登录会话文件无效" or "登录会话已失效，请重新登录".
std::optional<std::string> load_cloud_session(const std::string& origin);
// Deletes the credential-store entry and the legacy file of `origin`; missing ones are fine.
// Fails with "无法移除登录会话".
void remove_cloud_session(const std::string& origin);

// <data folder>/"account-sessions", where earlier versions kept login files.
std::filesystem::path account_sessions_dir();
// The legacy file of `origin`: the lower-case hex SHA-256 of the address and ".json".
std::filesystem::path legacy_session_path(const std::string& origin);

// The account view: {"url", "connected": false} without a usable login; otherwise the cloud's
// account data with "url" set to the base address and "connected" to true.
Json cloud_account();

} // namespace vantory
