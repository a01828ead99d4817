// A stand-in for the hosted model service on 127.0.0.1, at the addresses the built-in agent
// reaches through the cloud base address: "/api/agent/models" answers the model list (the cloud
// envelope) and "/api/agent/v1/chat/completions" answers each request with the next scripted
// reply: server-sent events (text pieces, tool calls, errors, a stream held open or cut short)
// or a whole JSON body. Every chat request is recorded with its headers and parsed body. Its
// handlers run on the server's own threads; every member may be called from any thread.
#pragma once

#include "common/fake_http_server.h"
#include "support/json.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantory::testing {

struct ChatCall {
  std::string authorization;
  std::string accept;
  std::string content_type;
  // The body as sent, and parsed (null when it was not JSON).
  std::string raw_body;
  Json body;
};

struct ChatReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  // Sent as one "data: <event>\n\n" each, in order; include "[DONE]" to end the stream properly.
  std::vector<std::string> events{};
  // Sent as the whole body when there are no events.
  std::string body{};
  // After the events, keep the connection open until `release_held` or the server stops.
  bool hold = false;
};

class FakeChatServer {
public:
  FakeChatServer();
  ~FakeChatServer();
  FakeChatServer(const FakeChatServer&) = delete;
  FakeChatServer& operator=(const FakeChatServer&) = delete;

  // "http://127.0.0.1:<port>": the cloud base address.
  std::string base_url() const;
  // The chat-completions endpoint's base, base_url() + "/api/agent/v1".
  std::string endpoint() const;
  void stop();

  // Queues the reply of the next chat request not yet answered. Without a queued reply the
  // server answers a stream with the text "好的".
  void push_reply(ChatReply reply);
  // The data of "/api/agent/models" (by default model "m1", price version "p1").
  void set_models(Json models);
  // Lets held streams end.
  void release_held();

  std::vector<ChatCall> calls() const;
  std::size_t call_count() const;
  // True once a held stream has sent its events and is waiting.
  bool holding() const;

  // A stream of text pieces then "[DONE]".
  static ChatReply text_stream(const std::vector<std::string>& pieces);
  // A stream calling one tool, its arguments sent in two fragments, then "[DONE]".
  static ChatReply tool_call_stream(const std::string& call_id, const std::string& name,
                                    const Json& arguments);
  // The same with several calls in one step, one after another.
  struct ToolCall {
    std::string id;
    std::string name;
    Json arguments;
  };
  static ChatReply tool_calls_stream(const std::vector<ToolCall>& calls);
  // One chunk of the stream form holding `delta`.
  static std::string chunk(const Json& delta, const Json& finish_reason = nullptr);
  // A whole chat completion whose message is `message`.
  static ChatReply completion(const Json& message);

private:
  FakeHttpServer m_http;
  mutable std::mutex m_mutex; // guards every member below
  std::condition_variable m_changed;
  std::vector<ChatCall> m_calls;
  std::deque<ChatReply> m_replies;
  Json m_models;
  bool m_released = false;
  bool m_holding = false;
  bool m_stopped = false;
};

} // namespace vantory::testing
