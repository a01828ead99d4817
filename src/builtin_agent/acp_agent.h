// The program as an ACP agent (the "acp" role): JSON-RPC 2.0 frames, one per line, read from one
// descriptor and written to another, routed to the handlers of the built-in agent. The handlers
// keep at most one open session per process and admit one prompt at a time; an admitted prompt
// runs as a turn on a thread of its own, answered when the turn ends, while the reading goes on
// (so "session/cancel" reaches it).
//
// Threads: `BuiltinAcpAgent::handle_line` is called by one reading thread at a time; the turn
// thread belongs to the agent object, which stops and joins it when destroyed.
#pragma once

#include "agent/acp_connection.h"
#include "builtin_agent/builtin_acp.h"
#include "support/json.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace vantory {

// The message of the "authentication required" error (-32000) that answers "session/new" and
// "session/load" without a cloud sign-in.
inline constexpr std::string_view kSignInRequiredMessage =
    "Authentication required: sign in to your Vantory account in the desktop window's account "
    "dialog, or set VANTORY_CLOUD_TOKEN";

// One incoming line may hold `kMaxAcpLineBytes` bytes, its line feed included: the same bound as
// the client side's.
// A prompt turn that has not ended by then is answered with `kPromptTimeoutMessage`; the client
// waits 3600 seconds for the reply.
inline constexpr std::chrono::seconds kPromptTurnDeadline{3500};
inline constexpr std::string_view kPromptTimeoutMessage =
    "处理超时，请检查模型服务；已完成操作保留";
// The agent side's own name; sent in no reply.
inline constexpr std::string_view kBuiltinAgentName = "vantory-rig";

// The run a turn carries out: `run_builtin_agent` in the program, stand-ins in tests.
using BuiltinRun = std::function<void(const Json& prompt_blocks, BuiltinSession& session,
                                      AcpAgentConnection& connection, std::stop_token stop)>;

// Answers of the initialize request: the result for protocol version 1 (also to a request of a
// newer version, which the client may then decline), the error "仅支持 ACP v1" for version 0 or
// a version that is not an integer.
Json handle_acp_initialize(const Json& params);

// Opens a session for "session/new" (no `session_id`) or "session/load" and makes it current:
// checks that no prompt runs, that the project loads and that "mcpServers" names exactly this
// program's own MCP server bound to the project, then writes the session file (a fresh session,
// or the one read back after its project and identity were checked; "会话不存在：{id}" when there
// is none). Holds the state lock through the file work. Returns the session id; fails with the
// message for the client.
std::string open_builtin_session(BuiltinAgentState& state, const std::string& project_id,
                                 const Json& request, const std::optional<std::string>& session_id);

// The updates that "session/load" replays: the stored "updates" when there are any, else user
// and assistant texts derived from "messages".
std::vector<Json> session_replay_updates(const SavedSession& session);

// Clears the state's running mark.
void release_running_prompt(BuiltinAgentState& state);

// Carries one admitted prompt to its reply: runs `run` with `stop` requested on a cancel or once
// `deadline` has passed (no deadline when it is zero or the sum overflows), waits for it to
// return, saves the session, clears the running mark and answers request `request_id`.
struct PromptTurn {
  Json request_id;
  Json prompt_blocks;
  AcpAgentConnection* connection = nullptr;
  std::shared_ptr<BuiltinAgentState> state;
  std::shared_ptr<BuiltinSession> session;
  std::stop_token cancel;
  BuiltinRun run;
  std::chrono::steady_clock::duration deadline = kPromptTurnDeadline;
};
void run_prompt_turn(PromptTurn turn);

// Whether a connection opened a session, and the message of the session check's latest
// refusal.
struct SessionsServed {
  bool opened = false;
  std::optional<std::string> refusal;
};

// The handlers over one connection, with the process's project id.
class BuiltinAcpAgent {
public:
  BuiltinAcpAgent(std::string project_id, AcpAgentConnection& connection, BuiltinRun run,
                  std::chrono::steady_clock::duration turn_deadline = kPromptTurnDeadline);
  // As `stop`.
  ~BuiltinAcpAgent();
  BuiltinAcpAgent(const BuiltinAcpAgent&) = delete;
  BuiltinAcpAgent& operator=(const BuiltinAcpAgent&) = delete;

  // Handles one incoming frame (without or with its line feed). Replies go out through the
  // connection; a failed write throws.
  void handle_line(std::string_view line);

  // Cancels a running turn, as the end of the input does, and waits for it to end; then ends
  // the MCP server of the process's prompts, whose jobs still running stop with it.
  void stop();

  const std::shared_ptr<BuiltinAgentState>& state() const { return m_state; }
  // What must hold before "session/new" or "session/load" opens a session (the program's cloud
  // login); its error's text is the message of the request's error answer.
  void set_session_check(std::function<void()> check) { m_session_check = std::move(check); }
  // What became of the sessions asked for so far.
  SessionsServed sessions_served() const { return m_sessions; }

private:
  void handle_request(const Json& id, const std::string& method, const Json& params);
  void handle_notification(const std::string& method, const Json& params);
  Json load_session(const Json& params);
  // Runs the session check; its failure becomes a `SessionRefused`.
  void check_session_allowed();
  // Admits a prompt and starts its turn; none when it was admitted (the turn answers).
  std::optional<Json> admit_prompt(const Json& id, const Json& params);
  void cancel(const Json& params);

  std::string m_project_id;
  AcpAgentConnection& m_connection;
  BuiltinRun m_run;
  std::chrono::steady_clock::duration m_turn_deadline;
  std::shared_ptr<BuiltinAgentState> m_state;
  std::function<void()> m_session_check;
  SessionsServed m_sessions; // touched only by the reading thread
  std::jthread m_turn;       // the latest turn; touched only by the reading thread
};

// Serves frames read from `in_fd` until it ends, writing to `out_fd`; then cancels a running turn
// and waits for it. Fails with "ACP 消息过大" for a longer line than `kMaxAcpLineBytes`, or the
// system's text when reading fails. `session_check` as in `BuiltinAcpAgent::set_session_check`.
// Returns what became of the sessions the client asked for.
SessionsServed serve_builtin_acp(const std::string& project_id, int in_fd, int out_fd,
                                 BuiltinRun run, std::function<void()> session_check = {});

// The "acp" word: "ACP requires VANTORY_PROJECT" without that variable (nothing is read then);
// otherwise the project must load, and the agent serves standard input and output with
// `run_builtin_agent`. Without a cloud login it still answers "initialize" and refuses
// "session/new" and "session/load" with the login's message; when the input then ends without
// a session having opened, that message (or the one of the start's own check, when no session
// was asked for) fails the command.
void run_acp_agent();

} // namespace vantory
