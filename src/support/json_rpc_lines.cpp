/*
 * Cuts a peer's bytes into lines, sorts parsed messages by kind, builds reply envelopes and tracks
 * both directions of a request. `append` adds bytes and `take_line` hands out lines by moving an
 * offset; `feed` and `finish` drive the two in a loop. Parsing the lines is left to the caller.
 * `JsonRpcReply` lets one answer per request through under a mutex, while `JsonRpcPending` matches
 * responses to the ids it issued and relies on its owner's lock.
 */
#include "support/json_rpc_lines.h"

#include "support/error.h"

#include <algorithm>
#include <mutex>

namespace vantory {

JsonRpcLineBuffer::JsonRpcLineBuffer(std::size_t max_line_bytes, std::string too_long_message)
    : m_max(max_line_bytes), m_too_long(std::move(too_long_message)) {}

void JsonRpcLineBuffer::append(std::string_view bytes) {
  // Taken lines are dropped before the buffer grows, so it never holds more than the line being
  // assembled and the new bytes.
  if (m_start > 0) {
    m_buffer.erase(0, m_start);
    // Both offsets shift with the text: after "ab\n" is taken from "ab\ncd" and "cd" is scanned,
    // start 3 and scanned 5 become 0 and 2.
    m_scanned -= std::min(m_scanned, m_start);
    m_start = 0;
  }
  m_buffer.append(bytes);
}

std::optional<std::string> JsonRpcLineBuffer::take_line() {
  // The search resumes where the last one stopped, so a long line arriving in many pieces is
  // scanned once.
  std::size_t newline = m_buffer.find('\n', std::max(m_scanned, m_start));
  if (newline != std::string::npos) {
    // Checked before `m_start` moves, so an overlong line stays buffered and the next call fails
    // again.
    if (newline + 1 - m_start > m_max)
      throw Error(m_too_long);
    std::string line = m_buffer.substr(m_start, newline + 1 - m_start);
    m_start = newline + 1;
    m_scanned = m_start;
    return line;
  }
  m_scanned = m_buffer.size();
  const std::size_t pending = m_buffer.size() - m_start;
  // With a limit of 4, a pending "abcd" still passes here, but its line feed would make it 5 bytes
  // and fail above.
  if (pending > m_max)
    throw Error(m_too_long);
  if (!m_ended || pending == 0)
    return std::nullopt;
  std::string line = m_buffer.substr(m_start);
  m_start = m_buffer.size();
  m_scanned = m_start;
  return line;
}

void JsonRpcLineBuffer::feed(std::string_view bytes,
                             const std::function<void(std::string_view)>& on_line) {
  append(bytes);
  while (std::optional<std::string> line = take_line())
    on_line(*line);
}

void JsonRpcLineBuffer::finish(const std::function<void(std::string_view)>& on_line) {
  mark_end();
  while (std::optional<std::string> line = take_line())
    on_line(*line);
}

LinePiece append_line_piece(std::string& line, std::string_view& available,
                            std::size_t max_line_bytes) {
  const std::size_t newline = available.find('\n');
  const std::size_t take = newline == std::string_view::npos ? available.size() : newline + 1;
  // With a limit of 4, "ab" in `line` and "cd\n" available make 5 bytes: `TooLong`, both left as
  // they were.
  if (line.size() + take > max_line_bytes)
    return LinePiece::TooLong;
  line.append(available.substr(0, take));
  available.remove_prefix(take);
  return newline == std::string_view::npos ? LinePiece::Partial : LinePiece::Complete;
}

bool is_json_rpc_id(const Json& id) {
  return id.is_string() || id.is_number() || id.is_null();
}

JsonRpcKind classify_json_rpc(const Json& message) {
  if (!message.is_object() || !is_text(json_member(message, "jsonrpc"), "2.0"))
    return JsonRpcKind::Invalid;
  // Presence counts, not value: a method with an explicit null id is a request, not a
  // notification.
  const bool has_id = message.contains("id");
  if (has_id && !is_json_rpc_id(message.at("id")))
    return JsonRpcKind::Invalid;
  if (message.contains("method")) {
    if (!message.at("method").is_string())
      return JsonRpcKind::Invalid;
    return has_id ? JsonRpcKind::Request : JsonRpcKind::Notification;
  }
  // Exactly one of the two must be present; a message with both or neither is invalid.
  if (has_id && (message.contains("result") != message.contains("error")))
    return JsonRpcKind::Response;
  return JsonRpcKind::Invalid;
}

Json json_rpc_reply_id(const Json& message) {
  const Json& id = json_member(message, "id");
  return is_json_rpc_id(id) ? id : Json(nullptr);
}

Json json_rpc_result(Json id, Json result) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = std::move(id);
  message["result"] = std::move(result);
  return message;
}

Json json_rpc_error(Json id, int code, std::string message, Json data) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  if (!data.is_null())
    error["data"] = std::move(data);
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(id);
  reply["error"] = std::move(error);
  return reply;
}

struct JsonRpcReply::State {
  Json id;
  Send send;
  std::mutex mutex; // guards `answered` and serialises the one send
  bool answered = false;
};

JsonRpcReply::JsonRpcReply(Json id, Send send) : m_state(std::make_shared<State>()) {
  m_state->id = std::move(id);
  m_state->send = std::move(send);
}

const Json& JsonRpcReply::id() const {
  return m_state->id;
}

// The lock is held while the callback runs, so the callback must not call `answered` or send on
// this reply: the mutex is not recursive.
bool JsonRpcReply::send(Json message) const {
  std::lock_guard lock(m_state->mutex);
  if (m_state->answered)
    return false;
  // Set before the callback runs, so a send that throws still uses up the answer.
  m_state->answered = true;
  m_state->send(message);
  return true;
}

bool JsonRpcReply::send_result(Json result) const {
  // The id is read without the lock because it never changes after construction.
  return send(json_rpc_result(m_state->id, std::move(result)));
}

bool JsonRpcReply::send_error(int code, std::string message, Json data) const {
  return send(json_rpc_error(m_state->id, code, std::move(message), std::move(data)));
}

bool JsonRpcReply::answered() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->answered;
}

std::int64_t JsonRpcPending::add() {
  std::int64_t id = m_next++;
  // An empty optional means awaited but unanswered; an absent key means not awaited.
  m_awaited.emplace(id, std::nullopt);
  return id;
}

bool JsonRpcPending::deliver(Json response) {
  const Json& id = json_member(response, "id");
  if (!id.is_number_integer())
    return false;
  auto found = m_awaited.find(id.get<std::int64_t>());
  if (found == m_awaited.end() || found->second)
    return false;
  // `id` refers into `response`, so the lookup has to be finished before this move.
  found->second = std::move(response);
  return true;
}

bool JsonRpcPending::arrived(std::int64_t id) const {
  auto found = m_awaited.find(id);
  return found != m_awaited.end() && found->second.has_value();
}

std::optional<Json> JsonRpcPending::take(std::int64_t id) {
  auto found = m_awaited.find(id);
  if (found == m_awaited.end() || !found->second)
    return std::nullopt;
  std::optional<Json> response = std::move(found->second);
  m_awaited.erase(found);
  return response;
}

void JsonRpcPending::forget(std::int64_t id) {
  // A response that comes later finds no entry, and `deliver` refuses it.
  m_awaited.erase(id);
}

} // namespace vantory
