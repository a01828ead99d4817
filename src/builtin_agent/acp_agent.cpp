/*
 * Serves an ACP agent over a pair of file descriptors: bytes are cut into lines, each line is
 * parsed as JSON-RPC, and its method opens or loads a session, starts a prompt or cancels one.
 * Requests are answered on the reading thread, but an admitted prompt runs on a turn thread that
 * sends its own reply, so a cancel can still be read meanwhile. Both threads share the state's
 * current session and running mark under its mutex. Where the state's and the session's mutexes
 * are held together, the state's is taken first.
 */
#include "builtin_agent/acp_agent.h"

#include "agent/acp_errors.h"
#include "agent/agent_kinds.h"
#include "agent/prompt_marker.h"
#include "builtin_agent/builtin_run.h"
#include "platform/program_discovery.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/json_rpc_lines.h"
#include "support/uuid.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace vantory {

namespace {

constexpr std::string_view kBusyMessage = "此会话已有请求正在执行";
constexpr std::string_view kStopFirstMessage = "请先停止当前对话";

// Parameters that do not fit the protocol's shape of a message; answered as the protocol library
// answers them, never reaching the handlers.
class InvalidParams : public Error {
public:
  using Error::Error;
};

// A session the program may not open yet (no cloud login): answered with its text as the error's
// message, for a client to show as it stands.
class SessionRefused : public Error {
public:
  using Error::Error;
};

Json jsonrpc_error(int code, std::string_view message) {
  return Json::object({{"code", code}, {"message", std::string(message)}});
}

// The answer to a session refused by the session check: without a cloud sign-in, the protocol's
// "authentication required" error saying where to sign in, so that a client can tell it from a
// fault; any other refusal (an unusable cloud address) as an internal error. The refusal's own
// text goes along as the data.
Json session_refusal(const std::string& reason) {
  // Only the beginning is compared, so a refusal that carries more text after the login message
  // still counts as one.
  Json error = reason.starts_with(kCloudLoginRequiredMessage)
                   ? jsonrpc_error(kAcpAuthRequiredCode, kSignInRequiredMessage)
                   : jsonrpc_error(-32603, "Internal error");
  error["data"] = reason;
  return error;
}

void require_params_object(const Json& params) {
  if (!params.is_object())
    throw InvalidParams("params must be an object");
}

// Returns a reference into the parameters, so the result must not outlive them.
const std::string& require_string_param(const Json& params, std::string_view key) {
  const Json& value = json_member(params, key);
  if (!value.is_string())
    throw InvalidParams("\"" + std::string(key) + "\" must be a string");
  return value.get_ref<const std::string&>();
}

void require_array_param(const Json& params, std::string_view key) {
  if (!json_member(params, key).is_array())
    throw InvalidParams("\"" + std::string(key) + "\" must be an array");
}

// The shape of "session/new" and "session/load"; the entries of "mcpServers" are the handler's
// to judge.
void check_session_params(const Json& params, bool load) {
  require_params_object(params);
  if (load)
    require_string_param(params, "sessionId");
  require_string_param(params, "cwd");
  require_array_param(params, "mcpServers");
}

// The canonical absolute form of `path` (relative to the working folder), or the system's error.
std::string canonical_path(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath follows symbolic links and needs the file to exist, so a missing program ends here
  // with the system's error instead of a failed comparison later.
  if (!::realpath(path.c_str(), resolved))
    throw system_error(errno);
  return resolved;
}

// Accepts exactly one server: this very executable, started with the three arguments "mcp",
// "--project" and the project's id. Both paths are made canonical before they are compared, so a
// symbolic link to the executable matches. A fourth argument or another project's id is refused.
void check_mcp_servers(const Json& request, const std::string& project_id) {
  const Json& servers = json_member(request, "mcpServers");
  if (!servers.is_array())
    throw Error("缺少项目 MCP 配置");
  if (servers.size() != 1)
    throw Error("内置 Agent 只连接当前项目的 Vantory MCP");
  const Json& entry = servers[0];
  const Json& command = json_member(entry, "command");
  if (!command.is_string())
    throw Error("MCP 程序缺失");
  const std::string named = canonical_path(command.get<std::string>());
  const std::string own = canonical_path(current_executable_path().string());
  if (named != own)
    throw Error("MCP 程序不是当前 Vantory");
  const Json& args = json_member(entry, "args");
  const bool bound = args.is_array() && args.size() == 3 && is_text(args[0], "mcp") &&
                     is_text(args[1], "--project") && is_text(args[2], project_id);
  if (!bound)
    throw Error("MCP 必须绑定当前项目");
}

// The one text of a message item, when it has one.
const std::string* item_text(const Json& item) {
  const Json& text = json_member(item, "text");
  return text.is_string() ? &text.get_ref<const std::string&>() : nullptr;
}

// The user's own request inside a prompt that the desktop client wrapped in its instructions.
std::string replayed_user_text(const std::string& text) {
  return user_request_of(text);
}

// What the protocol requires of a session notification's update before it goes out.
void check_session_update(const Json& update) {
  auto invalid = [](const std::string& problem) { throw Error("会话更新无效：" + problem); };
  if (!update.is_object())
    invalid("应为对象");
  const Json& kind = json_member(update, "sessionUpdate");
  if (!kind.is_string())
    invalid("缺少 \"sessionUpdate\"");
  const std::string& name = kind.get_ref<const std::string&>();
  if (name == "user_message_chunk" || name == "agent_message_chunk" ||
      name == "agent_thought_chunk") {
    if (!json_member(json_member(update, "content"), "type").is_string())
      invalid(name + " 缺少内容");
  } else if (name == "tool_call") {
    if (!json_member(update, "toolCallId").is_string() || !json_member(update, "title").is_string())
      invalid("tool_call 缺少 \"toolCallId\" 或 \"title\"");
  } else if (name == "tool_call_update") {
    if (!json_member(update, "toolCallId").is_string())
      invalid("tool_call_update 缺少 \"toolCallId\"");
  } else if (name != "plan" && name != "available_commands_update" &&
             name != "current_mode_update") {
    invalid("未知类型 \"" + name + "\"");
  }
}

// Rethrows the stored exception to reach its text. It goes to standard error because run_acp_agent
// gives standard output to the protocol.
void log_failed_task(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    std::cerr << kBuiltinAgentName << ": " << failure.what() << "\n";
  }
}

// How the wait for a run ended, which picks the reply to the prompt. Failed means that the run
// threw without having been cancelled or timed out first.
enum class Outcome { Finished, Failed, Cancelled, TimedOut };

} // namespace

Json handle_acp_initialize(const Json& params) {
  // A client asking for a newer version gets the one this agent speaks and decides itself
  // whether to go on with it.
  const Json& version = json_member(params, "protocolVersion");
  // A request for version 2 passes and is answered with 1, while 0, a negative number or a missing
  // version is refused.
  const bool known = version.is_number_unsigned() && version.get<std::uint64_t>() >= 1;
  if (!known)
    throw Error("仅支持 ACP v1");
  Json capabilities = Json::object();
  capabilities["loadSession"] = true;
  capabilities["promptCapabilities"] =
      Json::object({{"image", false}, {"audio", false}, {"embeddedContext", false}});
  capabilities["mcpCapabilities"] = Json::object({{"http", false}, {"sse", false}});
  Json result = Json::object();
  result["protocolVersion"] = 1;
  result["agentCapabilities"] = std::move(capabilities);
  result["authMethods"] = Json::array();
  return result;
}

// Creates a session when no id is given, otherwise loads the one saved under that id, and makes it
// current. The state's mutex is held throughout, so no prompt can be admitted between the check
// for a running one and the change of session. The current session is replaced last: any failure
// before that leaves the old one in place.
std::string open_builtin_session(BuiltinAgentState& state, const std::string& project_id,
                                 const Json& request,
                                 const std::optional<std::string>& session_id) {
  std::lock_guard lock(state.mutex);
  if (state.running)
    throw Error(std::string(kStopFirstMessage));
  load_project(project_id);
  check_mcp_servers(request, project_id);
  // The id becomes a file name below, so an id sent by the client goes through parse_entity_id
  // before it is used in a path.
  const std::string id = session_id ? parse_entity_id(*session_id) : new_uuid();
  parse_entity_id(project_id);
  const std::filesystem::path folder = builtin_sessions_folder(project_id);
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure)
    throw system_error(failure.value());
  const std::filesystem::path path = folder / (id + ".json");
  SavedSession saved;
  if (session_id) {
    // A file that is not there leaves the error code clear. If the lookup itself failed, the read
    // below is left to report the trouble.
    if (!std::filesystem::exists(path, failure) && !failure)
      throw Error("会话不存在：" + id);
    saved = read_saved_session_file(path);
    // A session continues only under the identity it was saved with, so a history made with
    // another model's identity is not picked up.
    if (saved.project_id != project_id || !json_equal(saved.identity, builtin_agent_identity()))
      throw Error("会话与当前项目或模型不一致");
  } else {
    saved.project_id = project_id;
    saved.identity = builtin_agent_identity();
  }
  // Written before the first prompt, so a new session can be loaded again even if no turn ever
  // ran, and a folder that cannot be written shows up now instead of after a turn.
  write_saved_session(path, saved);
  state.current = std::make_shared<BuiltinSession>(path, id, std::move(saved), state.tool_server);
  return id;
}

// Recorded updates are replayed as they are. Without them the history is rebuilt from the
// messages, one chunk for each item with text: a user message with two text items gives two
// "user_message_chunk" updates. Other roles and items without text leave no trace.
std::vector<Json> session_replay_updates(const SavedSession& session) {
  if (!session.updates.empty())
    return session.updates;
  std::vector<Json> updates;
  for (const Json& message : session.messages) {
    const Json& role = json_member(message, "role");
    const bool user = is_text(role, "user");
    if (!user && !is_text(role, "assistant"))
      continue;
    const Json& content = json_member(message, "content");
    if (!content.is_array())
      continue;
    for (const Json& item : content) {
      const std::string* text = item_text(item);
      if (!text)
        continue;
      Json update = Json::object();
      update["sessionUpdate"] = user ? "user_message_chunk" : "agent_message_chunk";
      update["content"] =
          Json::object({{"type", "text"}, {"text", user ? replayed_user_text(*text) : *text}});
      updates.push_back(std::move(update));
    }
  }
  return updates;
}

// From here on admit_prompt accepts another prompt and open_builtin_session may replace the
// session, so the turn must be done with its session before this call.
void release_running_prompt(BuiltinAgentState& state) {
  std::lock_guard lock(state.mutex);
  state.running.reset();
}

// Drives one prompt from start to reply. The run gets a second thread, while this one waits for
// its end, a cancel or the deadline, whichever is seen first. Afterwards the order is fixed: stop
// the run if needed, join it, save the session, clear the running mark, then reply.
void run_prompt_turn(PromptTurn turn) {
  // Shared by reference with the runner, which works because the runner is joined before this
  // frame ends.
  struct Race {
    std::mutex mutex; // guards `done` and `error`
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr error;
  } race;
  // Separate from the turn's own cancel, because a timeout must stop the run too and still be told
  // apart from a cancel by the client.
  std::stop_source run_stop;

  std::optional<std::chrono::steady_clock::time_point> deadline;
  const auto now = std::chrono::steady_clock::now();
  // Zero or less means no limit. The second test avoids overflow: a duration near the clock's
  // maximum cannot be added to the current time and also counts as no limit.
  if (turn.deadline > std::chrono::steady_clock::duration::zero() &&
      turn.deadline < std::chrono::steady_clock::time_point::max() - now)
    deadline = now + turn.deadline;

  std::thread runner([&] {
    std::exception_ptr error;
    try {
      turn.run(turn.prompt_blocks, *turn.session, *turn.connection, run_stop.get_token());
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is carried over to
      // the waiting thread.
      error = std::current_exception();
    }
    std::lock_guard lock(race.mutex);
    race.done = true;
    race.error = error;
    race.changed.notify_all();
  });

  Outcome outcome;
  {
    // Must be made before the lock below: if the stop was already requested, the constructor runs
    // the callback on this thread, which would block on a mutex it already holds. Otherwise it
    // runs on the thread that requests the stop, which holds the state's mutex, so nothing may
    // take that mutex while holding the race's. Locking before the notification keeps it from
    // falling between the waiter's check and its sleep.
    std::stop_callback on_cancel(turn.cancel, [&] {
      std::lock_guard lock(race.mutex);
      race.changed.notify_all();
    });
    std::unique_lock lock(race.mutex);
    auto settled = [&] { return race.done || turn.cancel.stop_requested(); };
    bool in_time = true;
    if (deadline)
      in_time = race.changed.wait_until(lock, *deadline, settled);
    else
      race.changed.wait(lock, settled);
    // The wait reports the predicate's last value, so a run found done right at the deadline is
    // still in time. A cancel is tested before the result: if both have happened, the client gets
    // "cancelled".
    if (!in_time)
      outcome = Outcome::TimedOut;
    else if (turn.cancel.stop_requested())
      outcome = Outcome::Cancelled;
    else
      outcome = race.error ? Outcome::Failed : Outcome::Finished;
  }
  // A cancelled or late run is stopped where it waits; what it did so far stays.
  if (outcome == Outcome::Cancelled || outcome == Outcome::TimedOut)
    run_stop.request_stop();
  // Waits without a limit, so a run has to heed its stop token or the reply is held back. After
  // the join the run's error can be read without the lock.
  runner.join();

  // Saved for every outcome, so the messages of a failed or cancelled turn are kept as well.
  std::exception_ptr save_error;
  try {
    std::lock_guard lock(turn.session->mutex);
    write_saved_session(*turn.session);
  } catch (...) {
    save_error = std::current_exception();
  }
  // Cleared before the reply goes out: a client may send its next prompt as soon as it reads the
  // reply, and would otherwise be told that the session is busy.
  release_running_prompt(*turn.state);

  try {
    // A failed save is answered with its error: the client would otherwise wait for a reply
    // until its own limit, and the turn's record would be lost without a word.
    if (save_error)
      turn.connection->respond_error(turn.request_id, to_acp_error(save_error));
    else if (outcome == Outcome::Finished)
      turn.connection->respond(turn.request_id, Json::object({{"stopReason", "end_turn"}}));
    else if (outcome == Outcome::Cancelled)
      turn.connection->respond(turn.request_id, Json::object({{"stopReason", "cancelled"}}));
    else if (outcome == Outcome::Failed)
      turn.connection->respond_error(turn.request_id, to_acp_error(race.error));
    else
      turn.connection->respond_error(turn.request_id, acp_error(kPromptTimeoutMessage));
  } catch (...) {
    log_failed_task(std::current_exception());
  }
}

BuiltinAcpAgent::BuiltinAcpAgent(std::string project_id, AcpAgentConnection& connection,
                                 BuiltinRun run, std::chrono::steady_clock::duration turn_deadline)
    : m_project_id(std::move(project_id)), m_connection(connection), m_run(std::move(run)),
      m_turn_deadline(turn_deadline), m_state(std::make_shared<BuiltinAgentState>()) {}

BuiltinAcpAgent::~BuiltinAcpAgent() {
  stop();
}

// Cancels a running turn, waits for it and only then closes the tool server, which the run may be
// using until it ends. The state's mutex is released before the join, because the turn needs it to
// clear its running mark. After serve_builtin_acp has called this, the destructor calls it again
// and finds no turn left to join.
void BuiltinAcpAgent::stop() {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->running)
      m_state->running->cancel.request_stop();
  }
  if (m_turn.joinable())
    m_turn.join();
  m_state->tool_server->close();
}

void BuiltinAcpAgent::handle_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos)
    return;
  Json message;
  try {
    message = parse_json(line);
  } catch (const std::exception&) {
    // The id could not be read, so the reply carries null in its place.
    m_connection.respond_error(nullptr, jsonrpc_error(-32700, "Parse error"));
    return;
  }
  const Json& id = json_member(message, "id");
  // Tells a missing id from a null one: a message without an id is a notification and gets no
  // reply, while "id": null is handled as a request.
  const bool has_id = message.is_object() && message.contains("id");
  const Json& method = json_member(message, "method");
  // Ids may be strings, integers or null. An id such as 1.5 makes the request invalid, but is
  // still sent back so that the client can match the error.
  if (!message.is_object() || !is_text(json_member(message, "jsonrpc"), "2.0") ||
      (!method.is_null() && !method.is_string()) ||
      (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null())) {
    m_connection.respond_error(has_id ? id : Json(nullptr),
                               jsonrpc_error(-32600, "Invalid Request"));
    return;
  }
  // A reply from the client: this agent sends it no requests.
  if (!method.is_string())
    return;
  const Json& params = json_member(message, "params");
  if (has_id)
    handle_request(id, method.get<std::string>(), params);
  else
    handle_notification(method.get<std::string>(), params);
}

// Handlers return a result or throw, and the reply is sent here in either case. An admitted prompt
// is the exception: it leaves without a result and its turn replies later under the same id.
void BuiltinAcpAgent::handle_request(const Json& id, const std::string& method,
                                     const Json& params) {
  std::optional<Json> result;
  try {
    if (method == "initialize") {
      require_params_object(params);
      const Json& version = json_member(params, "protocolVersion");
      // Only the range is checked here: 65536 gets "Invalid params", while 0 passes and is refused
      // by handle_acp_initialize with its own message.
      if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 65535)
        throw InvalidParams("\"protocolVersion\" must be an integer from 0 to 65535");
      result = handle_acp_initialize(params);
    } else if (method == "session/new") {
      check_session_params(params, false);
      // Comes after the shape check, so malformed parameters are reported as such even when no
      // session is allowed.
      check_session_allowed();
      result = Json::object(
          {{"sessionId", open_builtin_session(*m_state, m_project_id, params, std::nullopt)}});
      m_sessions.opened = true;
    } else if (method == "session/load") {
      check_session_params(params, true);
      check_session_allowed();
      result = load_session(params);
      m_sessions.opened = true;
    } else if (method == "session/prompt") {
      require_params_object(params);
      require_string_param(params, "sessionId");
      require_array_param(params, "prompt");
      for (const Json& block : json_member(params, "prompt")) {
        if (!json_member(block, "type").is_string())
          throw InvalidParams("every prompt block needs a \"type\"");
      }
      // Empty means that the prompt was admitted; replying here as well would answer the same id
      // twice.
      result = admit_prompt(id, params);
      if (!result)
        return;
    } else {
      m_connection.respond_error(id, jsonrpc_error(-32601, "Method not found"));
      return;
    }
  } catch (const InvalidParams& error) {
    Json reply = jsonrpc_error(-32602, "Invalid params");
    reply["data"] = error.message();
    m_connection.respond_error(id, reply);
    return;
  } catch (const SessionRefused& error) {
    m_connection.respond_error(id, session_refusal(error.message()));
    return;
  } catch (...) {
    m_connection.respond_error(id, to_acp_error(std::current_exception()));
    return;
  }
  m_connection.respond(id, *result);
}

// Runs again for each new or loaded session, so a login made while the process runs takes effect
// without a restart. The last refusal is kept for the end of the process; exceptions other than
// Error pass through and are answered as ordinary failures.
void BuiltinAcpAgent::check_session_allowed() {
  if (!m_session_check)
    return;
  try {
    m_session_check();
  } catch (const Error& error) {
    m_sessions.refusal = error.message();
    throw SessionRefused(error.message());
  }
}

// Other notifications are dropped silently, since a message without an id has nothing to answer.
void BuiltinAcpAgent::handle_notification(const std::string& method, const Json& params) {
  if (method == "session/cancel" && json_member(params, "sessionId").is_string())
    cancel(params);
}

// The history is sent from inside this call, so the client has received it before handle_request
// sends the result of the load.
Json BuiltinAcpAgent::load_session(const Json& params) {
  const std::string requested = json_member(params, "sessionId").get<std::string>();
  open_builtin_session(*m_state, m_project_id, params, requested);
  std::shared_ptr<BuiltinSession> session;
  {
    std::lock_guard lock(m_state->mutex);
    session = m_state->current;
  }
  // Copied under the lock and sent after its release, so a client that reads slowly does not keep
  // the session locked.
  std::vector<Json> updates;
  {
    std::lock_guard lock(session->mutex);
    updates = session_replay_updates(session->saved);
  }
  for (const Json& update : updates) {
    check_session_update(update);
    m_connection.notify("session/update",
                        Json::object({{"sessionId", requested}, {"update", update}}));
  }
  return Json::object();
}

// Checks and marks the prompt under one hold of the state's mutex, then starts its turn thread. A
// refusal is thrown before the mark is set, so it leaves the running turn and the state untouched.
std::optional<Json> BuiltinAcpAgent::admit_prompt(const Json& id, const Json& params) {
  const std::string requested = json_member(params, "sessionId").get<std::string>();
  std::shared_ptr<BuiltinSession> session;
  std::stop_token cancel;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->running)
      throw Error(std::string(kBusyMessage));
    if (!m_state->current)
      throw Error("请先创建会话");
    session = m_state->current;
    {
      std::lock_guard session_lock(session->mutex);
      if (session->session_id != requested)
        throw Error("会话不存在");
    }
    // Set before the thread starts, so a cancel or a stop that follows at once finds something to
    // signal.
    m_state->running = RunningPrompt{requested, std::stop_source()};
    cancel = m_state->running->cancel.get_token();
  }
  // The previous turn has cleared its mark already; at most its reply is still going out.
  if (m_turn.joinable())
    m_turn.join();
  PromptTurn turn;
  turn.request_id = id;
  turn.prompt_blocks = json_member(params, "prompt");
  // A plain pointer, unlike the shared state and session: the connection must outlive the turn,
  // which stop() ensures by joining it.
  turn.connection = &m_connection;
  turn.state = m_state;
  turn.session = std::move(session);
  turn.cancel = std::move(cancel);
  turn.run = m_run;
  turn.deadline = m_turn_deadline;
  m_turn = std::jthread([turn = std::move(turn)]() mutable { run_prompt_turn(std::move(turn)); });
  return std::nullopt;
}

// Only signals the turn, which then answers the prompt itself with "cancelled". A cancel that
// names another session, or comes when nothing runs, has no effect.
void BuiltinAcpAgent::cancel(const Json& params) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->running && is_text(json_member(params, "sessionId"), m_state->running->session_id))
    m_state->running->cancel.request_stop();
}

SessionsServed serve_builtin_acp(const std::string& project_id, int in_fd, int out_fd,
                                 BuiltinRun run, std::function<void()> session_check) {
  // Declared before the agent and so destroyed after it: if reading throws, the agent's destructor
  // still joins a turn that replies through this connection.
  AcpAgentConnection connection([out_fd](std::string_view line) { write_all(out_fd, line); });
  BuiltinAcpAgent agent(project_id, connection, std::move(run));
  agent.set_session_check(std::move(session_check));
  JsonRpcLineBuffer lines(kMaxAcpLineBytes, "ACP 消息过大");
  auto handle = [&agent](std::string_view line) { agent.handle_line(line); };
  char chunk[65'536];
  for (;;) {
    const ssize_t count = ::read(in_fd, chunk, sizeof chunk);
    if (count < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR)
        continue;
      throw system_error(errno);
    }
    if (count == 0)
      break;
    lines.feed(std::string_view(chunk, static_cast<std::size_t>(count)), handle);
  }
  // What is left in the buffer may still be a request that starts a turn, so the agent is stopped
  // only afterwards. Stopping cancels a running turn, which is saved and answered before this
  // function returns.
  lines.finish(handle);
  agent.stop();
  return agent.sessions_served();
}

void run_acp_agent() {
  const char* project = std::getenv("VANTORY_PROJECT");
  if (!project)
    throw Error("ACP requires VANTORY_PROJECT");
  load_project(project);
  // Only whether the endpoint resolves matters here: the run asks again for every prompt.
  auto check_endpoint = [] { builtin_model_endpoint(); };
  // Kept instead of thrown, because the check is repeated for each session and may pass by then.
  std::optional<std::string> refused_at_start;
  try {
    check_endpoint();
  } catch (const Error& error) {
    refused_at_start = error.message();
  }
  // Without a login the handshake is still answered, so that the client shows why no session
  // opens rather than a closed connection; the process still ends as a failed start when no
  // session ever opened, so that whoever launched it learns why.
  const SessionsServed served =
      serve_builtin_acp(project, STDIN_FILENO, STDOUT_FILENO, run_builtin_agent, check_endpoint);
  // One opened session makes the run a success, even if the check failed at the start or another
  // session was refused. Otherwise a refusal given to the client comes first, and the one from the
  // start is used when no session was refused.
  if (served.opened)
    return;
  if (served.refusal)
    throw Error(*served.refusal);
  if (refused_at_start)
    throw Error(*refused_at_start);
}

} // namespace vantory
