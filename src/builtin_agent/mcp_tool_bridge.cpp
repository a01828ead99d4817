/*
 * Carries a model's tool call to the MCP session and brings the reply back as items the model can
 * read. `BridgedTool::call` parses the argument text, sends the request with a deadline and hands
 * the reply to `convert_mcp_tool_result`. That function maps the content blocks one by one, places
 * the structured content among them, and only then strips picture data the structured copy
 * repeats. Errors on the way become outcomes through `failure`, while a cancellation passes on to
 * the caller.
 */
#include "builtin_agent/mcp_tool_bridge.h"

#include "support/error.h"
#include "support/text.h"

#include <vector>

namespace vantory {

namespace {

// The match is exact, so "image/PNG" or a type with parameters gives nothing. The converter then
// keeps the whole block as JSON text instead of an image.
std::optional<std::string> image_format(const Json& mime_type) {
  static const std::pair<std::string_view, std::string_view> kFormats[] = {
      {"image/jpeg", "jpeg"},  {"image/png", "png"},   {"image/gif", "gif"},
      {"image/webp", "webp"},  {"image/heic", "heic"}, {"image/heif", "heif"},
      {"image/svg+xml", "svg"}};
  if (!mime_type.is_string())
    return std::nullopt;
  for (const auto& [mime, format] : kFormats) {
    if (mime_type.get_ref<const std::string&>() == mime)
      return std::string(format);
  }
  return std::nullopt;
}

// Data that is not a string becomes "", which `drop_repeated_pictures` later skips.
Json image_item(const Json& data, const std::string& format) {
  return Json{{"type", "image"},
              {"data", {{"type", "base64"}, {"value", data.is_string() ? data : Json("")}}},
              {"media_type", format}};
}

Json text_item(std::string text) {
  return Json{{"type", "text"}, {"text", std::move(text)}};
}

// The text goes to the model as an item and to the caller as `error`. `raw_result` stays unset,
// which tells readers of the outcome that there is no server reply to show.
ToolOutcome failure(std::string text) {
  ToolOutcome outcome;
  outcome.ok = false;
  outcome.items = Json::array({text_item(text)});
  outcome.error = std::move(text);
  return outcome;
}

// `call` has already dealt with objects and null, so the only kind left for the last line is an
// array.
std::string json_type_name(const Json& value) {
  if (value.is_boolean())
    return "boolean";
  if (value.is_number())
    return "number";
  if (value.is_string())
    return "string";
  return "array";
}

// Whether `text` is one of the pictures' data, or a data address holding it.
bool is_picture_data(const std::string& text, const std::vector<std::string_view>& pictures) {
  for (std::string_view picture : pictures) {
    // With the picture "AAAA", both "AAAA" and "data:image/png;base64,AAAA" match, but "xAAAA"
    // does not: a longer text must start as a data address.
    if (text.ends_with(picture) && (text.size() == picture.size() || text.starts_with("data:")))
      return true;
  }
  return false;
}

// `value` without the members and elements that hold one of the pictures' data.
Json without_picture_data(const Json& value, const std::vector<std::string_view>& pictures) {
  // A string can only be dropped by the object or array that holds it, so the test runs on members
  // before descending. With the picture "AAAA", {"frame": "AAAA", "width": 2} becomes {"width":
  // 2}.
  auto holds_picture = [&](const Json& member) {
    return member.is_string() && is_picture_data(member.get_ref<const std::string&>(), pictures);
  };
  if (value.is_object()) {
    Json kept = Json::object();
    for (const auto& [key, member] : value.items()) {
      if (!holds_picture(member))
        kept[key] = without_picture_data(member, pictures);
    }
    return kept;
  }
  if (value.is_array()) {
    Json kept = Json::array();
    for (const Json& element : value) {
      if (!holds_picture(element))
        kept.push_back(without_picture_data(element, pictures));
    }
    return kept;
  }
  return value;
}

// A result that carries pictures repeats them in its structured content (a frame tool's value
// is the picture's data); the model gets each picture once, as the picture.
void drop_repeated_pictures(Json& items) {
  // These views point into the strings of the image items. They stay valid because the second loop
  // rewrites only the "value" of json items and neither adds nor removes items.
  std::vector<std::string_view> pictures;
  for (const Json& item : items) {
    const Json& data = json_member(json_member(item, "data"), "value");
    // Empty data is left out because every string ends with the empty string: it would match every
    // empty text and every data address.
    if (is_text(json_member(item, "type"), "image") && data.is_string() &&
        !data.get_ref<const std::string&>().empty())
      pictures.push_back(data.get_ref<const std::string&>());
  }
  if (pictures.empty())
    return;
  for (Json& item : items) {
    if (is_text(json_member(item, "type"), "json"))
      item["value"] = without_picture_data(item["value"], pictures);
  }
}

} // namespace

ToolOutcome convert_mcp_tool_result(std::string_view tool_name, const Json& result) {
  Json items = Json::array();
  const Json& content = json_member(result, "content");
  const bool has_structured = result.is_object() && result.contains("structuredContent");
  // A server may repeat its structured content as a text block. The compact form is what such a
  // block is compared with, character for character, so a copy with other spacing stays as text.
  const std::string structured_text =
      has_structured ? to_compact_json(result["structuredContent"]) : std::string();
  bool structured_placed = false;
  for (const Json& block : content.is_array() ? content : Json::array()) {
    const Json& type = json_member(block, "type");
    if (is_text(type, "text")) {
      const Json& text = json_member(block, "text");
      // The first matching text block is replaced by the structured value in the same position.
      // Later blocks with the same text stay text, so the value is placed once.
      if (has_structured && !structured_placed && is_text(text, structured_text)) {
        items.push_back(Json{{"type", "json"}, {"value", result["structuredContent"]}});
        structured_placed = true;
        continue;
      }
      items.push_back(text_item(text.is_string() ? text.get<std::string>() : std::string()));
      continue;
    }
    if (is_text(type, "image")) {
      // An image of an unlisted type falls through to the JSON text below, so its content still
      // reaches the model.
      if (std::optional<std::string> format = image_format(json_member(block, "mimeType"))) {
        items.push_back(image_item(json_member(block, "data"), *format));
        continue;
      }
    } else if (is_text(type, "resource")) {
      const Json& resource = json_member(block, "resource");
      if (resource.is_object() && resource.contains("blob")) {
        if (std::optional<std::string> format = image_format(json_member(resource, "mimeType"))) {
          items.push_back(image_item(resource["blob"], *format));
          continue;
        }
      }
    }
    try {
      items.push_back(text_item(to_compact_json(block)));
    } catch (const std::exception& error) {
      throw Error(std::string("failed to preserve an MCP content block as JSON: ") + error.what());
    }
  }
  // No text block stood for the structured content, so it goes to the front: a lone image block
  // then gives the items json, image.
  if (has_structured && !structured_placed)
    items.insert(items.begin(), Json{{"type", "json"}, {"value", result["structuredContent"]}});
  // This has to follow the insertion above, or a structured value placed at the front would keep
  // its picture data.
  drop_repeated_pictures(items);
  const bool is_error = is_true(json_member(result, "isError"));
  // Keeps the rule that items are never empty, even for a reply without content.
  if (items.empty())
    items.push_back(text_item(is_error ? "the MCP tool reported an error" : ""));
  ToolOutcome outcome;
  outcome.items = std::move(items);
  outcome.raw_result = result;
  // The items the server sent are kept on an error, since they usually explain it; `error` only
  // names the tool.
  if (is_error) {
    outcome.ok = false;
    outcome.error = "MCP tool '" + std::string(tool_name) + "' reported an execution error";
  }
  return outcome;
}

BridgedTool::BridgedTool(Json tool, std::shared_ptr<McpClient> session,
                         std::chrono::milliseconds limit)
    : m_tool(std::move(tool)), m_session(std::move(session)), m_limit(limit) {
  const Json& name = json_member(m_tool, "name");
  m_name = name.is_string() ? name.get<std::string>() : std::string();
}

ToolDefinition BridgedTool::definition() const {
  ToolDefinition definition;
  definition.name = m_name;
  const Json& description = json_member(m_tool, "description");
  definition.description = description.is_string() ? description.get<std::string>() : "";
  const Json& schema = json_member(m_tool, "inputSchema");
  definition.parameters = schema.is_object() ? schema : Json::object();
  return definition;
}

ToolOutcome BridgedTool::call(std::string_view arguments, std::stop_token stop) const {
  const std::string prefix = "MCP tool '" + m_name + "' ";
  // For " {}\n" the first kept position is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
  // Text of blanks alone gives an empty view, which counts as no arguments.
  const std::size_t first = arguments.find_first_not_of(" \t\r\n\f\v");
  const std::string_view trimmed =
      first == std::string_view::npos
          ? std::string_view()
          : arguments.substr(first, arguments.find_last_not_of(" \t\r\n\f\v") - first + 1);
  Json params = Json::object();
  params["name"] = m_name;
  if (!trimmed.empty()) {
    Json parsed;
    try {
      parsed = parse_json(trimmed);
    } catch (const std::exception& error) {
      return failure(prefix + "received invalid arguments: invalid JSON: " + error.what());
    }
    // Blank text and a JSON null both send the request without an "arguments" member; other values
    // that are not objects are refused before anything is sent.
    if (parsed.is_object())
      params["arguments"] = std::move(parsed);
    else if (!parsed.is_null())
      return failure(prefix + "received invalid arguments: expected a JSON object or null, got " +
                     json_type_name(parsed));
  }
  Json result;
  try {
    result = m_session->request("tools/call", std::move(params), McpClient::Clock::now() + m_limit,
                                stop);
  } catch (const CancelledError&) {
    // Handlers are tried in order, so this one must stay ahead of the general one for a
    // cancellation to leave as an exception.
    throw;
  } catch (const McpTimeoutError&) {
    // The cast drops fractions: a limit of 1500 ms is reported as "1s".
    return failure(
        prefix + "timed out after " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_limit).count()) + "s");
  } catch (const std::exception& error) {
    return failure(prefix + "request failed: " + error.what());
  }
  try {
    // A conversion error becomes a failed outcome with its own message, without the prefix and
    // without the raw result.
    return convert_mcp_tool_result(m_name, result);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

} // namespace vantory
