#include "services/cloud.h"

#include "platform/curl_easy.h"
#include "support/error.h"

#include <memory>

namespace vantory {

namespace {

constexpr std::string_view kConnectFailed = "无法连接 Vantory 云服务";
constexpr std::string_view kInvalidReply = "云服务响应无效";

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

void append_header(HeaderList& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer)
    throw Error(std::string(kConnectFailed), std::make_exception_ptr(Error("out of memory")));
  (void)list.release();
  list.reset(longer);
}

struct Reply {
  long status = 0;
  std::string body;
  bool too_long = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reply = static_cast<Reply*>(target);
  std::size_t length = size * count;
  if (reply->body.size() + length > kMaxCloudReplyBytes) {
    reply->too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  reply->body.append(data, length);
  return length;
}

// The HTTP client of cloud calls, one per request: 90 seconds for the whole exchange, redirects
// never followed, http and https only. Nothing verbose is ever switched on, since the request
// carries the login token in its headers.
class CloudHttpClient {
public:
  CloudHttpClient() : m_curl(make_handle()) {}

  Reply post(const std::string& url, const std::string& payload,
             const std::optional<std::string>& token, bool local) {
    CURL* handle = m_curl.get();
    HeaderList headers;
    append_header(headers, "Content-Type: application/json");
    append_header(headers, "Accept: application/json");
    if (token)
      append_header(headers, "Authorization: Bearer " + *token);
    Reply reply;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    // A proxy from the environment must never stand between us and a server on this machine.
    if (local)
      curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    CURLcode code = curl_easy_perform(handle);
    if (reply.too_long)
      throw Error(std::string(kInvalidReply),
                  std::make_exception_ptr(Error("the reply is longer than 16 MiB")));
    if (code != CURLE_OK)
      throw Error(
          std::string(kConnectFailed),
          std::make_exception_ptr(Error(error_text[0] ? error_text : curl_easy_strerror(code))));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
  }

private:
  static CurlEasy make_handle() {
    initialise_curl_once();
    CurlEasy curl(curl_easy_init());
    if (!curl)
      throw Error(std::string(kConnectFailed),
                  std::make_exception_ptr(Error("the HTTP client could not be created")));
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kCloudRequestTimeout).count()));
    // Signals would reach whichever thread runs the request.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    return curl;
  }

  CurlEasy m_curl;
};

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

Json post(CloudHttpClient& client, std::string_view base, std::string_view path, const Json& body,
          const std::optional<std::string>& token) {
  std::string url = std::string(base) + std::string(path);
  return unwrap_envelope(
      client.post(url, to_compact_json(body), token, is_local_cloud_address(base)));
}

} // namespace

Json cloud_request(std::string_view base, std::string_view path, const Json& body,
                   CloudLogin login) {
  CloudHttpClient client;
  std::optional<std::string> token;
  if (login == CloudLogin::Needed)
    token = require_cloud_login(std::string(base));
  return post(client, base, path, body, token);
}

Json cloud_request_with_token(std::string_view base, std::string_view path, const Json& body,
                              const std::string& token) {
  CloudHttpClient client;
  return post(client, base, path, body, token);
}

CloudReply cloud_post_unwrapped(std::string_view base, std::string_view path, const Json& body,
                                const std::string& token) {
  CloudHttpClient client;
  std::string url = std::string(base) + std::string(path);
  Reply reply = client.post(url, to_compact_json(body), token, is_local_cloud_address(base));
  return CloudReply{reply.status, std::move(reply.body)};
}

} // namespace vantory
