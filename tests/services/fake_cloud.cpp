#include "services/fake_cloud.h"

#include "support/sha256.h"
#include "support/uuid.h"

#include <httplib.h>

#include <stdexcept>

namespace vantory::testing {

std::string cloud_success(const Json& data) {
  return Json{{"code", 0}, {"data", data}}.dump();
}

std::string cloud_failure(int code, const std::string& message) {
  return Json{{"code", code}, {"message", message}}.dump();
}

FakeCloud::FakeCloud() {
  m_models = Json::parse(R"({"enabled":true,"model":"m1","priceVersion":"p1",
                             "models":[{"id":"m1","name":"Model One"}]})");
  m_account =
      Json{{"id", "acct-7"}, {"name", "Lin"}, {"email", "lin@example.com"}, {"balance", 1234.5}};
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    std::optional<ScriptedReply> scripted;
    Json body;
    {
      std::lock_guard lock(m_mutex);
      if (auto found = m_scripts.find(request.path); found != m_scripts.end())
        scripted = found->second;
    }
    if (scripted) {
      response.status = scripted->status;
      if (!scripted->location.empty())
        response.set_header("Location", scripted->location);
      response.set_content(scripted->body, "application/json");
      return;
    }
    body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    std::string reply;
    if (request.path == "/api/desktop") {
      reply = desktop(body);
    } else if (request.path == "/api/generation") {
      reply = generation(body, request.get_header_value("Authorization"));
    } else if (request.path == "/api/analytics") {
      reply = analytics(body);
    } else if (request.path == "/api/agent/models") {
      std::lock_guard lock(m_mutex);
      reply = cloud_success(m_models);
    } else {
      response.status = 404;
      response.set_content("no such path", "text/plain");
      return;
    }
    response.set_content(reply, "application/json");
  };
  // Only POST belongs to the cloud's interface; GET is recorded too, so that a redirect that
  // was followed would show.
  m_http.route("POST", ".*", handler);
  m_http.route("GET", ".*", handler);
  m_http.start();
}

FakeCloud::~FakeCloud() {
  stop();
}

void FakeCloud::stop() {
  m_http.stop();
}

std::string FakeCloud::base_url() const {
  return m_http.base_url();
}

std::string FakeCloud::desktop(const Json& body) {
  std::lock_guard lock(m_mutex);
  std::string action = body.value("action", "");
  if (action == "start") {
    std::string request_id = m_next_request_id.value_or(new_uuid());
    m_next_request_id.reset();
    m_logins[request_id] = {body.value("challenge", ""), false};
    return cloud_success(Json{{"requestId", request_id},
                              {"code", "K7Q2-9XJM"},
                              {"expiresAt", "2099-01-01T00:00:00.000Z"}});
  }
  if (action == "exchange") {
    auto login = m_logins.find(body.value("requestId", ""));
    if (login == m_logins.end())
      return cloud_failure(404, "登录请求不存在或已过期");
    if (hex_lower(sha256_digest(body.value("verifier", ""))) != login->second.challenge)
      return cloud_failure(403, "登录校验失败");
    if (!login->second.confirmed)
      return cloud_success(Json{{"pending", true}});
    m_valid_tokens.insert(m_token);
    return cloud_success(Json{{"token", m_token}});
  }
  return cloud_failure(400, "unknown action");
}

std::string FakeCloud::generation(const Json& body, const std::string& authorization) {
  std::lock_guard lock(m_mutex);
  std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : "";
  if (!m_valid_tokens.contains(token))
    return cloud_failure(401, "登录已失效，请重新登录");
  std::string action = body.value("action", "");
  if (action == "account")
    return cloud_success(m_account);
  if (action == "disconnect") {
    m_valid_tokens.erase(token);
    return cloud_success(nullptr);
  }
  return cloud_failure(400, "unknown action");
}

std::string FakeCloud::analytics(const Json& body) {
  Json accepted = Json::array();
  for (const Json& event : body.value("events", Json::array()))
    accepted.push_back(event.value("event_id", Json()));
  return cloud_success(Json{{"accepted", accepted}});
}

void FakeCloud::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(m_mutex);
  m_scripts[path] = std::move(reply);
}

void FakeCloud::set_next_request_id(std::string request_id) {
  std::lock_guard lock(m_mutex);
  m_next_request_id = std::move(request_id);
}

void FakeCloud::set_token(std::string token) {
  std::lock_guard lock(m_mutex);
  m_token = std::move(token);
}

void FakeCloud::confirm(const std::string& request_id) {
  std::lock_guard lock(m_mutex);
  auto login = m_logins.find(request_id);
  if (login == m_logins.end())
    throw std::runtime_error("no login request " + request_id);
  login->second.confirmed = true;
}

void FakeCloud::set_models(Json models) {
  std::lock_guard lock(m_mutex);
  m_models = std::move(models);
}

void FakeCloud::set_account(Json account) {
  std::lock_guard lock(m_mutex);
  m_account = std::move(account);
}

void FakeCloud::accept_token(const std::string& token) {
  std::lock_guard lock(m_mutex);
  m_valid_tokens.insert(token);
}

std::vector<CloudCall> FakeCloud::calls() const {
  std::vector<CloudCall> calls;
  for (RecordedRequest& request : m_http.requests())
    calls.push_back({request.method, request.path, request.header("Content-Type"),
                     request.header("Authorization"), std::move(request.body)});
  return calls;
}

std::vector<CloudCall> FakeCloud::calls_to(const std::string& path) const {
  std::vector<CloudCall> matching;
  for (CloudCall& call : calls()) {
    if (call.path == path)
      matching.push_back(std::move(call));
  }
  return matching;
}

std::vector<std::string> FakeCloud::actions(const std::string& path) const {
  std::vector<std::string> names;
  for (const CloudCall& call : calls_to(path))
    names.push_back(Json::parse(call.body, nullptr, false).value("action", "<none>"));
  return names;
}

} // namespace vantory::testing
