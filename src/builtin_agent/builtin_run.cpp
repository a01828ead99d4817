/*
 * Runs one prompt of the built-in agent: the blocks become text, the session records the prompt as
 * pending, the project's tools are connected through an MCP child, and the model loop works on a
 * copy of the stored messages. Only a normal end appends the new messages and clears the pending
 * record. After a failure or a cancel the record stays, and the next prompt turns it into a note
 * in the history. The session lock is held around each use of the saved fields, but not while the
 * model or the tools run.
 */
#include "builtin_agent/builtin_run.h"

#include "agent/agent_kinds.h"
#include "agent/prompt_marker.h"
#include "builtin_agent/agent_loop.h"
#include "builtin_agent/builtin_run_steps.h"
#include "builtin_agent/mcp_tool_bridge.h"
#include "builtin_agent/prompt_hook.h"
#include "builtin_agent/vision_request.h"
#include "platform/data_dir.h"
#include "platform/program_discovery.h"
#include "services/cloud.h"
#include "services/hosted_models.h"
#include "skills/skills_prompt.h"
#include "store/project.h"
#include "support/error.h"
#include "support/text.h"

#include <cstdlib>
#include <memory>

namespace vantory {

namespace {

// Keys of model services that the MCP child, which runs the project's tools, never needs.
constexpr std::string_view kRemovedChildKeys[] = {"VANTORY_MODEL_KEY", "VANTORY_AGENT_API_KEY",
                                                  "OPENAI_API_KEY",    "OPENROUTER_API_KEY",
                                                  "ANTHROPIC_API_KEY", "FAL_KEY",
                                                  "FAL_API_KEY"};

bool is_assistant(const Json& message) {
  return is_text(json_member(message, "role"), "assistant");
}

// Another model cannot read this one's reasoning or provider signatures.
void clean_for_new_model(std::vector<Json>& messages) {
  std::vector<Json> kept;
  for (Json& message : messages) {
    // Messages of other roles, tool results among them, and assistant messages without a content
    // array pass through unchanged.
    if (!is_assistant(message) || !message["content"].is_array()) {
      kept.push_back(std::move(message));
      continue;
    }
    Json content = Json::array();
    for (Json& item : message["content"]) {
      const Json& type = json_member(item, "type");
      if (is_text(type, "reasoning"))
        continue;
      if (is_text(type, "toolcall")) {
        item["signature"] = nullptr;
        item["additional_params"] = nullptr;
      }
      content.push_back(std::move(item));
    }
    // A message that held only reasoning is dropped as a whole rather than kept with empty
    // content.
    if (content.empty())
      continue;
    message["content"] = std::move(content);
    kept.push_back(std::move(message));
  }
  messages = std::move(kept);
}

Json assistant_text_message(std::string text) {
  return Json{{"role", "assistant"},
              {"id", nullptr},
              {"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
}

// The update is completed from the start, so no later update has to close it. The id is the same
// for every prompt.
Json tools_ready_update(std::size_t count) {
  Json update = Json::object();
  update["sessionUpdate"] = "tool_call";
  update["toolCallId"] = std::string(kToolsReadyId);
  update["title"] = "已连接当前项目 · " + std::to_string(count) + " 个剪辑工具";
  update["status"] = "completed";
  return update;
}

} // namespace

// One block that is not text refuses the whole prompt. Blocks that are not an array count as none,
// which ends in the error for an empty prompt.
std::string builtin_prompt_text(const Json& prompt_blocks) {
  std::string joined;
  bool first = true;
  for (const Json& block : prompt_blocks.is_array() ? prompt_blocks : Json::array()) {
    if (!is_text(json_member(block, "type"), "text") || !json_member(block, "text").is_string())
      throw Error(std::string(kMediaPromptRefused));
    if (!first)
      joined.push_back('\n');
    first = false;
    joined += block["text"].get<std::string>();
  }
  // The limit counts bytes, not characters, and includes the line feeds put between blocks.
  if (joined.size() > kMaxPromptBytes || is_blank(joined))
    throw Error(std::string(kPromptEmptyOrTooLong));
  return joined;
}

std::string visible_user_text(std::string_view prompt) {
  return user_request_of(prompt);
}

std::string unfinished_turn_note(const PendingTurn& pending) {
  Json records = Json::array();
  // Keeps the latest entries: if the limit were 3, five tools would give start 2 and records 2, 3
  // and 4. The comparison comes first because the unsigned subtraction would wrap around for a
  // shorter list.
  const std::size_t start =
      pending.tools.size() > kUnfinishedNoteTools ? pending.tools.size() - kUnfinishedNoteTools : 0;
  for (std::size_t index = start; index < pending.tools.size(); ++index) {
    const Json& entry = pending.tools[index];
    Json record = Json::object();
    record["toolCallId"] = json_member(entry, "toolCallId");
    record["tool"] = json_member(entry, "title");
    record["status"] = json_member(entry, "status");
    records.push_back(std::move(record));
  }
  return "上一轮未正常结束。已观察到的工具执行记录：" + to_compact_json(records) + "。部分回复：" +
         clip_text(pending.text, kUnfinishedNoteTextBytes) +
         "。已完成的操作可能保留；下一步先读取项目和任务状态，避免重复执行。";
}

// Changes the session in memory only; the caller holds its lock and writes the file afterwards.
void prepare_builtin_turn(SavedSession& session, const std::string& prompt,
                          const std::string& hosted_model) {
  // The unfinished turn joins the messages as a user and assistant pair before the new pending
  // record replaces it; otherwise its prompt and observed tool calls would be lost to the model.
  if (session.pending) {
    PendingTurn earlier = std::move(*session.pending);
    session.pending.reset();
    session.messages.push_back(user_text_message(earlier.prompt));
    session.messages.push_back(assistant_text_message(unfinished_turn_note(earlier)));
  }
  // A session with no recorded model is left as it is; only a known, different model causes the
  // cleaning.
  if (session.provider_model && *session.provider_model != hosted_model)
    clean_for_new_model(session.messages);
  session.provider_model = hosted_model;
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = visible_user_text(prompt);
  Json record = Json::object();
  record["sessionUpdate"] = "user_message_chunk";
  record["content"] = std::move(content);
  session.updates.push_back(std::move(record));
  // The new prompt is not added to the messages here: the loop adds it to the conversation itself
  // and returns it as the first of the new messages. The pending record keeps the full prompt,
  // while the update above holds only the visible text.
  session.pending = PendingTurn{prompt, "", {}};
}

SpawnOptions builtin_mcp_child(const std::filesystem::path& program,
                               const std::string& project_id) {
  SpawnOptions options;
  options.program = program;
  options.args = {"mcp", "--project", project_id};
  // Our own executable: its cloud tools sign in with the same token as we do.
  options.inherit_own_secrets = true;
  std::string request_id;
  // An unset variable or one that is not valid UTF-8 leaves the id empty; the child's variable is
  // set to the empty text then.
  if (const char* own = std::getenv("VANTORY_AGENT_REQUEST_ID"); own && is_valid_utf8(own))
    request_id = own;
  options.env.push_back({"VANTORY_HOME", data_dir().string()});
  options.env.push_back({"VANTORY_AGENT_KIND", "rig"});
  options.env.push_back({"VANTORY_AGENT_REQUEST_ID", request_id});
  for (std::string_view name : kRemovedChildKeys)
    options.env.push_back({std::string(name), std::nullopt});
  return options;
}

void run_builtin_prompt(const Json& prompt_blocks, BuiltinSession& session,
                        AcpAgentConnection& connection, const std::filesystem::path& mcp_program,
                        std::stop_token stop) {
  // Checked before anything is stored, so a refused prompt leaves the session unchanged.
  const std::string prompt = builtin_prompt_text(prompt_blocks);
  std::string project_id;
  {
    std::lock_guard lock(session.mutex);
    project_id = session.saved.project_id;
  }
  // The result is not used; the call is there to fail before the session changes.
  load_project(project_id);
  const ModelEndpoint endpoint = builtin_model_endpoint();
  const HostedAgentSettings hosted = hosted_agent_settings(project_id);
  // The last point where a cancel leaves no trace of the prompt in the session.
  if (stop.stop_requested())
    throw CancelledError();

  Json history = Json::array();
  {
    std::lock_guard lock(session.mutex);
    prepare_builtin_turn(session.saved, prompt, hosted.model);
    // Written before the model or a tool is reached, so the pending record is on disk even if the
    // process ends in the middle of the turn. From here on, an error leaves that record for the
    // next prompt.
    write_saved_session(session);
    // Copied under the lock, so the loop can read the history later without holding it.
    for (const Json& message : session.saved.messages)
      history.push_back(message);
  }

  const std::string credential = require_cloud_login(cloud_base_url());
  // The server outlives the prompt: the jobs its tools start keep running after the reply.
  const ConnectedTools server =
      session.tool_server->connect(builtin_mcp_child(mcp_program, project_id), stop);
  send_acp_update(connection, session, tools_ready_update(server.tools.size()));

  VisionModel model{hosted.model, build_model_client(endpoint.endpoint, credential)};
  const std::string skills = build_skills_prompt(std::nullopt, "rig", project_id);
  AgentPromptHook hook(connection, session, stop);
  AgentSetup setup;
  // The setup holds plain pointers to the model and the hook; both are locals that outlive the
  // loop.
  setup.model = &model;
  setup.preamble = std::string(kBuiltinInstructions) + "\n" + skills;
  setup.extra_params = hosted.params;
  setup.hook = &hook;
  for (const Json& tool : server.tools) {
    // Shared because std::function needs a copyable callable; the copies then use the same bridge,
    // which lives as long as one of them does.
    auto bridged = std::make_shared<BridgedTool>(tool, server.client);
    setup.tools.push_back(
        {bridged->definition(), [bridged](std::string_view arguments, std::stop_token call_stop) {
           return bridged->call(arguments, call_stop);
         }});
  }

  std::optional<AgentFinal> final = run_agent_loop(setup, prompt, history, stop);
  if (!final)
    throw Error(std::string(kStreamEndedEarly));
  // A cancel that arrives after the last answer still counts: the new messages are not stored and
  // the prompt stays pending.
  if (stop.stop_requested())
    throw CancelledError();
  std::lock_guard lock(session.mutex);
  // The messages are added and the pending record cleared under one lock and in one write. Saved
  // separately, the file could hold the finished turn and still call it unfinished, and the next
  // prompt would add it again.
  for (Json& message : final->messages)
    session.saved.messages.push_back(std::move(message));
  session.saved.pending.reset();
  write_saved_session(session);
}

// The MCP child is this same executable, started with the mcp arguments of builtin_mcp_child.
void run_builtin_agent(const Json& prompt_blocks, BuiltinSession& session,
                       AcpAgentConnection& connection, std::stop_token stop) {
  run_builtin_prompt(prompt_blocks, session, connection, current_executable_path(), stop);
}

} // namespace vantory
