// The HTTP side of the built-in agent's model service, an OpenAI-compatible chat-completions
// endpoint: the client (base address and default headers carrying the bearer credential), one
// POST exchange driven step by step so that a stop request or a dropped stream ends it at once,
// and the reader of server-sent events.
//
// There is no overall time limit: a model may think for minutes, and a stream lasts as long as
// the answer. A connection that delivers nothing for `kModelStallLimit` fails instead, so a dead
// peer cannot hold a turn until its deadline. Nothing verbose is ever switched on, since every
// request carries the credential.
//
// Threads: a `ChatClient` is shared read-only by any number of threads; an exchange and a
// reader belong to one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

class HttpStream;

// A transfer that receives no byte for this long fails.
inline constexpr std::chrono::seconds kModelStallLimit{300};
// A whole answer or error body beyond this is refused.
inline constexpr std::size_t kMaxModelReplyBytes = 64 * 1024 * 1024;
// One server-sent event beyond this is refused.
inline constexpr std::size_t kMaxModelEventBytes = 16 * 1024 * 1024;

struct ChatClient {
  std::string base_url;
  // "Name: value" lines sent with every request.
  std::vector<std::string> default_headers;
};

// The client of the hosted endpoint: `base_url` with "Authorization: Bearer <credential>".
// Fails when the credential would break the header (a line break in it).
std::shared_ptr<const ChatClient> build_model_client(std::string base_url,
                                                     const std::string& credential);

// The base joined with "chat/completions" by exactly one "/".
std::string chat_completions_url(std::string_view base_url);

// One POST of a JSON body to the chat-completions address.
class ChatExchange {
public:
  enum class Accept { Json, EventStream };

  // Prepares the request; nothing is sent until the first `read`.
  ChatExchange(std::shared_ptr<const ChatClient> client, std::string body, Accept accept);
  ~ChatExchange();
  ChatExchange(const ChatExchange&) = delete;
  ChatExchange& operator=(const ChatExchange&) = delete;

  // Waits for the next bytes of the body and returns them; none once the exchange has ended.
  // Fails with the connection's error text, "模型服务响应过大" beyond `kMaxModelReplyBytes`, or a
  // `CancelledError` when `stop` is requested (the connection is then closed).
  std::optional<std::string> read(std::stop_token stop);
  // After the first byte (or the end): the HTTP status, and the media type of "Content-Type"
  // without parameters, lower-cased.
  long status() const { return m_status; }
  const std::string& media_type() const { return m_media_type; }
  // Reads the rest of the body, keeping at most `limit` bytes.
  std::string read_rest(std::stop_token stop, std::size_t limit = kMaxModelReplyBytes);

private:
  void start();
  void close() noexcept;

  std::shared_ptr<const ChatClient> m_client;
  std::string m_body;
  Accept m_accept;
  std::unique_ptr<HttpStream> m_stream;
  // The stop token of the `read` in progress, which the stream's stop predicate asks.
  std::stop_token m_stop;
  bool m_done = false;
  long m_status = 0;
  std::string m_media_type;
};

// Cuts a byte stream into server-sent events and gives each event's data (its "data:" lines
// joined by "\n"). Comments and the other fields are skipped.
class SseReader {
public:
  // Adds bytes; fails with "模型事件过大" when one event grows beyond `kMaxModelEventBytes`.
  void feed(std::string_view bytes);
  // The next complete event's data, in order.
  std::optional<std::string> next_event();

private:
  void take_line(std::string_view line);

  std::string m_buffer;
  std::string m_data;
  bool m_has_data = false;
  std::vector<std::string> m_ready;
  std::size_t m_next = 0;
};

} // namespace vantory
