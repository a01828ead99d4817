#include "services/fake_cloud.h"

#include "common/test_support.h"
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

FakeCloud::FakeCloud() : m_server(std::make_unique<httplib::Server>()) {
  m_models = Json::parse(R"({"enabled":true,"model":"m1","priceVersion":"p1",
                             "models":[{"id":"m1","name":"Model One"}]})");
  m_account =
      Json{{"id", "acct-7"}, {"name", "Lin"}, {"email", "lin@example.com"}, {"balance", 1234.5}};
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    std::optional<ScriptedReply> scripted;
    Json body;
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back({request.method, request.path, request.get_header_value("Content-Type"),
                         request.get_header_value("Authorization"), request.body});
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
  m_server->Post(".*", handler);
  m_server->Get(".*", handler);
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0)
    throw std::runtime_error("the fake cloud cannot bind");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  if (!wait_until([this] { return m_server->is_running(); }, std::chrono::seconds(30)))
    throw std::runtime_error("the fake cloud does not start");
}

FakeCloud::~FakeCloud() {
  stop();
}

void FakeCloud::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped)
      return;
    m_stopped = true;
  }
  m_server->stop();
  m_thread.join();
}

std::string FakeCloud::base_url() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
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
  std::lock_guard lock(m_mutex);
  return m_calls;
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
