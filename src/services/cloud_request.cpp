/*
 * Sends requests to the cloud and turns what comes back into a value or an error. The POST
 * functions all go through one helper that builds the request and maps transport failures to two
 * fixed messages. The JSON calls then open the reply's envelope of "code", "message" and "data",
 * while the unwrapped POST and the GET hand status and body back for the caller to judge. Nothing
 * is kept between calls.
 */
#include "services/cloud.h"

#include "platform/http_client.h"
#include "support/error.h"

#include <memory>

namespace vantory {

namespace {

constexpr std::string_view kConnectFailed = "无法连接 Vantory 云服务";
constexpr std::string_view kInvalidReply = "云服务响应无效";

struct Reply {
  long status = 0;
  std::string body;
};

// One cloud call: 90 seconds for the whole exchange, redirects never followed (a redirect is the
// reply), replies capped at 16 MiB while they are read, http only to this machine, where no proxy
// from the environment may stand in between.
Reply post_request(const std::string& url, const std::string& payload,
                   const std::optional<std::string>& token, bool local,
                   std::chrono::milliseconds time_limit =
                       std::chrono::duration_cast<std::chrono::milliseconds>(kCloudRequestTimeout),
                   std::function<bool()> stop = {}) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = payload;
  request.headers = {"Content-Type: application/json", "Accept: application/json"};
  if (token)
    request.headers.push_back("Authorization: Bearer " + *token);
  request.time_limit = time_limit;
  request.stop = std::move(stop);
  request.reply_cap = HttpReplyCap{kMaxCloudReplyBytes, std::string(kInvalidReply)};
  request.allow_loopback_http = true;
  if (local)
    request.proxy = HttpProxy::Bypass;
  try {
    HttpReply reply = http_request(request);
    return Reply{reply.head.status, std::move(reply.body)};
  } catch (const HttpError& error) {
    // An overlong reply proves that the cloud was reached, so it counts as an invalid reply and
    // not as a failed connection. Either way the technical reason travels along as the nested
    // cause.
    if (error.kind() == HttpError::Kind::TooLong)
      throw Error(std::string(kInvalidReply),
                  std::make_exception_ptr(Error("the reply is longer than 16 MiB")));
    throw Error(std::string(kConnectFailed), std::make_exception_ptr(Error(error.message())));
  }
}

// Success takes both a 2xx status and an integer "code" of 0. Status 200 with {"code": 7,
// "message": "x"} throws "x", and so does status 500 with code 0 and that message. A body that is
// not JSON, such as a proxy's HTML page, throws the invalid-reply message whatever its status.
Json unwrap_envelope(const Reply& reply) {
  Json body;
  try {
    body = parse_json(reply.body);
  } catch (...) {
    rethrow_with_context(std::string(kInvalidReply));
  }
  const Json& code = json_member(body, "code");
  bool success = reply.status >= 200 && reply.status <= 299 && body.is_object() &&
                 is_json_integer(code) && json_equal(code, Json(0));
  if (success)
    return json_member(body, "data");
  const Json& message = json_member(body, "message");
  throw Error(message.is_string() ? message.get<std::string>() : "云服务请求失败");
}

Json post(std::string_view base, std::string_view path, const Json& body,
          const std::optional<std::string>& token) {
  std::string url = std::string(base) + std::string(path);
  return unwrap_envelope(
      post_request(url, to_compact_json(body), token, is_local_cloud_address(base)));
}

} // namespace

Json cloud_request(std::string_view base, std::string_view path, const Json& body,
                   CloudLogin login) {
  std::optional<std::string> token;
  // Runs before anything is sent: without a login this throws and the cloud sees no request.
  if (login == CloudLogin::Needed)
    token = require_cloud_login(std::string(base));
  return post(base, path, body, token);
}

// Skips the login lookup and the token cache. The token goes out as given, so even an empty one
// produces an Authorization header, unlike in cloud_post_unwrapped.
Json cloud_request_with_token(std::string_view base, std::string_view path, const Json& body,
                              const std::string& token) {
  return post(base, path, body, token);
}

CloudReply cloud_post_unwrapped(std::string_view base, std::string_view path, const Json& body,
                                const std::string& token, std::chrono::milliseconds time_limit,
                                std::function<bool()> stop) {
  std::string url = std::string(base) + std::string(path);
  // An empty token stands for a call without a login and leaves the header out.
  std::optional<std::string> bearer;
  if (!token.empty())
    bearer = token;
  Reply reply = post_request(url, to_compact_json(body), bearer, is_local_cloud_address(base),
                             time_limit, std::move(stop));
  return CloudReply{reply.status, std::move(reply.body)};
}

CloudReply cloud_get(std::string_view base, std::string_view path_and_query,
                     const std::string& token, const CloudDownloadLimits& limits,
                     std::stop_token stop) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(base) + std::string(path_and_query);
  request.headers = {"Authorization: Bearer " + token};
  request.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(limits.time_limit);
  request.stall = HttpStallLimit{limits.stall_bytes_per_second, limits.stall, {}};
  // The caller supplies the text for an overlong reply, since the limit depends on what is
  // downloaded.
  request.reply_cap = HttpReplyCap{limits.max_bytes, limits.too_long_message};
  request.allow_loopback_http = true;
  if (is_local_cloud_address(base))
    request.proxy = HttpProxy::Bypass;
  request.stop = [stop] { return stop.stop_requested(); };
  // Not wrapped as in post_request: an HttpError reaches the caller unchanged.
  HttpReply reply = http_request(request);
  return CloudReply{reply.head.status, std::move(reply.body)};
}

} // namespace vantory
