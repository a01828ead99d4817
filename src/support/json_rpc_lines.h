// JSON-RPC 2.0 over lines, as the MCP and ACP endpoints speak it: one message per line, lines
// assembled with their size limit checked while they grow, the rules for ids, what kind of
// message a line holds, the reply envelopes, and a reply that can be given once only. What a
// method means stays with each endpoint. A line buffer and a reply belong to one thread at a time
// unless said otherwise; the functions are pure.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The error codes of the JSON-RPC 2.0 specification.
inline constexpr int kJsonRpcParseError = -32700;
inline constexpr int kJsonRpcInvalidRequest = -32600;
inline constexpr int kJsonRpcMethodNotFound = -32601;
inline constexpr int kJsonRpcInvalidParams = -32602;
inline constexpr int kJsonRpcInternalError = -32603;

// Cuts a byte stream into lines of at most `max_line_bytes` bytes, the line feed counted. Bytes
// are added as they arrive; complete lines are taken in order. A line is refused as soon as it
// passes the limit, before its end has arrived, so a peer that never ends a line cannot fill
// memory: the buffer holds at most one line over the limit plus what was added last.
class JsonRpcLineBuffer {
public:
  JsonRpcLineBuffer(std::size_t max_line_bytes, std::string too_long_message);

  // Adds bytes read from the peer.
  void append(std::string_view bytes);
  // The input has ended; a last line without its line feed then counts as a line.
  void mark_end() { m_ended = true; }
  bool ended() const { return m_ended; }
  // The next complete line, its line feed included when it had one; none when no complete line
  // is buffered (or, after the end, nothing is left). Fails with the too-long message once the
  // line being assembled passes the limit.
  std::optional<std::string> take_line();
  // `append` then every complete line to `on_line`, in order.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line);
  // `mark_end` then what is left to `on_line`.
  void finish(const std::function<void(std::string_view)>& on_line);
  // True when no byte waits in the buffer.
  bool empty() const { return m_start == m_buffer.size(); }

private:
  std::size_t m_max;
  std::string m_too_long;
  std::string m_buffer;
  // Where the line being assembled starts in `m_buffer`.
  std::size_t m_start = 0;
  // Bytes before this offset hold no line feed after `m_start`.
  std::size_t m_scanned = 0;
  bool m_ended = false;
};

// For readers that keep the line being assembled themselves (so that they can tell a line left
// half read): moves the bytes of `available` up to and including its first line feed onto
// `line` and drops them from `available`. `TooLong`, with nothing moved, when `line` would pass
// `max_line_bytes`, the line feed counted.
enum class LinePiece { Complete, Partial, TooLong };
LinePiece append_line_piece(std::string& line, std::string_view& available,
                            std::size_t max_line_bytes);

// A string, a number or null: the ids JSON-RPC 2.0 allows.
bool is_json_rpc_id(const Json& id);

enum class JsonRpcKind {
  // "method" and an id.
  Request,
  // "method" and no id.
  Notification,
  // "result" or "error", an id and no "method".
  Response,
  // Anything else: no object, no "jsonrpc": "2.0", a method that is no text, a bad id.
  Invalid,
};

// What `message` is. The id rule is the one above.
JsonRpcKind classify_json_rpc(const Json& message);

// The id to answer `message` with: its id when that is a valid id, else null.
Json json_rpc_reply_id(const Json& message);

// {"jsonrpc": "2.0", "id": id, "result": result}.
Json json_rpc_result(Json id, Json result);
// {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}, with "data" when
// `data` is not null.
Json json_rpc_error(Json id, int code, std::string message, Json data = nullptr);

// The one answer of one request: the first `send_result` or `send_error` goes out, later ones
// are refused. Copies share the answer; any thread may answer.
class JsonRpcReply {
public:
  using Send = std::function<void(const Json& message)>;
  JsonRpcReply(Json id, Send send);

  const Json& id() const;
  // Sends the result; false (and nothing sent) when the request was answered already.
  bool send_result(Json result) const;
  // Sends the error; false when answered already.
  bool send_error(int code, std::string message, Json data = nullptr) const;
  bool answered() const;

private:
  struct State;
  bool send(Json message) const;
  std::shared_ptr<State> m_state;
};

// The requests an endpoint sent and still awaits, by the integer ids it hands out. Not locked:
// the endpoint's own lock guards it.
class JsonRpcPending {
public:
  // A fresh id, now awaited.
  std::int64_t add();
  // Takes `response` when its id is awaited and not answered yet; false for a response with no
  // pending request (an unknown id, one answered before, an id that is no integer).
  bool deliver(Json response);
  // Whether the response of `id` has arrived.
  bool arrived(std::int64_t id) const;
  // The response of `id` once it has arrived; `id` is then no longer awaited.
  std::optional<Json> take(std::int64_t id);
  // Stops awaiting `id` (its request was given up).
  void forget(std::int64_t id);

private:
  std::int64_t m_next = 1;
  std::map<std::int64_t, std::optional<Json>> m_awaited;
};

} // namespace vantory
