// A stand-in for the maker's cloud on 127.0.0.1: the {code, message, data} envelope on
// "/api/desktop" (login start and exchange, pending until the test confirms the request as a
// user would in the browser), "/api/generation", "/api/agent/models" (a list the test sets) and
// "/api/analytics" (a collector that accepts every event it is sent). On "/api/generation" the
// actions "models" and "quote" answer without a login; "account", "disconnect", "reference",
// "create" (one job per request key), "get", "list", "lookup" and the download GET "?id=&index="
// want a bearer token it issued or was told to accept, each token with an account of its own. Any
// action can be switched to fail. A path can be given a scripted reply instead (any status, body or
// redirect). Every request is recorded, with its body and Authorization header. Its handlers run on
// the server's own threads; every member may be called from any thread.
#pragma once

#include "common/fake_http_server.h"
#include "support/json.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
  // Accepts `token` and answers "account" for it with `account` instead of the common one.
  void set_account_for(const std::string& token, Json account);

  // The data of the "models" action, whatever media type was asked for.
  void set_generation_models(Json models);
  // The data of the "quote" action, whatever the input.
  void set_quote(Json quote);
  // The data of the "reference" action; without it each reference is answered
  // {"id": "ref-<n>", "width", "height"}, n counting from 1 and the size read from the PNG.
  void set_reference_reply(Json reply);
  // The pictures the "reference" action received, decoded from their Base64.
  std::vector<std::string> reference_pngs() const;

  // Puts `job` (with its "id") into the job table, replacing a job of that id; "get" answers it
  // and "list" lists the table in the order jobs were first put.
  void put_job(Json job);
  // The job of task `id` in the table, or null.
  Json job(const std::string& id) const;
  // `put_job`, and "lookup" and "create" of `request_key` answer that job from now on, as when
  // the cloud created it but its reply was lost.
  void remember_request(const std::string& request_key, Json job);
  // What a "create" of a new request key makes: {"id": a new task id, "status": "pending",
  // "mediaType", "modelId", "createdAt"} from the input, with `extra` merged over it.
  void set_created_job(Json extra);
  // From now on a job asked for by `gets` "get" requests becomes `finished` merged over it, and
  // its outputs (index by index) the bytes of `outputs`, as a job the cloud completes meanwhile.
  void finish_after_gets(std::size_t gets, Json finished, std::vector<std::string> outputs);
  // The data of "list" instead of the table (any value).
  void set_list_reply(std::optional<Json> reply);
  // The bytes that GET "?id=<id>&index=<index>" answers; other outputs answer 404.
  void put_output(const std::string& id, int index, std::string bytes);
  // After this many bytes the download of that output stops sending until the server stops.
  void stall_output(const std::string& id, int index, std::size_t after_bytes);
  // Answers every later request of `action` with `reply` instead, until `clear_failure`.
  void fail_action(const std::string& action, ScriptedReply reply);
  void clear_failure(const std::string& action);
  // How many downloads were asked for.
  std::size_t download_count() const;

  std::vector<CloudCall> calls() const;
  std::vector<CloudCall> calls_to(const std::string& path) const;
  // The "action" members of the recorded requests of `path`, in order.
  std::vector<std::string> actions(const std::string& path) const;
  // The recorded requests of "/api/generation" whose "action" is `action`.
  std::vector<CloudCall> generation_calls(const std::string& action) const;

private:
  struct LoginRequest {
    std::string challenge;
    bool confirmed = false;
  };

  std::string desktop(const Json& body);
  std::string generation(const Json& body, const std::string& authorization);
  void download(const httplib::Request& request, httplib::Response& response);
  // The job of task `id` in the table, or null; `m_mutex` held.
  Json find_job(const std::string& id) const;
  // Accepts every event of a batch.
  std::string analytics(const Json& body);

  FakeHttpServer m_http;
  mutable std::mutex m_mutex; // guards every member below
  std::map<std::string, ScriptedReply> m_scripts;
  std::map<std::string, LoginRequest> m_logins;
  std::optional<std::string> m_next_request_id;
  std::string m_token = "fake-cloud-token";
  std::set<std::string> m_valid_tokens;
  std::map<std::string, Json> m_accounts;
  Json m_models;
  Json m_account;
  Json m_generation_models;
  Json m_quote;
  std::optional<Json> m_reference_reply;
  std::vector<std::string> m_reference_pngs;
  std::vector<Json> m_jobs;
  std::map<std::string, std::string> m_task_of_key;
  Json m_created_extra = Json::object();
  std::optional<Json> m_list_reply;
  std::map<std::pair<std::string, int>, std::string> m_outputs;
  std::map<std::pair<std::string, int>, std::size_t> m_stalls;
  std::map<std::string, ScriptedReply> m_failures;
  struct Finish {
    std::size_t gets = 0;
    Json finished;
    std::vector<std::string> outputs;
  };
  std::optional<Finish> m_finish;
  std::map<std::string, std::size_t> m_gets;
  std::size_t m_downloads = 0;
  bool m_stopping = false;
};

// A task id of the cloud's form: "gen-" and 40 hexadecimal digits, from `seed`.
std::string fake_task_id(const std::string& seed);

// The width and height of a PNG from its header; {0, 0} for bytes that are no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png);
// Standard Base64 with padding decoded; characters outside the alphabet are skipped.
std::string decode_base64_text(const std::string& text);

// The envelope of a success: {"code": 0, "data": data}.
std::string cloud_success(const Json& data);
// The envelope of a failure: {"code": code, "message": message}.
std::string cloud_failure(int code, const std::string& message);

} // namespace vantory::testing
