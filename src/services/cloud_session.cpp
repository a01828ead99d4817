#include "services/cloud.h"

#include "platform/credential_store.h"
#include "platform/data_dir.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/json_keys.h"
#include "support/process.h"
#include "support/sha256.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {

namespace {

constexpr std::string_view kUnreadableSession = "无法读取登录会话";
constexpr std::string_view kUnavailableKeyring = "系统密钥环不可用，无法读取登录会话";
// What a call that needs a login says when the keyring cannot be asked: that the user is not
// signed in is what they can act on; the keyring comes second.
constexpr std::string_view kSignedOutWithoutKeyring =
    "请先登录 Vantory 账户（系统密钥环不可用，无法读取已保存的登录）";
constexpr std::string_view kExpiredSession = "登录会话已失效，请重新登录";
constexpr std::string_view kInvalidSessionFile = "登录会话文件无效";
constexpr std::string_view kUnremovableSession = "无法移除登录会话";

// Address → outcome of the last lookup: a token, or none for no login. Failed lookups are not
// kept: a keyring that was locked for a moment must not fail every later call.
std::mutex g_token_cache_mutex; // guards g_token_cache; held for a whole lookup
std::map<std::string, std::optional<std::string>> g_token_cache;

std::string credential_label(const std::string& origin) {
  return "Vantory cloud login (" + origin + ")";
}

enum class LegacyFolder { Missing, Present };

// The legacy folder as read and removal see it: missing, or a plain directory (not a link).
LegacyFolder check_legacy_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return LegacyFolder::Missing;
    throw Error("无法读取登录会话目录", std::make_exception_ptr(system_error(errno)));
  }
  if (!S_ISDIR(info.st_mode))
    throw Error("登录会话目录无效");
  return LegacyFolder::Present;
}

// The token of a valid legacy file; none when there is no file.
std::optional<std::string> read_legacy_session(const std::string& origin) {
  if (check_legacy_folder(account_sessions_dir()) == LegacyFolder::Missing)
    return std::nullopt;
  // Non-blocking, so that a FIFO put in the file's place cannot hang the lookup before the
  // type check refuses it.
  int fd = ::open(legacy_session_path(origin).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw Error(std::string(kUnreadableSession), std::make_exception_ptr(system_error(errno)));
  }
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    throw Error(std::string(kUnreadableSession), std::make_exception_ptr(system_error(errno)));
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxLegacySessionBytes)
    throw Error(std::string(kInvalidSessionFile));
  std::string bytes;
  try {
    bytes = read_fd_bytes(file.get(), kMaxLegacySessionBytes);
  } catch (...) {
    rethrow_with_context(std::string(kUnreadableSession));
  }
  if (bytes.size() > kMaxLegacySessionBytes)
    throw Error(std::string(kInvalidSessionFile));

  Json session;
  try {
    require_unique_json_keys(bytes);
    session = parse_json(bytes);
  } catch (...) {
    rethrow_with_context(std::string(kExpiredSession));
  }
  const Json& version = json_member(session, "version");
  const Json& stored_origin = json_member(session, "origin");
  const Json& token = json_member(session, "token");
  bool readable = is_json_integer(version) && json_equal(version, Json(1)) &&
                  stored_origin.is_string() && token.is_string();
  if (!readable || stored_origin.get<std::string>() != origin ||
      token.get_ref<const std::string&>().empty())
    throw Error(std::string(kExpiredSession));
  return token.get<std::string>();
}

// Moves a token read from a legacy file into the credential store and deletes the file, so the
// token no longer lies on disk in clear text. The login works without the move, so a failure
// leaves things as they were for the next read to try again.
void migrate_legacy_session(const std::string& origin, const std::string& token) {
  try {
    write_cloud_session(origin, token);
  } catch (...) {
    return;
  }
  ::unlink(legacy_session_path(origin).c_str());
}

// Reads the stored login into the cache; the caller holds the cache lock. A failure removes the
// entry, so that the next lookup reads again.
std::optional<std::string> reload_locked(const std::string& base) {
  try {
    std::optional<std::string> token = load_cloud_session(base);
    g_token_cache[base] = token;
    return token;
  } catch (...) {
    g_token_cache.erase(base);
    throw;
  }
}

} // namespace

std::filesystem::path account_sessions_dir() {
  return data_dir() / "account-sessions";
}

std::filesystem::path legacy_session_path(const std::string& origin) {
  return account_sessions_dir() / (hex_lower(sha256_digest(origin)) + ".json");
}

std::optional<std::string> cloud_environment_token() {
  const char* token = std::getenv("VANTORY_CLOUD_TOKEN");
  if (token && *token)
    return std::string(token);
  return std::nullopt;
}

std::optional<std::string> resolve_cloud_token(const std::string& base) {
  if (std::optional<std::string> token = cloud_environment_token())
    return token;
  std::lock_guard lock(g_token_cache_mutex);
  if (auto cached = g_token_cache.find(base); cached != g_token_cache.end())
    return cached->second;
  return reload_locked(base);
}

std::string require_cloud_login(const std::string& base) {
  std::optional<std::string> token;
  try {
    token = resolve_cloud_token(base);
  } catch (const Error& error) {
    if (error.message() != kUnavailableKeyring)
      throw;
    rethrow_with_context(std::string(kSignedOutWithoutKeyring));
  }
  if (!token)
    throw Error("请先登录 Vantory 账户");
  return std::move(*token);
}

std::optional<std::string> lookup_cached_cloud_token(const std::string& base) {
  std::lock_guard lock(g_token_cache_mutex);
  if (auto cached = g_token_cache.find(base); cached != g_token_cache.end() && cached->second)
    return cached->second;
  return reload_locked(base);
}

void cache_cloud_token(const std::string& base, std::optional<std::string> token) {
  std::lock_guard lock(g_token_cache_mutex);
  g_token_cache[base] = std::move(token);
}

void forget_cached_cloud_tokens() {
  std::lock_guard lock(g_token_cache_mutex);
  g_token_cache.clear();
}

void write_cloud_session(const std::string& origin, const std::string& token) {
  if (token.empty() || token.size() > kMaxCloudTokenBytes)
    throw Error("登录令牌无效");
  credential_store()->write(kCloudCredentialService, origin, credential_label(origin), token);
}

std::optional<std::string> load_cloud_session(const std::string& origin) {
  std::optional<std::string> token;
  try {
    token = credential_store()->read(kCloudCredentialService, origin);
  } catch (...) {
    // Said as it is: the keyring, not the login, is what is missing.
    rethrow_with_context(std::string(kUnavailableKeyring));
  }
  if (token)
    return token;
  token = read_legacy_session(origin);
  if (token)
    migrate_legacy_session(origin, *token);
  return token;
}

void remove_cloud_session(const std::string& origin) {
  try {
    credential_store()->remove(kCloudCredentialService, origin);
    if (check_legacy_folder(account_sessions_dir()) == LegacyFolder::Missing)
      return;
    if (::unlink(legacy_session_path(origin).c_str()) != 0 && errno != ENOENT)
      throw system_error(errno);
  } catch (...) {
    rethrow_with_context(std::string(kUnremovableSession));
  }
}

Json cloud_account() {
  std::string base = cloud_base_url();
  std::optional<std::string> token;
  try {
    token = resolve_cloud_token(base);
  } catch (...) {
    // An unreadable stored login shows as signed out here; calls that need it report why.
  }
  if (!token)
    return Json{{"url", base}, {"connected", false}};
  Json data =
      cloud_request(base, "/api/generation", Json{{"action", "account"}}, CloudLogin::Needed);
  // Account data of another shape than an object has nothing to show beside the address.
  Json account = data.is_object() ? std::move(data) : Json::object();
  account["url"] = base;
  account["connected"] = true;
  return account;
}

} // namespace vantory
