/*
 * Runs chat completions for a vision model, either as one reply decoded at the end or as a stream
 * handed out item by item. Both build their body with `vision_request_body`. In a stream, `next`
 * returns queued items and, once the queue is empty, calls `pump`, which reads bytes, checks the
 * response once and gives complete events to `take_event` to refill the queue. A failure is stored
 * and thrown by `next` after the items queued before it, whereas cancellation is thrown at once.
 * Tool calls and the final item are queued at "[DONE]", so a stream cut short delivers neither.
 */
#include "builtin_agent/vision_model.h"

#include "builtin_agent/vision_request.h"
#include "support/error.h"

#include <algorithm>

namespace vantory {

namespace {

// How much of an error body goes into the message.
constexpr std::size_t kErrorBodyBytes = 65'536;

// Text is used without JSON quotes, so "busy" is shown as busy, while an object such as {"code":1}
// is shown as its compact JSON.
std::string envelope_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : to_compact_json(value);
}

// Lenient by design of its checks: a list that is not an array gives no calls, and an id or name
// that is not text becomes empty instead of failing the reply.
std::vector<ModelToolCall> tool_calls_of(const Json& message) {
  std::vector<ModelToolCall> calls;
  const Json& list = json_member(message, "tool_calls");
  for (const Json& call : list.is_array() ? list : Json::array()) {
    const Json& function = json_member(call, "function");
    const Json& arguments = json_member(function, "arguments");
    ModelToolCall found;
    found.id = json_member(call, "id").is_string() ? json_member(call, "id").get<std::string>()
                                                   : std::string();
    found.name = json_member(function, "name").is_string()
                     ? json_member(function, "name").get<std::string>()
                     : std::string();
    // Arguments are handed on as text. A string is taken as it is, null becomes empty, and a
    // server that sends an object has it serialised, so {"x": 1} becomes `{"x":1}`.
    found.arguments = arguments.is_string() ? arguments.get<std::string>()
                      : arguments.is_null() ? std::string()
                                            : to_compact_json(arguments);
    calls.push_back(std::move(found));
  }
  return calls;
}

// Keeps a fixed set of counters and only where they are numbers, so {"prompt_tokens": 10, "cost":
// "1"} becomes {"prompt_tokens": 10}. The nested detail objects appear only when they would hold
// something.
Json usage_of(const Json& usage) {
  Json kept = Json::object();
  for (const char* name : {"prompt_tokens", "completion_tokens", "total_tokens", "cost"}) {
    if (const Json& value = json_member(usage, name); value.is_number())
      kept[name] = value;
  }
  Json prompt = Json::object();
  for (const char* name : {"cached_tokens", "cache_write_tokens"}) {
    if (const Json& value = json_member(json_member(usage, "prompt_tokens_details"), name);
        value.is_number())
      prompt[name] = value;
  }
  if (!prompt.empty())
    kept["prompt_tokens_details"] = std::move(prompt);
  if (const Json& value =
          json_member(json_member(usage, "completion_tokens_details"), "reasoning_tokens");
      value.is_number())
    kept["completion_tokens_details"] = Json{{"reasoning_tokens", value}};
  return kept;
}

// Joins the pieces without a separator, in list order and with "text" before "summary" within one
// entry. Entries with neither contribute nothing, so the result may be empty.
std::string reasoning_detail_text(const Json& details) {
  std::string text;
  for (const Json& detail : details.is_array() ? details : Json::array()) {
    for (const char* name : {"text", "summary"}) {
      if (const Json& piece = json_member(detail, name); piece.is_string())
        text += piece.get<std::string>();
    }
  }
  return text;
}

// Turns a successful HTTP reply into an answer or throws. A body can still carry an error under a
// success status, which is why the missing "choices" array is examined before the answer is.
CompletionAnswer decode_completion(const std::string& body) {
  Json reply;
  try {
    reply = parse_json(body);
  } catch (...) {
    rethrow_with_context("invalid chat completion response");
  }
  if (!reply.is_object())
    throw Error("invalid chat completion response: expected a JSON object");
  // Without choices, a set "error" is preferred to a top-level "message" as the text to report.
  // When choices are present, neither is looked at.
  if (!json_member(reply, "choices").is_array()) {
    if (const Json& error = json_member(reply, "error");
        reply.contains("error") && !error.is_null())
      throw Error(envelope_text(error));
    if (reply.contains("message"))
      throw Error(envelope_text(reply["message"]));
    throw Error("");
  }
  const Json& choices = reply["choices"];
  if (choices.empty())
    throw Error("Response contained no choices");
  // Only the first choice is used; further ones are ignored.
  const Json& message = json_member(choices[0], "message");
  if (!message.is_object() || !is_text(json_member(message, "role"), "assistant"))
    throw Error("Response did not contain a valid message or tool call");
  // Empty content is left unset, so it cannot by itself make a reply count as answered in the last
  // check.
  CompletionAnswer answer;
  if (const Json& content = json_member(message, "content");
      content.is_string() && !content.get_ref<const std::string&>().empty())
    answer.text = content.get<std::string>();
  answer.tool_calls = tool_calls_of(message);
  if (const Json& reasoning = json_member(message, "reasoning"); reasoning.is_string())
    answer.reasoning = reasoning.get<std::string>();
  answer.reasoning_details = json_member(message, "reasoning_details");
  if (const Json& images = json_member(message, "images"); images.is_array())
    answer.images = images;
  answer.usage = usage_of(json_member(reply, "usage"));
  const bool has_reasoning = answer.reasoning || (answer.reasoning_details.is_array() &&
                                                  !answer.reasoning_details.empty());
  // Reasoning or images alone are enough for an answer; the reply is refused only when text, tool
  // calls, reasoning and images are all absent.
  if (!answer.text && answer.tool_calls.empty() && !has_reasoning && answer.images.empty())
    throw Error("Response contained no message or tool call (empty)");
  return answer;
}

} // namespace

// The request is shaped first because the model name and the body are taken from the shaped
// request; its `model_override` wins over the model's own name. The later steps edit the finished
// JSON, so they must stay before the conversion to text.
std::string vision_request_body(const VisionModel& model, ModelRequest request, bool stream) {
  ModelRequest shaped = build_vision_request(std::move(request));
  Json body = chat_completion_body(shaped, shaped.model_override.value_or(model.model),
                                   model.format_options.strict_tool_schemas);
  if (stream)
    body["stream"] = true;
  rename_reasoning_content(body);
  if (model.format_options.cache_system_prompt)
    mark_system_prompt_cache(body);
  return to_compact_json(body);
}

// Reads the whole reply before decoding it. A status outside 200 to 299 becomes an error that
// quotes the start of the body; the stream is stricter and accepts 200 alone.
CompletionAnswer vision_completion(const VisionModel& model, ModelRequest request,
                                   std::stop_token stop) {
  std::string body = vision_request_body(model, std::move(request), false);
  ChatExchange exchange(model.client, std::move(body), ChatExchange::Accept::Json);
  // This piece is already taken from the exchange, so both the error path and the reply below must
  // put it in front of what `read_rest` returns.
  std::optional<std::string> first = exchange.read(stop);
  if (exchange.status() < 200 || exchange.status() > 299) {
    std::string head = first.value_or("");
    std::string rest;
    try {
      rest = exchange.read_rest(stop, kErrorBodyBytes);
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      throw Error("HTTP " + std::to_string(exchange.status()) + ": " +
                  "failed to read error response body: " + error.what());
    }
    // The cut applies to the joined text: a first piece of 1,000 bytes and a rest of 65,536 are
    // shortened to 65,536 together.
    throw Error("HTTP " + std::to_string(exchange.status()) + ": " +
                (head + rest).substr(0, kErrorBodyBytes));
  }
  std::string reply = first.value_or("") + exchange.read_rest(stop);
  return decode_completion(reply);
}

// The exchange is held by pointer so that it can be released as soon as the stream ends; a null
// pointer then also tells `next` that nothing is left to read.
VisionStream::VisionStream(std::shared_ptr<const ChatClient> client, std::string body)
    : m_exchange(std::make_unique<ChatExchange>(std::move(client), std::move(body),
                                                ChatExchange::Accept::EventStream)) {}

// Errors in building the request are thrown here, while a bad status or content type shows up in
// the first calls of `next`.
VisionStream vision_stream(const VisionModel& model, ModelRequest request) {
  return VisionStream(model.client, vision_request_body(model, std::move(request), true));
}

// Ends the stream but does not throw, so items already queued still reach the caller first.
// `message` is taken by value because callers build it from the exchange that is released here.
void VisionStream::fail(std::string message) {
  m_ended = true;
  m_exchange.reset();
  m_failure = std::move(message);
}

// Handles one event's data. "[DONE]" closes the stream; other data must be a JSON chunk, whose
// pieces are queued while tool call fragments are gathered in `m_calls` and the closing details in
// `m_final`.
void VisionStream::take_event(const std::string& data) {
  if (data == "[DONE]") {
    // Calls are released in the order in which their first fragments came, ahead of the final
    // item. Their arguments are known to be complete only now.
    for (auto& [index, call] : m_calls)
      m_ready.push_back(StreamItem{StreamItem::Kind::ToolCall, {}, std::move(call)});
    m_calls.clear();
    m_ready.push_back(std::move(m_final));
    m_ended = true;
    m_exchange.reset();
    return;
  }
  Json chunk;
  try {
    chunk = parse_json(data);
  } catch (const std::exception& error) {
    return fail(std::string("invalid model stream chunk: ") + error.what());
  }
  const Json& choices = json_member(chunk, "choices");
  const bool has_choices = choices.is_array() && !choices.empty();
  const Json& error = json_member(chunk, "error");
  const bool is_error =
      error.is_object() || (error.is_string() && !error.get_ref<const std::string&>().empty());
  // An error object or a non-empty error text fails the stream with the raw event as message,
  // unless the chunk also has choices, in which case it is read as usual.
  if (is_error && !has_choices)
    return fail(data);
  if (!chunk.is_object())
    return fail("invalid model stream chunk: expected a JSON object");
  // Read before the return for chunks without choices, because servers commonly send the usage in
  // a last chunk whose "choices" is empty. A later value replaces an earlier one.
  if (const Json& id = json_member(chunk, "id"); id.is_string())
    m_final.response_id = id;
  if (const Json& model = json_member(chunk, "model"); model.is_string())
    m_final.response_model = model;
  if (const Json& usage = json_member(chunk, "usage"); usage.is_object())
    m_final.usage = usage_of(usage);
  if (!has_choices)
    return;
  const Json& choice = choices[0];
  if (const Json& reason = json_member(choice, "finish_reason"); reason.is_string())
    m_final.finish_reason = reason;
  const Json& delta = json_member(choice, "delta");
  // Streamed reasoning may come under either name. A non-empty piece is queued under the same
  // kind, ahead of the chunk's text.
  for (const char* name : {"reasoning", "reasoning_content"}) {
    if (const Json& piece = json_member(delta, name);
        piece.is_string() && !piece.get_ref<const std::string&>().empty())
      m_ready.push_back(StreamItem{StreamItem::Kind::Reasoning, piece.get<std::string>()});
  }
  if (std::string details = reasoning_detail_text(json_member(delta, "reasoning_details"));
      !details.empty())
    m_ready.push_back(StreamItem{StreamItem::Kind::Reasoning, std::move(details)});
  if (const Json& content = json_member(delta, "content");
      content.is_string() && !content.get_ref<const std::string&>().empty())
    m_ready.push_back(StreamItem{StreamItem::Kind::Text, content.get<std::string>()});
  const Json& fragments = json_member(delta, "tool_calls");
  for (const Json& fragment : fragments.is_array() ? fragments : Json::array()) {
    Json index = json_member(fragment, "index");
    // Fragments of one call share an "index". For example, index 0 with name "f" and arguments
    // `{"x"`, then index 0 with arguments `:1}`, give one call "f" with `{"x":1}`. A linear search
    // keeps the order of arrival.
    auto found = std::find_if(m_calls.begin(), m_calls.end(),
                              [&](const auto& entry) { return json_equal(entry.first, index); });
    if (found == m_calls.end()) {
      m_calls.emplace_back(index, ModelToolCall{});
      found = std::prev(m_calls.end());
    }
    ModelToolCall& call = found->second;
    // The first non-empty id and name stay, so repeats in later fragments are harmless; arguments
    // are always appended.
    if (const Json& id = json_member(fragment, "id"); id.is_string() && call.id.empty())
      call.id = id.get<std::string>();
    const Json& function = json_member(fragment, "function");
    if (const Json& name = json_member(function, "name"); name.is_string() && call.name.empty())
      call.name = name.get<std::string>();
    if (const Json& arguments = json_member(function, "arguments"); arguments.is_string())
      call.arguments += arguments.get<std::string>();
  }
}

// Gives the next item, none at the end, or throws the stored failure. It blocks in `pump` when the
// queue is empty.
std::optional<StreamItem> VisionStream::next(std::stop_token stop) {
  // Loops because one read may yield no item, for example part of an event. Resetting the queue
  // and position here is possible because the items before `m_next` have all been handed out.
  while (m_next >= m_ready.size()) {
    m_ready.clear();
    m_next = 0;
    if (m_failure) {
      // The failure is cleared before the throw, so it is reported once and later calls return
      // none.
      std::string failure = std::move(*m_failure);
      m_failure.reset();
      throw Error(std::move(failure));
    }
    if (m_ended || !m_exchange)
      return std::nullopt;
    pump(stop);
  }
  return std::move(m_ready[m_next++]);
}

// Does one read and queues what it completes. It is called with an empty queue, so a cancellation
// thrown from here loses no queued item.
void VisionStream::pump(std::stop_token stop) {
  std::optional<std::string> bytes;
  try {
    bytes = m_exchange->read(stop);
  } catch (const CancelledError&) {
    m_ended = true;
    m_exchange.reset();
    throw;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  // Runs once, at the first read that gives bytes or a known status, so the body of an error
  // response is never fed to the event parser.
  if (!m_checked && (bytes || m_exchange->status() != 0)) {
    m_checked = true;
    if (m_exchange->status() != 200) {
      std::string body = bytes.value_or("");
      try {
        body += m_exchange->read_rest(stop, kErrorBodyBytes);
      } catch (const CancelledError&) {
        m_ended = true;
        m_exchange.reset();
        throw;
      } catch (const std::exception& error) {
        // Replaces any part already read, so the message explains the failed read after the
        // status: "HTTP 502: failed to read error response body: ...".
        body = std::string("failed to read error response body: ") + error.what();
      }
      return fail("HTTP " + std::to_string(m_exchange->status()) + ": " +
                  body.substr(0, kErrorBodyBytes));
    }
    if (m_exchange->media_type() != "text/event-stream")
      return fail("unexpected content type of the model stream: " + m_exchange->media_type());
  }
  if (!bytes) {
    // The connection ended without "[DONE]": no final item.
    m_ended = true;
    m_exchange.reset();
    return;
  }
  try {
    // Bytes may end in the middle of an event; `m_events` takes them as they come, and the loop
    // below picks up the events that are ready.
    m_events.feed(*bytes);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  while (std::optional<std::string> data = m_events.next_event()) {
    take_event(*data);
    // Stops after "[DONE]" or a failure, so events that follow in the same read are not handled
    // and nothing is queued behind the final item.
    if (m_ended)
      return;
  }
}

} // namespace vantory
