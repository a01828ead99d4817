/*
 * Runs an HTTP server that plays back scripted replies and records the chat requests it gets. The
 * constructor registers two routes and starts the server; from then on its handlers and the test's
 * threads share the call log, the reply queue and the flags under one mutex. The static builders
 * only assemble `ChatReply` values, which reach a client once `push_reply` has queued them. A held
 * stream waits on the condition variable that `release_held` and `stop` signal.
 */
#include "builtin_agent/fake_chat_server.h"

#include <httplib.h>

#include <stdexcept>

namespace vantory::testing {

FakeChatServer::FakeChatServer() {
  m_models = Json::parse(R"({"enabled":true,"model":"m1","priceVersion":"p1",
                             "models":[{"id":"m1","name":"Model One"}]})");
  m_http.route(
      "POST", "/api/agent/models", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(m_mutex);
        response.set_content(Json{{"code", 0}, {"data", m_models}}.dump(), "application/json");
      });
  m_http.route("POST", "/api/agent/v1/chat/completions",
               [this](const httplib::Request& request, httplib::Response& response) {
                 ChatReply reply;
                 {
                   // Recording the call and taking its reply happen under one lock, so concurrent
                   // requests get the queued replies in the order in which they are logged. A body
                   // that does not parse raises no exception here, so the call is still logged.
                   std::lock_guard lock(m_mutex);
                   m_calls.push_back(
                       {request.get_header_value("Authorization"),
                        request.get_header_value("Accept"),
                        request.get_header_value("Content-Type"), request.body,
                        Json::parse(request.body, nullptr, /*allow_exceptions=*/false)});
                   if (m_replies.empty()) {
                     reply = text_stream({"好的"});
                   } else {
                     reply = std::move(m_replies.front());
                     m_replies.pop_front();
                   }
                 }
                 response.status = reply.status;
                 // A held reply without events must take the streaming path too, or it would be
                 // answered at once with an empty body.
                 if (reply.events.empty() && !reply.hold) {
                   response.set_content(reply.body, reply.content_type);
                   return;
                 }
                 // The provider runs after this handler has returned, so the reply moves into
                 // shared ownership that the lambda keeps alive.
                 auto shared = std::make_shared<ChatReply>(std::move(reply));
                 response.set_chunked_content_provider(
                     shared->content_type, [this, shared](std::size_t, httplib::DataSink& sink) {
                       for (const std::string& event : shared->events) {
                         std::string frame = "data: " + event + "\n\n";
                         if (!sink.write(frame.data(), frame.size()))
                           return false;
                       }
                       if (shared->hold) {
                         std::unique_lock lock(m_mutex);
                         m_holding = true;
                         m_changed.notify_all();
                         // A client that hangs up does not signal the condition variable, so the
                         // wait wakes every 50 ms to check the sink. Waiting releases the mutex,
                         // which lets `release_held`, `stop` and `holding` get in.
                         while (!m_released && !m_stopped && sink.is_writable())
                           m_changed.wait_for(lock, std::chrono::milliseconds(50));
                         m_holding = false;
                       }
                       // Ends the chunked body; without it the provider would be called again and
                       // send the events twice.
                       sink.done();
                       return true;
                     });
               });
  // Started last, when both routes and the default model list are in place.
  m_http.start();
}

FakeChatServer::~FakeChatServer() {
  // `m_http` is declared first and so destroyed last, after the mutex and queue its handlers use;
  // the server has to stop before that.
  stop();
}

void FakeChatServer::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped)
      return;
    m_stopped = true;
    m_changed.notify_all();
  }
  // Called without the lock, because a held stream needs the mutex to wake up, see `m_stopped` and
  // finish. A second call to `stop` returns above and does not get here.
  m_http.stop();
}

std::string FakeChatServer::base_url() const {
  return m_http.base_url();
}

std::string FakeChatServer::endpoint() const {
  return base_url() + "/api/agent/v1";
}

void FakeChatServer::push_reply(ChatReply reply) {
  std::lock_guard lock(m_mutex);
  m_replies.push_back(std::move(reply));
}

void FakeChatServer::set_models(Json models) {
  std::lock_guard lock(m_mutex);
  m_models = std::move(models);
}

void FakeChatServer::release_held() {
  std::lock_guard lock(m_mutex);
  // The flag is not reset, so held replies served later end right after their events.
  m_released = true;
  m_changed.notify_all();
}

std::vector<ChatCall> FakeChatServer::calls() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy, which the caller can read while handlers go on appending.
  return m_calls;
}

std::size_t FakeChatServer::call_count() const {
  std::lock_guard lock(m_mutex);
  return m_calls.size();
}

bool FakeChatServer::holding() const {
  std::lock_guard lock(m_mutex);
  return m_holding;
}

std::string FakeChatServer::chunk(const Json& delta, const Json& finish_reason) {
  Json choice = Json::object();
  choice["index"] = 0;
  choice["delta"] = delta;
  choice["finish_reason"] = finish_reason;
  return Json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion.chunk"},
              {"model", "m1"},
              {"choices", Json::array({choice})}}
      .dump();
}

// The pieces {"a", "b"} give five events: the role with empty content, "a", "b", an empty delta
// with finish reason "stop", and "[DONE]".
ChatReply FakeChatServer::text_stream(const std::vector<std::string>& pieces) {
  ChatReply reply;
  reply.events.push_back(chunk(Json{{"role", "assistant"}, {"content", ""}}));
  for (const std::string& piece : pieces)
    reply.events.push_back(chunk(Json{{"content", piece}}));
  reply.events.push_back(chunk(Json::object(), "stop"));
  reply.events.push_back("[DONE]");
  return reply;
}

ChatReply FakeChatServer::tool_call_stream(const std::string& call_id, const std::string& name,
                                           const Json& arguments) {
  return tool_calls_stream({{call_id, name, arguments}});
}

// Each call takes three chunks: one with id, name and empty arguments, then two argument fragments
// tied to it only by `index`. Two calls thus make 2 * 3 + 2 = 8 events.
ChatReply FakeChatServer::tool_calls_stream(const std::vector<ToolCall>& calls) {
  ChatReply reply;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const ToolCall& call = calls[index];
    Json opening = Json::object();
    if (index == 0)
      opening["role"] = "assistant";
    opening["tool_calls"] =
        Json::array({Json{{"index", index},
                          {"id", call.id},
                          {"type", "function"},
                          {"function", {{"name", call.name}, {"arguments", ""}}}}});
    reply.events.push_back(chunk(opening));
    const std::string text = call.arguments.dump();
    // The arguments {"a":1} are 7 bytes long, so half is 3 and the fragments are {"a and ":1}.
    // Neither parses alone, so a reader has to join them first.
    const std::size_t half = text.size() / 2;
    for (const std::string& piece : {text.substr(0, half), text.substr(half)})
      reply.events.push_back(chunk(
          Json{{"tool_calls",
                Json::array({Json{{"index", index}, {"function", {{"arguments", piece}}}}})}}));
  }
  reply.events.push_back(chunk(Json::object(), "tool_calls"));
  reply.events.push_back("[DONE]");
  return reply;
}

ChatReply FakeChatServer::completion(const Json& message) {
  ChatReply reply;
  // Replaces the event-stream default; with no events the handler sends `body` whole.
  reply.content_type = "application/json";
  Json choice = Json::object();
  choice["index"] = 0;
  choice["message"] = message;
  choice["finish_reason"] = "stop";
  reply.body =
      Json{{"id", "chatcmpl-fake"},
           {"object", "chat.completion"},
           {"created", 1},
           {"model", "m1"},
           {"choices", Json::array({choice})},
           {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}}
          .dump();
  return reply;
}

} // namespace vantory::testing
