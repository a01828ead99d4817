#include "mcp/mcp_tool_call.h"

#include "mcp/strip_project_history.h"
#include "support/json_raw.h"
#include "tools/tool_registry.h"

#include <exception>
#include <string_view>
#include <utility>

namespace vantory {

namespace {

constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";

Json text_content(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

Json image_content(Json mime_type, Json data) {
  Json item = Json::object();
  item["type"] = "image";
  item["mimeType"] = std::move(mime_type);
  item["data"] = std::move(data);
  return item;
}

// `compact` is the value's compact text for a text result, made by the caller.
Json tool_content(ToolResultKind kind, const Json& value, std::string compact) {
  if (kind == ToolResultKind::Image)
    return Json::array({image_content(json_member(value, "mimeType"), json_member(value, "data"))});
  if (kind == ToolResultKind::RenderedFrame) {
    const Json& url = json_member(value, "url");
    if (url.is_string() && url.get_ref<const std::string&>().starts_with(kPngDataPrefix)) {
      std::string data = url.get_ref<const std::string&>().substr(kPngDataPrefix.size());
      std::string caption = "Rendered animation frame at " +
                            to_compact_json(json_member(value, "seconds")) +
                            " seconds. Preview only; no asset saved.";
      return Json::array(
          {image_content("image/png", std::move(data)), text_content(std::move(caption))});
    }
  }
  if (kind != ToolResultKind::Text)
    compact = to_compact_json(value);
  return Json::array({text_content(std::move(compact))});
}

} // namespace

Json tool_success_result(ToolResultKind kind, Json value, bool structured_output) {
  const bool as_text = kind == ToolResultKind::Text;
  std::string compact = as_text ? to_compact_json(value) : std::string();
  // A text result carries its value twice, and the structured copy is then that same compact
  // text, written as it is, instead of a project's many thousand values written a second time.
  Json structured_text =
      structured_output && as_text ? compact_raw_json_of_text(compact, json_depth(value)) : Json();
  Json result = Json::object();
  result["content"] = tool_content(kind, value, std::move(compact));
  result["isError"] = false;
  if (structured_output) {
    // Moved in, not copied: a project's timeline is a tree of many thousand values.
    Json structured = Json::object();
    structured["result"] = as_text ? std::move(structured_text) : std::move(value);
    result["structuredContent"] = std::move(structured);
  }
  return result;
}

Json tool_failure_result(std::string text) {
  Json result = Json::object();
  result["isError"] = true;
  result["content"] = Json::array({text_content(std::move(text))});
  return result;
}

McpCallOutcome run_mcp_tool_call(Json request_id, const std::string& tool_name,
                                 std::optional<std::string> project_id, Json arguments,
                                 std::stop_token cancel, bool structured_output,
                                 const ToolRunner& runner) {
  auto cancelled = [&] {
    return McpCallOutcome{std::move(request_id),
                          tool_failure_result(std::string(kToolCallCancelledText))};
  };
  // A cancellation that came before the call got its thread means the tool never starts.
  if (cancel.stop_requested())
    return cancelled();

  std::optional<Json> value;
  std::string failure;
  try {
    value = runner(tool_name, arguments, ToolCallContext{std::move(project_id), cancel});
  } catch (const std::exception& error) {
    // Only the outermost message: wrapped causes are context for logs, not for the client.
    failure = error.what();
  }
  // A cancellation seen together with the tool's end wins, whatever the tool produced.
  if (cancel.stop_requested())
    return cancelled();
  if (!value)
    return McpCallOutcome{std::move(request_id), tool_failure_result(std::move(failure))};
  Json stripped = strip_project_history(std::move(*value));
  // The record says how its result reaches the model; a name the registry lacks (a runner may
  // serve such names) gets text.
  const RegisteredTool* tool = find_tool(tool_name);
  const ToolResultKind kind = tool ? tool->spec->result : ToolResultKind::Text;
  return McpCallOutcome{std::move(request_id),
                        tool_success_result(kind, std::move(stripped), structured_output)};
}

} // namespace vantory
