/*
 * Carries one prompt through model rounds until the model answers without calling tools. A round
 * sends the whole conversation, gathers the stream into one turn, records the assistant message,
 * runs its calls in order and adds their results as one user message for the next round. The
 * caller gets the messages added on the way only on a normal end. Cancellation leaves as its own
 * exception, unwrapped, while model failures and stops by the hook or the round limit get a text
 * prefix.
 */
#include "builtin_agent/agent_loop.h"

#include "support/error.h"
#include "support/uuid.h"

namespace vantory {

namespace {

// Must be called inside a catch block: the exception being handled is attached as the cause, and
// outside one there is none to attach.
[[noreturn]] void completion_error(const std::exception& error) {
  throw Error(std::string("CompletionError: ") + error.what(), std::current_exception());
}

[[noreturn]] void prompt_error(const std::string& reason) {
  throw Error("PromptError: " + reason);
}

// A hook that stops because the prompt was abandoned ends the loop as a cancellation.
void check(const HookAnswer& answer, const std::stop_token& stop) {
  if (!answer.stop)
    return;
  if (stop.stop_requested())
    throw CancelledError();
  prompt_error(answer.reason);
}

// Blank argument text becomes {}, and {"a":1} becomes that object. Text that does not parse, such
// as {"a":, stays a plain string, so a malformed call can still be recorded in the conversation.
Json stored_arguments(const std::string& text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return Json::object();
  try {
    return parse_json(text);
  } catch (...) {
    return text;
  }
}

struct ModelTurn {
  std::string text;
  std::string reasoning;
  std::vector<ModelToolCall> calls;
  bool finished = false;
};

ModelTurn stream_turn(const AgentSetup& setup, ModelRequest request, std::stop_token stop) {
  ModelTurn turn;
  std::optional<VisionStream> stream;
  try {
    stream.emplace(vision_stream(*setup.model, std::move(request)));
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    completion_error(error);
  }
  for (;;) {
    std::optional<StreamItem> item;
    try {
      item = stream->next(stop);
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      completion_error(error);
    }
    // The turn ends with the stream, not at the Final item; a stream that stops without one leaves
    // finished false, and run_agent_loop then returns nothing.
    if (!item)
      return turn;
    switch (item->kind) {
    case StreamItem::Kind::Text:
      turn.text += item->text;
      if (setup.hook)
        check(setup.hook->forward_text_delta(item->text, turn.text), stop);
      break;
    case StreamItem::Kind::Reasoning:
      turn.reasoning += item->text;
      break;
    case StreamItem::Kind::ToolCall:
      turn.calls.push_back(std::move(item->call));
      break;
    case StreamItem::Kind::Final:
      turn.finished = true;
      break;
    }
  }
}

const AgentTool* find_tool(const AgentSetup& setup, const std::string& name) {
  for (const AgentTool& tool : setup.tools) {
    if (tool.definition.name == name)
      return &tool;
  }
  return nullptr;
}

} // namespace

// A failed outcome yields only its error, whatever its items hold. Otherwise the items are joined
// by line feeds, and an item of another type, or a text item whose text is not a string, shows as
// [image].
std::string tool_outcome_text(const ToolOutcome& outcome) {
  if (!outcome.ok)
    return outcome.error;
  std::string text;
  bool first = true;
  for (const Json& item : outcome.items) {
    if (!first)
      text.push_back('\n');
    first = false;
    const Json& type = json_member(item, "type");
    if (is_text(type, "text") && json_member(item, "text").is_string())
      text += item["text"].get<std::string>();
    else if (is_text(type, "json"))
      text += to_compact_json(json_member(item, "value"));
    else
      text += "[image]";
  }
  return text;
}

std::optional<AgentFinal> run_agent_loop(const AgentSetup& setup, const std::string& prompt,
                                         const Json& history, std::stop_token stop) {
  AgentFinal final;
  Json conversation = history.is_array() ? history : Json::array();
  // The history goes only into the conversation, so the caller can append final.messages to its
  // stored messages without doubling them.
  auto add = [&](Json message) {
    conversation.push_back(message);
    final.messages.push_back(std::move(message));
  };
  add(user_text_message(prompt));
  std::vector<ToolDefinition> definitions;
  for (const AgentTool& tool : setup.tools)
    definitions.push_back(tool.definition);

  for (std::size_t round = 0;; ++round) {
    if (stop.stop_requested())
      throw CancelledError();
    ModelRequest request;
    request.preamble = setup.preamble;
    request.history = conversation;
    request.tools = definitions;
    request.extra_params = setup.extra_params;
    ModelTurn turn = stream_turn(setup, std::move(request), stop);
    if (!turn.finished)
      return std::nullopt;

    Json content = Json::array();
    if (!turn.reasoning.empty())
      content.push_back(
          Json{{"type", "reasoning"},
               {"id", nullptr},
               {"content",
                Json::array({Json{{"type", "text"}, {"content", {{"text", turn.reasoning}}}}})}});
    // A turn without calls gets a text item even when the text is empty, so its content is not an
    // empty array.
    if (!turn.text.empty() || turn.calls.empty())
      content.push_back(Json{{"type", "text"}, {"text", turn.text}});
    for (ModelToolCall& call : turn.calls) {
      // Written back through the reference, because the tool result below must name the same id.
      if (call.id.empty())
        call.id = "call_" + new_uuid();
      content.push_back(
          Json{{"type", "toolcall"},
               {"id", call.id},
               {"function", {{"name", call.name}, {"arguments", stored_arguments(call.arguments)}}},
               {"signature", nullptr},
               {"additional_params", nullptr}});
    }
    add(Json{{"role", "assistant"}, {"id", nullptr}, {"content", std::move(content)}});
    if (turn.calls.empty()) {
      final.response = std::move(turn.text);
      return final;
    }
    // Tested only once the turn is known to hold calls: with a limit of 20, rounds 0 to 19 run
    // tools and round 20 may still answer, but calls in it end the prompt.
    if (round >= setup.turn_limit)
      prompt_error("MaxTurnsError: reached max turns limit: " + std::to_string(setup.turn_limit));

    Json results = Json::array();
    for (const ModelToolCall& call : turn.calls) {
      // The id the client sees: the model's own ids may repeat between prompts.
      const std::string hook_id = new_uuid();
      if (setup.hook)
        check(setup.hook->announce_tool_call(call.name, hook_id, call.arguments), stop);
      ToolOutcome outcome;
      if (const AgentTool* tool = find_tool(setup, call.name)) {
        outcome = tool->call(call.arguments, stop);
      } else {
        // An unknown tool does not end the prompt. The error goes into the items too, because the
        // result for the model is built from them.
        outcome.ok = false;
        outcome.error = "tool '" + call.name + "' is not available";
        outcome.items = Json::array({Json{{"type", "text"}, {"text", outcome.error}}});
      }
      if (setup.hook)
        check(
            setup.hook->report_tool_result(call.name, hook_id, outcome, tool_outcome_text(outcome)),
            stop);
      results.push_back(Json{{"type", "toolresult"},
                             {"call", call.id},
                             {"name", call.name},
                             {"content", outcome.items}});
    }
    add(Json{{"role", "user"}, {"content", std::move(results)}});
  }
}

} // namespace vantory
