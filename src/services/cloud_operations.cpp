/*
 * Carries out the account and model commands, each taking JSON arguments and returning JSON, with
 * failures thrown. Signing in takes two of them: cloud_login_operation() sends a digest and keeps
 * the matching secret in g_pending, then cloud_login_poll_operation() is called until the cloud
 * hands over a token. There is one pending login per process, held in memory, so a new start
 * replaces it and a restart loses it.
 */
#include "services/cloud_operations.h"

#include "platform/data_dir.h"
#include "services/cloud.h"
#include "services/hosted_models.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/uuid.h"

#include <mutex>
#include <optional>

namespace vantory {

namespace {

// Replaced as a whole, so a request id is never paired with the verifier of another start.
struct PendingLogin {
  std::string origin;
  std::string request_id;
  std::string verifier;
};

std::mutex g_pending_mutex; // guards g_pending; never held across a request
std::optional<PendingLogin> g_pending;

void replace_pending_login(PendingLogin login) {
  std::lock_guard lock(g_pending_mutex);
  g_pending = std::move(login);
}

void clear_pending_login() {
  std::lock_guard lock(g_pending_mutex);
  g_pending.reset();
}

// Returns a copy, so the lock is released before the caller's request and another thread may
// replace the pending login meanwhile.
PendingLogin require_pending_login() {
  std::lock_guard lock(g_pending_mutex);
  if (!g_pending)
    throw Error("请重新发起账户连接");
  return *g_pending;
}

// A UUID's 36 characters less 4 hyphens leave 32 digits; the verifier joins two of these into 64.
std::string uuid_hex_digits() {
  std::string text = new_uuid();
  std::erase(text, '-');
  return text;
}

} // namespace

Json configure_cloud_operation(const Json& args) {
  // Checked before anything is written, so a refused address leaves the stored one in place.
  std::string address = check_cloud_base_url(required_str_arg(args, "url"));
  ensure_data_dirs();
  write_json_atomic(cloud_config_path(), Json{{"url", address}});
  bool connected = false;
  try {
    // Called only to see whether it throws; the token is not used.
    require_cloud_login(address);
    connected = true;
  } catch (...) {
    // No login, or one that cannot be read: not connected.
  }
  return Json{{"url", address}, {"connected", connected}};
}

Json cloud_login_operation(const Json& args) {
  std::string base = cloud_base_url();
  // The verifier stays here until the exchange; only its digest goes out with the start.
  std::string verifier = uuid_hex_digits() + uuid_hex_digits();
  std::string challenge = hex_lower(sha256_digest(verifier));
  Json data =
      cloud_request(base, "/api/desktop", Json{{"action", "start"}, {"challenge", challenge}},
                    CloudLogin::NotNeeded);
  std::string request_id = required_str_arg(data, "requestId");
  // Checked before it enters the link and before g_pending changes, so a bad reply leaves an
  // earlier pending login intact.
  if (!is_uuid(request_id))
    throw Error(uuid_parse_error(request_id));
  replace_pending_login({base, request_id, std::move(verifier)});
  const Json& locale = json_member(args, "uiLocale");
  bool chinese = locale.is_string() && locale.get_ref<const std::string&>() == "zh";
  return Json{{"url", base + (chinese ? "/zh" : "") + "/desktop-connect?request=" + request_id},
              {"code", json_member(data, "code")},
              {"expiresAt", json_member(data, "expiresAt")}};
}

Json cloud_login_poll_operation(const Json&) {
  PendingLogin pending = require_pending_login();
  std::string base = cloud_base_url();
  // Keeps the verifier from being sent to a different cloud than the one that issued the request.
  if (base != pending.origin)
    throw Error("云服务地址已改变，请重新连接");
  Json data = cloud_request(base, "/api/desktop",
                            Json{{"action", "exchange"},
                                 {"requestId", pending.request_id},
                                 {"verifier", pending.verifier}},
                            CloudLogin::NotNeeded);
  // The pending login is kept, so the next poll can try the same exchange.
  if (const Json& waiting = json_member(data, "pending");
      waiting.is_boolean() && waiting.get<bool>())
    return Json{{"pending", true}};
  const std::string& token = required_str_arg(data, "token");
  try {
    // Saving comes first: if it fails, the cache and g_pending are unchanged and the caller can
    // poll again.
    write_cloud_session(pending.origin, token);
  } catch (const std::exception& error) {
    rethrow_with_context("官网授权已通过，但无法保存登录状态，请重试：" +
                         std::string(error.what()));
  }
  // A lookup before the sign-in may have cached "no login", which would otherwise hide the token
  // just stored.
  cache_cloud_token(pending.origin, token);
  clear_pending_login();
  // Nothing recorded under the previous account may be sent under the new one.
  clear_analytics();
  return cloud_account();
}

Json cloud_account_operation(const Json&) {
  return cloud_account();
}

Json cloud_authorize_operation(const Json&) {
  std::string base = cloud_base_url();
  // Unlike resolve_cloud_token(), this reads the store again when the cache says "no login". An
  // environment token takes precedence, so the store is then left alone.
  if (!cloud_environment_token())
    lookup_cached_cloud_token(base);
  return cloud_account();
}

Json cloud_disconnect_operation(const Json&) {
  clear_analytics();
  std::string base = cloud_base_url();
  std::optional<std::string> token;
  try {
    // Read before the removal below, since the cloud needs the token afterwards to end the login.
    token = require_cloud_login(base);
  } catch (...) {
    // Without a readable login there is nothing to revoke at the cloud.
  }
  // Signing out here comes first, so that a user without a connection can still sign out; the
  // cloud's refusal or absence is reported afterwards.
  remove_cloud_session(base);
  cache_cloud_token(base, std::nullopt);
  clear_pending_login();
  // A failure here reaches the caller, but the local sign-out is already complete.
  if (token)
    cloud_request_with_token(base, "/api/generation", Json{{"action", "disconnect"}}, *token);
  return Json{{"url", base}, {"connected", false}};
}

Json cloud_agent_models_operation(const Json&) {
  return cloud_agent_models();
}

Json list_models_operation(const Json&) {
  Json list = cloud_agent_models();
  const Json& enabled = json_member(list, "enabled");
  // Only a boolean true counts, so the result holds one model or none.
  if (enabled.is_boolean() && enabled.get<bool>())
    return Json::array({json_member(list, "model")});
  return Json::array();
}

// Clears memory only; a login in the credential store stays and is read again at the next lookup.
void forget_cloud_login_state() {
  clear_pending_login();
  forget_cached_cloud_tokens();
}

} // namespace vantory
