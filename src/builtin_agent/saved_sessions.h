// The built-in agent's saved sessions: one JSON file per session under the project's agent
// workspace, holding the project, the identity of the agent that wrote it, the model conversation,
// the hosted model last used, the unfinished turn and the updates replayed on "session/load".
// Files are replaced whole (temporary file and rename) and refuse repeated keys when read.
//
// Threads: every function may be called from any thread. Writers of one session must be
// serialised by the caller (the session's lock, builtin_acp.h).
#pragma once

#include "support/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The turn that was started and has not yet reached the model's final answer.
struct PendingTurn {
  // The prompt's text blocks joined, as received.
  std::string prompt;
  // The answer text streamed to the client so far in this turn.
  std::string text;
  // Copies of the "tool_call" and "tool_call_update" updates sent during the turn, in order.
  std::vector<Json> tools;
  bool operator==(const PendingTurn& other) const;
};

// The contents of one session file. `messages` hold conversation messages in their stored JSON
// form (`read_conversation_message` gives that form); `updates` hold "update" members of
// "session/update" notifications, each an object.
struct SavedSession {
  std::string project_id;
  Json identity;
  std::vector<Json> messages;
  std::optional<std::string> provider_model;
  std::optional<PendingTurn> pending;
  std::vector<Json> updates;
  bool operator==(const SavedSession& other) const;
};

// The identity's fixed parts: runtime texts that sessions of later releases must keep reading.
inline constexpr std::string_view kBuiltinRuntimeName = "vantory-loop";
inline constexpr std::string_view kBuiltinRuntimeVersion = "1";
inline constexpr int kBuiltinIdentitySchema = 2;
inline constexpr std::string_view kBuiltinModelId = "vantory-auto";
inline constexpr std::string_view kBuiltinPriceVersion = "agent-2026-10-01-v1";

// {"runtime", "version", "schema", "endpoint": the cloud base address (empty when it does not
// resolve), "model", "account": the lower-case hex SHA-256 of that address's login token (empty
// without a login), "priceVersion"}. Never fails.
Json builtin_agent_identity();

// <data>/agent-workspaces/<projectId>/rig/sessions.
std::filesystem::path builtin_sessions_folder(std::string_view project_id);

// The session's stored form, keys in file order; "pending" through `write_pending_turn`.
Json saved_session_json(const SavedSession& session);
// Null for none, else {"prompt", "text", "tools"}.
Json write_pending_turn(const std::optional<PendingTurn>& pending);

// Replaces `path` with the session, pretty-printed, through a temporary file and a rename. The
// folder must exist. Fails with the file system's error; the earlier file then stays.
void write_saved_session(const std::filesystem::path& path, const SavedSession& session);

// Decodes a parsed session file: the object form (unknown keys ignored; "provider_model",
// "pending" and "updates" may be missing) or the six values as an array in file order. Fails
// naming the problem: a missing key, a wrong type, an unknown "role" or "type".
SavedSession read_saved_session(const Json& document);
// Null gives none; an object needs all three keys.
std::optional<PendingTurn> read_pending_turn(const Json& value);
// One conversation message checked and rewritten in its stored form: keys in their order,
// unknown keys dropped, keys without a value left out. Fails as `read_saved_session` does.
Json read_conversation_message(const Json& value);

// Reads the file at `path`: refuses a text that repeats a key in one object, parses it and
// decodes it with `read_saved_session`. Fails with the file system's, the reader's or the
// decoder's message.
SavedSession read_saved_session_file(const std::filesystem::path& path);

} // namespace vantory
