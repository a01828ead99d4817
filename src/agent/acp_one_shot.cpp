/*
 * Puts one text question to a freshly started agent process and gathers the streamed answer.
 * acp_prompt_text launches the process in a scratch folder and runs initialize, session/new and
 * session/prompt in that order, each through send_acp_text_request. That function writes a
 * request, then reads lines until the matching response arrives, serving whatever the agent sends
 * in between. One text buffer is passed through all the calls, so a chunk received during an early
 * step also ends up in the answer.
 */
#include "agent/acp_one_shot.h"

#include "agent/acp_errors.h"
#include "agent/agent_kinds.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"
#include "support/uuid.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace vantory {

namespace {

using Clock = std::chrono::steady_clock;

// A new empty folder of our own under the system's temporary folder, removed with its content.
// The agent works there rather than in the data folder: its prompt carries text from the
// user's media, which must not steer it into the user's projects.
class ScratchFolder {
public:
  ScratchFolder() {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vantory-agent-" + new_uuid());
    // mkdir fails when the name already exists, so a folder somebody else made is not adopted, and
    // mode 0700 keeps other users out. m_path is set only after success.
    if (::mkdir(path.c_str(), 0700) != 0)
      throw system_error(errno);
    m_path = std::move(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // With an error_code a failed removal is reported there instead of thrown, which matters in a
    // destructor that may run while another exception unwinds.
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

void collect_message_chunk(const Json& message, std::string& text) {
  const Json& update = json_member(json_member(message, "params"), "update");
  const Json& kind = json_member(update, "sessionUpdate");
  const Json& chunk = json_member(json_member(update, "content"), "text");
  // The size is tested before the append: with 511,999 bytes held, a 10-byte chunk still goes in
  // and gives 512,009, and the next chunk is dropped.
  if (kind == "agent_message_chunk" && chunk.is_string() && text.size() < kOneShotTextCap)
    text += chunk.get_ref<const std::string&>();
}

} // namespace

Json send_acp_text_request(AcpConnection& agent, std::string_view method, Json params,
                           std::string& text) {
  std::uint64_t id = ++agent.next_request_id;
  write_acp_line(agent, acp_request_message(id, method, std::move(params)));
  auto timeout =
      method == "session/prompt" ? agent.timeouts.one_shot_prompt : agent.timeouts.request;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // The deadline is fixed before the loop and tested on each pass, so a steady stream of updates
    // cannot postpone the time-out.
    if (Clock::now() >= deadline)
      throw Error(acp_timeout_message(method));
    LineWait got = wait_for_line(agent.stdout, agent.line_buffer, deadline);
    if (got == LineWait::End)
      throw Error(early_exit_message(*agent.last_error_line, agent.timeouts));
    if (got == LineWait::TooLong)
      throw Error(std::string(kAcpMessageTooLarge));
    if (got != LineWait::Line)
      continue;
    Json message = take_acp_line(agent.line_buffer);
    if (is_response_to(message, id))
      return response_result(message);
    // Not the awaited response, so it is served in place. The last branch asks for both an id and
    // a method because a JSON-RPC notification has no id and must get no reply.
    std::string request_method = message_method(message);
    if (request_method == "session/update")
      collect_message_chunk(message, text);
    else if (request_method == "session/request_permission")
      write_acp_line(agent, acp_result_reply(message_id(message), cancelled_outcome()));
    else if (message.is_object() && message.contains("id") && message.contains("method"))
      write_acp_line(agent, acp_error_reply(message_id(message), kMethodNotFoundCode,
                                            kCapabilityNotSupported));
  }
}

std::string acp_prompt_text(std::string_view kind, std::string_view prompt,
                            const AcpTimeouts& timeouts) {
  if (kind != "kimi" && kind != "codex" && kind != "claude")
    throw Error("不支持的 Agent");
  // The limit counts bytes, not characters: 16,000 Chinese characters at 3 bytes each in UTF-8
  // just fit.
  if (prompt.size() > kMaxOneShotPromptBytes || is_blank(prompt))
    throw Error("消息为空或过长");
  AgentCommand command = resolve_agent_command(kind);
  ScratchFolder workspace;
  SpawnOptions process;
  process.program = command.program;
  process.args = command.args;
  process.working_dir = workspace.path();
  process.input = ChildInput::Pipe;
  process.output = ChildOutput::Pipe;
  process.error = ChildOutput::Pipe;
  find_node_runtime(kind, process);
  // Declared after the folder, so the process is gone before the folder is removed.
  AcpConnection agent(start_agent_process(process), timeouts);
  agent.program = command.program;

  std::string text;
  Json client_info = Json::object({{"name", "vantory"}, {"version", VANTORY_VERSION}});
  Json initialized = send_acp_text_request(agent, "initialize",
                                           Json::object({{"protocolVersion", kAcpProtocolVersion},
                                                         {"clientCapabilities", Json::object()},
                                                         {"clientInfo", client_info}}),
                                           text);
  check_acp_protocol_version(initialized);
  const Json& auth_methods = json_member(initialized, "authMethods");
  if (auth_methods.is_array())
    agent.auth_methods = auth_methods;
  Json prompted;
  // The outer try rewords an error answer from the session steps; other exceptions, such as a
  // time-out, pass unchanged.
  try {
    const Json session_params =
        Json::object({{"cwd", workspace.path().string()}, {"mcpServers", Json::array()}});
    Json created;
    try {
      created = send_acp_text_request(agent, "session/new", session_params, text);
    } catch (const AcpErrorResponse& refused) {
      // Signed in once with a variable the agent's environment holds, then asked again.
      auto send = [&](std::string_view method, Json sign_in) {
        send_acp_text_request(agent, method, std::move(sign_in), text);
      };
      // Without a sign-in the bare throw passes the original refusal to the outer catch. A second
      // refusal of session/new lands there too.
      if (!sign_in_from_environment(refused, kind, agent.auth_methods, process, send))
        throw;
      created = send_acp_text_request(agent, "session/new", session_params, text);
    }
    std::string session_id = required_str_arg(created, "sessionId");
    Json prompt_block = Json::object({{"type", "text"}, {"text", std::string(prompt)}});
    prompted = send_acp_text_request(
        agent, "session/prompt",
        Json::object({{"sessionId", session_id}, {"prompt", Json::array({prompt_block})}}), text);
  } catch (const AcpErrorResponse& refused) {
    throw readable_acp_error(refused, kind, agent);
  }
  // Checked before the text, so a partial answer from a cancelled turn is discarded. Other stop
  // reasons are not looked at, and their text is returned.
  if (json_member(prompted, "stopReason") == "cancelled")
    throw Error("Agent 已停止");
  if (is_blank(text))
    throw Error("Agent 未返回内容");
  return text;
}

} // namespace vantory
