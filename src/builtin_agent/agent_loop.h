// The built-in agent's tool-using model loop: each model turn streams the answer through the
// `VisionModel`, every tool the model calls runs (one after another, in the order asked) and its
// result joins the conversation, until the model answers without calling tools. A hook watches
// three points (a streamed text piece, a tool call about to run, a finished tool call) and may
// stop the prompt.
//
// Threads: the loop runs on the calling thread; the hook is called there.
#pragma once

#include "builtin_agent/mcp_tool_bridge.h"
#include "builtin_agent/model_request.h"
#include "builtin_agent/vision_model.h"
#include "support/json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// Tool-using rounds a prompt may take; the answer without tool calls is not counted.
inline constexpr std::size_t kAgentTurnLimit = 20;

// What the hook answers: go on, or stop the prompt with a reason.
struct HookAnswer {
  bool stop = false;
  std::string reason{};
  static HookAnswer proceed() { return {}; }
  static HookAnswer halt(std::string reason) { return {true, std::move(reason)}; }
};

class AgentHook {
public:
  virtual ~AgentHook() = default;
  // Before a tool call runs; `call_id` names the call in both notifications and differs between
  // calls.
  virtual HookAnswer announce_tool_call(const std::string& tool, const std::string& call_id,
                                        const std::string& arguments) = 0;
  // After it ran; `text` is the outcome in the text form the model gets.
  virtual HookAnswer report_tool_result(const std::string& tool, const std::string& call_id,
                                        const ToolOutcome& outcome, const std::string& text) = 0;
  // For every streamed piece of answer text, with the text of this model turn so far.
  virtual HookAnswer forward_text_delta(const std::string& piece, const std::string& so_far) = 0;
};

struct AgentTool {
  ToolDefinition definition;
  std::function<ToolOutcome(std::string_view arguments, std::stop_token stop)> call;
};

struct AgentSetup {
  const VisionModel* model = nullptr;
  std::string preamble;
  // Members of every request body (the price version and the effort).
  Json extra_params = Json::object();
  std::vector<AgentTool> tools;
  AgentHook* hook = nullptr;
  std::size_t turn_limit = kAgentTurnLimit;
};

// The final item of a prompt.
struct AgentFinal {
  // The answer text of the last model turn.
  std::string response;
  // What the prompt added to the conversation: the user request first, then every assistant
  // message and every tool-result message, in order.
  Json messages = Json::array();
};

// The text form of an outcome that the model and the hook's fallback see.
std::string tool_outcome_text(const ToolOutcome& outcome);

// Runs the prompt on top of `history`. Returns the final item, or none when a model stream ended
// without its final item. Fails with "CompletionError: " and the cause for a failed model call,
// "PromptError: " and the hook's reason when the hook stops, "PromptError: MaxTurnsError: reached
// max turns limit: " and the limit; a stop request fails with a `CancelledError`.
std::optional<AgentFinal> run_agent_loop(const AgentSetup& setup, const std::string& prompt,
                                         const Json& history, std::stop_token stop = {});

} // namespace vantory
