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
  m_generation_models =
      Json::parse(R"({"enabled":true,"models":[{"id":"flux-dev","name":"Flux"}]})");
  m_quote = Json{{"costUnits", 30}, {"costCredits", 3}, {"priceVersion", "pv-1"}};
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

std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 24 || png.compare(0, kSignature.size(), kSignature) != 0)
    return {0, 0};
  auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

std::string decode_base64_text(const std::string& text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos)
      continue;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

std::string FakeCloud::generation(const Json& body, const std::string& authorization) {
  std::lock_guard lock(m_mutex);
  std::string action = body.value("action", "");
  if (action == "models")
    return cloud_success(m_generation_models);
  if (action == "quote")
    return cloud_success(m_quote);
  std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : "";
  if (!m_valid_tokens.contains(token))
    return cloud_failure(401, "登录已失效，请重新登录");
  if (action == "account") {
    auto own = m_accounts.find(token);
    return cloud_success(own != m_accounts.end() ? own->second : m_account);
  }
  if (action == "reference") {
    std::string png = decode_base64_text(body.value("png", ""));
    m_reference_pngs.push_back(png);
    if (m_reference_reply)
      return cloud_success(*m_reference_reply);
    auto [width, height] = png_size(png);
    return cloud_success(Json{{"id", "ref-" + std::to_string(m_reference_pngs.size())},
                              {"width", width},
                              {"height", height}});
  }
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

void FakeCloud::set_account_for(const std::string& token, Json account) {
  std::lock_guard lock(m_mutex);
  m_valid_tokens.insert(token);
  m_accounts[token] = std::move(account);
}

void FakeCloud::set_generation_models(Json models) {
  std::lock_guard lock(m_mutex);
  m_generation_models = std::move(models);
}

void FakeCloud::set_quote(Json quote) {
  std::lock_guard lock(m_mutex);
  m_quote = std::move(quote);
}

void FakeCloud::set_reference_reply(Json reply) {
  std::lock_guard lock(m_mutex);
  m_reference_reply = std::move(reply);
}

std::vector<std::string> FakeCloud::reference_pngs() const {
  std::lock_guard lock(m_mutex);
  return m_reference_pngs;
}

std::vector<CloudCall> FakeCloud::generation_calls(const std::string& action) const {
  std::vector<CloudCall> matching;
  for (CloudCall& call : calls_to("/api/generation")) {
    if (Json::parse(call.body, nullptr, false).value("action", "") == action)
      matching.push_back(std::move(call));
  }
  return matching;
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
