// Internal to src/agent.
// The event context of an agent turn and the mapping of ACP session updates to agent events.
// While an agent works it streams "session/update" notifications: pieces of its reply and of
// its reasoning, tool calls, its plan, configuration changes and diagnostics. Each becomes at
// most one agent event, and the context keeps what the turn needs afterwards: the whole reply,
// the whole reasoning, the merged state of every tool call and the last failure reported.
//
// The context does not know where events go. Its `sink` delivers them (the event log and the
// windows, for a turn); a context without a sink, or a quiet one, delivers nothing.
//
// Text chunks of the reply and the reasoning are coalesced: a chunk that comes within
// `kChunkEventInterval` of the last chunk event waits, and the chunks waiting go out together as
// one event (their texts joined in its "delta") when a later chunk comes after the interval,
// before any other event, or when the turn's read loop finds them due. An agent streaming many
// small chunks thus costs events in proportion to the time it streams, and each event holds only
// its own new text, so the turn's cost stays linear in the length of its reply.
//
// Threads: a context belongs to the one task that drives its turn; the sink is called on that
// task.
#pragma once

#include "support/json.h"
#include "support/json_file.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantory {

struct AgentEventContext;

// Delivers one event: `context.sequence` has already been raised for it.
using AgentEventSink = std::function<void(AgentEventContext& context, std::string_view stage,
                                          std::string_view message, Json extra)>;

// Caps of the accumulated texts, checked before each append (a text may end one chunk longer).
inline constexpr std::size_t kReplyTextCap = 512'000;
inline constexpr std::size_t kThoughtTextCap = 256'000;
// The shortest time between two chunk events of a context.
inline constexpr std::chrono::milliseconds kChunkEventInterval{50};

// Text chunks of one stage and message not yet sent as an event.
struct PendingChunks {
  // "reply" or "thought", and the event's message.
  std::string stage;
  std::string message;
  // The latest update of the chunks; the event carries it with the joined text as its content.
  Json update;
  // The chunks' texts, joined.
  std::string text;
};

// The per-turn context of agent events.
struct AgentEventContext {
  std::string project_id;
  // The turn's request id (a fresh UUID for an operation outside a turn).
  std::string request_id;
  // The agent's ACP session id; empty until the connection has a session.
  std::string session_id;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Events emitted so far; the first event carries 1.
  std::uint64_t sequence = 0;
  // Nothing is delivered, as for operations outside a turn; everything else still happens.
  bool quiet = false;
  // The updates now arriving replay the session's history.
  bool history_replay = false;
  // The reply and reasoning chunks of this turn, joined, within their caps.
  std::string reply_text;
  std::string thought_text;
  // The chunks waiting for their event, and when the last chunk event went out.
  std::optional<PendingChunks> pending_chunks;
  std::chrono::steady_clock::time_point last_chunk_event{};
  // Title of the last session failure of severity "error" the agent reported.
  std::optional<std::string> failure_title;
  // Tool call id → merged state of that call.
  std::unordered_map<std::string, Json> tool_states;
  // "project.json" as it was when the project last loaded for an event of this context: while
  // the file is the same, later events skip the load (every write replaces the file).
  std::optional<FileIdentity> checked_project_file;
  AgentEventSink sink;
  // Set where nobody can answer the agent's permission requests (a turn on the command line):
  // each is answered "cancelled" at once and its parameters are handed here.
  std::function<void(const Json& params)> cannot_ask_permission;
};

// Sends one event through the context: nothing when it is quiet; otherwise sends the chunks
// waiting first (`flush_agent_chunks`), then raises its sequence and hands stage, message and
// `extra` (an object) to its sink.
void emit_agent_event(AgentEventContext& context, std::string_view stage, std::string_view message,
                      Json extra = Json::object());
// Sends the waiting chunks as one event: stage "reply" or "thought", extra {"delta": the joined
// texts, "acp": the latest update with that text as its content's "text", "content": that
// content}. Nothing when none wait.
void flush_agent_chunks(AgentEventContext& context);
// When the waiting chunks are due to go out (the last chunk event plus the interval); none when
// nothing waits.
std::optional<std::chrono::steady_clock::time_point>
agent_chunks_due(const AgentEventContext& context);

// Turns one update (the "update" member of a "session/update") into at most one event and
// updates the context's accumulators; a finished tool call also sends "project-changed" to the
// windows. Never fails.
void handle_session_update(AgentEventContext& context, const Json& update);

} // namespace vantory
