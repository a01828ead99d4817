// The request that the built-in agent's model loop hands to its model, and its conversion into
// the OpenAI-compatible chat-completions body that goes on the wire.
//
// The conversation is kept in the stored form of the session file's "messages" (one JSON object
// per message: {"role": "system", "content": text}, {"role": "user", "content": [user items]},
// {"role": "assistant", "id", "content": [assistant items]}), so that the loop's history, the
// session file and the shaping all read one form. Pure functions; safe from any thread.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// One tool offered to the model.
struct ToolDefinition {
  std::string name;
  std::string description;
  // The JSON schema of the arguments.
  Json parameters = Json::object();
};

struct ModelRequest {
  // The system text, sent as the first message.
  std::optional<std::string> preamble{};
  // The conversation, oldest first, in the stored message form.
  Json history = Json::array();
  std::vector<ToolDefinition> tools{};
  // "none", "auto", "required" or {"type": "function", "function": {"name"}}.
  std::optional<Json> tool_choice{};
  std::optional<double> temperature{};
  std::optional<std::uint64_t> max_tokens{};
  // Members copied to the top level of the body (null or none: no members).
  std::optional<Json> extra_params{};
  // Replaces the model's own id in "model".
  std::optional<std::string> model_override{};
};

// A user message holding one text item.
Json user_text_message(std::string text);

// The chat-completions body of `request` with `model` as "model": "model", "messages", then
// "tools", "tool_choice", "temperature" and "max_tokens" when the request sets them, then every
// member of the extra parameters. With `strict_tool_schemas` every tool's schema is rewritten
// into the strict form (every property required, no others allowed). Fails with a message naming
// what cannot be sent (an audio, video or document item, a message of another role).
Json chat_completion_body(const ModelRequest& request, std::string_view model,
                          bool strict_tool_schemas);

// Moves each assistant message's "reasoning_content" member to "reasoning" (same value, at the
// end); other messages keep theirs.
void rename_reasoning_content(Json& body);

// Marks the system message's content with "cache_control": {"type": "ephemeral"}: a text becomes
// a list of one text part carrying the mark, a list gets the mark on its last part.
void mark_system_prompt_cache(Json& body);

} // namespace vantory
