// A stand-in for the maker's cloud on 127.0.0.1: the {code, message, data} envelope on
// "/api/desktop" (login start and exchange, pending until the test confirms the request as a
// user would in the browser), "/api/generation" (account and disconnect with a bearer token it
// issued), "/api/agent/models" (a list the test sets) and "/api/analytics" (a collector that
// accepts every event it is sent). A path can be given a scripted reply
// instead (any status, body or redirect). Every request is recorded. Its handlers run on the
// server's own threads; every member may be called from any thread.
#pragma once

#include "common/fake_http_server.h"
#include "support/json.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantory::testing {

struct CloudCall {
  std::string method;
  std::string path;
  std::string content_type;
  // The "Authorization" header, or "" when there was none.
  std::string authorization;
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::string body{};
  // When not empty, sent as the "Location" header.
  std::string location{};
};

class FakeCloud {
public:
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  // Stops answering: later requests find no server.
  void stop();

  // Answers every later request of `path` with `reply`.
  void script(const std::string& path, ScriptedReply reply);
  // The "requestId" the next login start answers (a fresh UUID otherwise).
  void set_next_request_id(std::string request_id);
  // The token confirmed logins are given.
  void set_token(std::string token);
  // Lets the login request go on to its token, as the user's confirmation on the website does.
  void confirm(const std::string& request_id);
  // The data of "/api/agent/models".
  void set_models(Json models);
  // The account data, answered for a valid token.
  void set_account(Json account);
  // Tokens that "/api/generation" accepts besides the ones it issued.
  void accept_token(const std::string& token);

  std::vector<CloudCall> calls() const;
  std::vector<CloudCall> calls_to(const std::string& path) const;
  // The "action" members of the recorded requests of `path`, in order.
  std::vector<std::string> actions(const std::string& path) const;

private:
  struct LoginRequest {
    std::string challenge;
    bool confirmed = false;
  };

  std::string desktop(const Json& body);
  std::string generation(const Json& body, const std::string& authorization);
  // Accepts every event of a batch.
  std::string analytics(const Json& body);

  FakeHttpServer m_http;
  mutable std::mutex m_mutex; // guards every member below
  std::map<std::string, ScriptedReply> m_scripts;
  std::map<std::string, LoginRequest> m_logins;
  std::optional<std::string> m_next_request_id;
  std::string m_token = "fake-cloud-token";
  std::set<std::string> m_valid_tokens;
  Json m_models;
  Json m_account;
};

// The envelope of a success: {"code": 0, "data": data}.
std::string cloud_success(const Json& data);
// The envelope of a failure: {"code": code, "message": message}.
std::string cloud_failure(int code, const std::string& message);

} // namespace vantory::testing
