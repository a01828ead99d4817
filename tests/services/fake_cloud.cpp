/*
 * Answers HTTP requests from tables in memory that a test fills and changes while the server runs.
 * One handler takes each request: a scripted reply for the path wins, then downloads, then the
 * JSON actions, which are passed on by path. A login goes from start through confirm to exchange,
 * which makes the token valid for the generation actions; created jobs and their outputs are then
 * found by task id. Server threads and the test share this state under one non-recursive mutex, so
 * code that holds it must not call a member that locks it.
 */
#include "services/fake_cloud.h"

#include "support/sha256.h"
#include "support/uuid.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace vantory::testing {

std::string cloud_success(const Json& data) {
  return Json{{"code", 0}, {"data", data}}.dump();
}

std::string cloud_failure(int code, const std::string& message) {
  return Json{{"code", code}, {"message", message}}.dump();
}

// The default answers are set before the server starts, because from then on its threads may read
// them.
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
      // Held only while the script is copied: the functions called further down lock m_mutex
      // themselves and would deadlock if it were still held.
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
    if (request.method == "GET" && request.path == "/api/generation") {
      download(request, response);
      return;
    }
    body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    std::string reply;
    if (request.path == "/api/desktop") {
      reply = desktop(body);
    } else if (request.path == "/api/generation") {
      reply = generation(body, request.get_header_value("Authorization"));
      // A switched failure comes back as "\x01<status>\x01<body>".
      if (reply.starts_with("\x01")) {
        // For "\x01503\x01{}" `end` is 4, so the status is the three characters from 1, "503", and
        // the body starts at 5. An ordinary reply is a JSON object and starts with "{", so it
        // cannot be mistaken for this form.
        std::size_t end = reply.find('\x01', 1);
        response.status = std::stoi(reply.substr(1, end - 1));
        response.set_content(reply.substr(end + 1), "application/json");
        return;
      }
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
    // The status is left at its default here, so a cloud_failure goes out as HTTP 200 with its
    // code, such as 401, only inside the envelope.
    response.set_content(reply, "application/json");
  };
  // Only POST belongs to the cloud's interface; GET is recorded too, so that a redirect that
  // was followed would show.
  m_http.route("POST", ".*", handler);
  m_http.route("GET", ".*", handler);
  m_http.start();
}

// Handlers use `this`, so the server is stopped before the members go away.
FakeCloud::~FakeCloud() {
  stop();
}

// The flag comes first, because a stalled download loops until it sees it and would otherwise keep
// its server thread busy. The lock is released before the server is stopped, since that loop needs
// it to read the flag.
void FakeCloud::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_http.stop();
}

std::string FakeCloud::base_url() const {
  return m_http.base_url();
}

std::string FakeCloud::desktop(const Json& body) {
  std::lock_guard lock(m_mutex);
  std::string action = body.value("action", "");
  if (action == "start") {
    // A preset id serves one start only; the reset makes the next start draw a fresh UUID again.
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
    // The start sent the challenge, and the exchange must now show the verifier whose SHA-256, in
    // lowercase hex, equals it. This is checked before the confirmation, so a wrong verifier gets
    // 403 even while the login is pending.
    if (hex_lower(sha256_digest(body.value("verifier", ""))) != login->second.challenge)
      return cloud_failure(403, "登录校验失败");
    if (!login->second.confirmed)
      return cloud_success(Json{{"pending", true}});
    // The token becomes valid here, not at the confirmation. The login entry stays, so the same
    // exchange can be repeated with the same result.
    m_valid_tokens.insert(m_token);
    return cloud_success(Json{{"token", m_token}});
  }
  return cloud_failure(400, "unknown action");
}

// The 24 bytes needed are the signature (8), the first chunk's length and type (4 + 4), and the
// width and height (4 + 4), which puts the width at 16 and the height at 20. Only the signature is
// checked.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 24 || png.compare(0, kSignature.size(), kSignature) != 0)
    return {0, 0};
  auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    // The bytes 00 00 02 80 give 640. Without the cast, a byte from 0x80 up could be sign-extended
    // and overwrite the higher bits.
    for (std::size_t i = 0; i < 4; ++i)
      value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

// Collects six bits per character and takes a byte out once eight are there. For "TW", 19 and 22
// make 1238 in 12 bits; shifted right by 4 that is 77, "M", and 4 bits wait for the next
// character. Bits left at the end are dropped, as padding requires.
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

// The order of the checks decides the answer: "models" and "quote" need no token, an unknown token
// gets 401 before any switched failure, and "account" is answered before the failures are looked
// up. The mutex is held throughout, hence find_job and not job.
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
  if (auto failure = m_failures.find(action); failure != m_failures.end())
    return "\x01" + std::to_string(failure->second.status) + "\x01" + failure->second.body;
  if (action == "create") {
    std::string key = body.value("requestKey", "");
    auto known = m_task_of_key.find(key);
    // A repeated request key gets the job as it is now, which may have finished since, and adds no
    // second one.
    if (known != m_task_of_key.end())
      return cloud_success(find_job(known->second));
    const Json& input = body.contains("input") ? body["input"] : Json();
    Json job = Json::object();
    job["id"] = fake_task_id(key);
    job["status"] = "pending";
    if (input.is_object() && input.contains("mediaType"))
      job["mediaType"] = input["mediaType"];
    if (input.is_object() && input.contains("modelId"))
      job["modelId"] = input["modelId"];
    job["createdAt"] = "2026-01-01T00:00:00.000Z";
    job.merge_patch(m_created_extra);
    // Set again because the merged extra may carry an "id" of its own, while the key table and the
    // job table must agree on this one.
    job["id"] = fake_task_id(key);
    m_task_of_key[key] = job["id"].get<std::string>();
    m_jobs.push_back(job);
    return cloud_success(job);
  }
  if (action == "get") {
    std::string id = body.value("id", "");
    Json job = find_job(id);
    if (job.is_null())
      return cloud_failure(404, "任务不存在");
    // Gets are counted only while a finish is set and only for known jobs. With `gets` at 2 the
    // first answer is unchanged and the second is already the finished job. The equality makes the
    // change happen once; a `gets` of 0 never matches, as the count starts at 1.
    if (m_finish && ++m_gets[id] == m_finish->gets) {
      job.merge_patch(m_finish->finished);
      // `job` is a copy, so the finished state must be written back or later gets, lists and
      // lookups would show the old one.
      for (Json& known : m_jobs) {
        if (known.value("id", "") == id)
          known = job;
      }
      for (std::size_t index = 0; index < m_finish->outputs.size(); ++index)
        m_outputs[{id, static_cast<int>(index)}] = m_finish->outputs[index];
    }
    return cloud_success(job);
  }
  if (action == "lookup") {
    auto known = m_task_of_key.find(body.value("requestKey", ""));
    if (known == m_task_of_key.end())
      return cloud_failure(404, "任务不存在");
    return cloud_success(find_job(known->second));
  }
  if (action == "list")
    return cloud_success(m_list_reply ? *m_list_reply : Json(m_jobs));
  if (action == "reference") {
    std::string png = decode_base64_text(body.value("png", ""));
    // Recorded before the reply is chosen, so a preset reply still leaves the picture behind, and
    // the first reference is numbered 1.
    m_reference_pngs.push_back(png);
    if (m_reference_reply)
      return cloud_success(*m_reference_reply);
    auto [width, height] = png_size(png);
    return cloud_success(Json{{"id", "ref-" + std::to_string(m_reference_pngs.size())},
                              {"width", width},
                              {"height", height}});
  }
  if (action == "disconnect") {
    // Later actions with this token get 401 until it is accepted or issued again; its own account
    // entry is kept.
    m_valid_tokens.erase(token);
    return cloud_success(nullptr);
  }
  return cloud_failure(400, "unknown action");
}

// Touches no member and so takes no lock. An event without an "event_id" adds null to the list,
// which keeps one entry per event.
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
  // An unknown id throws, so a test that confirms the wrong login stops here instead of polling a
  // pending one.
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

// The same seed gives the same id, so a test can work out a job's id from its request key before
// creating it.
std::string fake_task_id(const std::string& seed) {
  return "gen-" + sha256_hex(seed).substr(0, 40);
}

Json FakeCloud::find_job(const std::string& id) const {
  for (const Json& job : m_jobs) {
    if (job.value("id", "") == id)
      return job;
  }
  return nullptr;
}

void FakeCloud::download(const httplib::Request& request, httplib::Response& response) {
  std::string id = request.get_param_value("id");
  int index = std::atoi(request.get_param_value("index").c_str());
  std::string body;
  std::optional<std::size_t> stall_after;
  {
    // Covers the lookups only. The bytes are copied out, so sending them does not hold up other
    // requests.
    std::lock_guard lock(m_mutex);
    // Counts refused downloads as well, but not those a script has answered.
    ++m_downloads;
    std::string token = request.get_header_value("Authorization");
    token = token.starts_with("Bearer ") ? token.substr(7) : "";
    auto output = m_outputs.find({id, index});
    if (!m_valid_tokens.contains(token) || output == m_outputs.end()) {
      response.status = !m_valid_tokens.contains(token) ? 401 : 404;
      response.set_content("no such output", "text/plain");
      return;
    }
    body = output->second;
    if (auto stall = m_stalls.find({id, index}); stall != m_stalls.end())
      stall_after = stall->second;
  }
  if (!stall_after) {
    response.set_content(body, "application/octet-stream");
    return;
  }
  // A limit beyond the end sends the whole body: 1000 on 300 bytes becomes 300.
  std::size_t after = std::min(*stall_after, body.size());
  // The full size is announced, so the client goes on waiting for the rest. The provider is called
  // again with the offset reached: at 0 it sends the first `after` bytes, and at `after` it waits.
  // Returning false breaks the transfer off.
  response.set_content_provider(
      body.size(), "application/octet-stream",
      [this, body, after](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < after)
          return sink.write(body.data() + offset, after - offset);
        // Nothing more until the server stops, as a connection that hangs.
        for (;;) {
          {
            // Locked anew on each round and released before the sleep, so that stop() can set the
            // flag.
            std::lock_guard lock(m_mutex);
            if (m_stopping)
              return false;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
}

void FakeCloud::put_job(Json job) {
  std::lock_guard lock(m_mutex);
  for (Json& known : m_jobs) {
    if (known.value("id", "") == job.value("id", "")) {
      known = std::move(job);
      return;
    }
  }
  m_jobs.push_back(std::move(job));
}

// The id is read before the job is moved away, and put_job runs before the lock because it takes
// the same mutex. Between the two steps "get" may already know the job while "lookup" does not.
void FakeCloud::remember_request(const std::string& request_key, Json job) {
  std::string id = job.value("id", "");
  put_job(std::move(job));
  std::lock_guard lock(m_mutex);
  m_task_of_key[request_key] = id;
}

Json FakeCloud::job(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  return find_job(id);
}

void FakeCloud::set_created_job(Json extra) {
  std::lock_guard lock(m_mutex);
  m_created_extra = std::move(extra);
}

void FakeCloud::finish_after_gets(std::size_t gets, Json finished,
                                  std::vector<std::string> outputs) {
  std::lock_guard lock(m_mutex);
  m_finish = Finish{gets, std::move(finished), std::move(outputs)};
}

void FakeCloud::set_list_reply(std::optional<Json> reply) {
  std::lock_guard lock(m_mutex);
  m_list_reply = std::move(reply);
}

void FakeCloud::put_output(const std::string& id, int index, std::string bytes) {
  std::lock_guard lock(m_mutex);
  m_outputs[{id, index}] = std::move(bytes);
}

// Has no effect until the output exists, since a missing one is answered 404 first.
void FakeCloud::stall_output(const std::string& id, int index, std::size_t after_bytes) {
  std::lock_guard lock(m_mutex);
  m_stalls[{id, index}] = after_bytes;
}

void FakeCloud::fail_action(const std::string& action, ScriptedReply reply) {
  std::lock_guard lock(m_mutex);
  m_failures[action] = std::move(reply);
}

void FakeCloud::clear_failure(const std::string& action) {
  std::lock_guard lock(m_mutex);
  m_failures.erase(action);
}

std::size_t FakeCloud::download_count() const {
  std::lock_guard lock(m_mutex);
  return m_downloads;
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
    // Downloads share the path with a query and no JSON body.
    Json body = Json::parse(call.body, nullptr, false);
    if (body.is_object() && body.value("action", "") == action)
      matching.push_back(std::move(call));
  }
  return matching;
}

// Reads the server's own record, not a member under m_mutex, so requests answered by a script are
// not treated apart from others.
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
