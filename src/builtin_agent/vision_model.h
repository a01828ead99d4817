// The built-in agent's one model object: every call is shaped (builtin_agent/vision_request.h)
// and posted to the hosted chat-completions endpoint, either waiting for the whole answer or as
// a stream of answer items read from server-sent events. Neither call sends a request twice.
//
// Threads: a `VisionModel` is shared read-only; calls may run on any threads at once. A
// `VisionStream` belongs to one thread at a time and may outlive the model it came from.
#pragma once

#include "builtin_agent/chat_client.h"
#include "builtin_agent/model_request.h"
#include "support/json.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantory {

struct ModelFormatOptions {
  bool strict_tool_schemas = false;
  bool cache_system_prompt = false;
};

struct VisionModel {
  std::string model;
  std::shared_ptr<const ChatClient> client;
  ModelFormatOptions format_options{};
};

struct ModelToolCall {
  std::string id;
  std::string name;
  // The arguments as the JSON text the model wrote.
  std::string arguments;
};

// The whole answer of `vision_completion`: the first choice's assistant message and the usage.
struct CompletionAnswer {
  std::optional<std::string> text;
  std::vector<ModelToolCall> tool_calls;
  std::optional<std::string> reasoning;
  Json reasoning_details = nullptr;
  Json images = Json::array();
  // "prompt_tokens", "completion_tokens", "total_tokens", "cost", "prompt_tokens_details",
  // "completion_tokens_details" as reported, each optional.
  Json usage = Json::object();
};

// The serialised body of a call: shaped, converted with the request's model override or the
// model's id, "stream": true for a stream, reasoning moved to "reasoning", the cache mark when
// switched on. Fails with the shaping's or the conversion's error.
std::string vision_request_body(const VisionModel& model, ModelRequest request, bool stream);

// Posts the request and waits for the whole answer. Fails with "HTTP <status>: <body>" outside
// 2xx, with the text of an error envelope ({"error"} or {"message"}), with a decoding error for a
// body that is not a JSON object, with "Response contained no choices", "Response did not
// contain a valid message or tool call" or "Response contained no message or tool call (empty)",
// with the connection's error, or with a `CancelledError` when `stop` is requested.
CompletionAnswer vision_completion(const VisionModel& model, ModelRequest request,
                                   std::stop_token stop = {});

struct StreamItem {
  enum class Kind { Text, Reasoning, ToolCall, Final };
  Kind kind = Kind::Text;
  // Text and Reasoning.
  std::string text{};
  // ToolCall.
  ModelToolCall call{};
  // Final: the usage, finish reason, response id and model the chunks reported (null when none).
  Json usage = nullptr;
  Json finish_reason = nullptr;
  Json response_id = nullptr;
  Json response_model = nullptr;
};

// The answer as it streams. The request goes out on the first `next`.
class VisionStream {
public:
  VisionStream(std::shared_ptr<const ChatClient> client, std::string body);

  // The next item; none once the stream has ended. Text and reasoning pieces come as they
  // arrive, each tool call once it is complete, and the final item after "[DONE]". A failed
  // connection, a status other than 200, another content type, an "error" event (the error then
  // carries the whole event data) or a malformed chunk is thrown once; the stream is closed then
  // and yields nothing more. A stop request closes it and throws a `CancelledError`.
  std::optional<StreamItem> next(std::stop_token stop = {});

private:
  void pump(std::stop_token stop);
  void take_event(const std::string& data);
  // Ends the stream; the error is thrown once the items before it have been taken.
  void fail(std::string message);

  std::unique_ptr<ChatExchange> m_exchange;
  SseReader m_events;
  std::vector<StreamItem> m_ready;
  std::size_t m_next = 0;
  bool m_checked = false;
  bool m_ended = false;
  std::optional<std::string> m_failure;
  // The tool calls being gathered, by their "index".
  std::vector<std::pair<Json, ModelToolCall>> m_calls;
  StreamItem m_final{StreamItem::Kind::Final};
};

// Shapes and prepares the request; nothing goes out yet. Fails with the shaping's or the
// conversion's error.
VisionStream vision_stream(const VisionModel& model, ModelRequest request);

} // namespace vantory
