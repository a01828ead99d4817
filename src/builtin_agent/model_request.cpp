/*
 * Builds a chat-completions body from the stored conversation. `chat_completion_body` walks the
 * history in order and lets one helper per role append to a shared message list, then adds tools,
 * settings and extra members. An item or role with no wire form throws, so the caller gets a whole
 * body or none, with the exception of some assistant items that are passed over. The two functions
 * at the end edit a finished body in place and therefore run after it.
 */
#include "builtin_agent/model_request.h"

#include "support/error.h"

namespace vantory {

namespace {

// Takes an array of JSON numbers, not a string. The test looks at how the number is stored:
// non-negative integers read from JSON text are unsigned, while one built in code from a signed
// `int` is refused even when it is in range.
std::string base64_encode(const Json& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data;
  for (const Json& byte : bytes) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
      throw Error("raw media data must be bytes");
    data.push_back(static_cast<char>(byte.get<std::uint64_t>()));
  }
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 3) {
    // Three bytes fill 24 bits, read back as four groups of six. The two bytes 77 and 97 give
    // 0x4D6100, whose groups are 19, 22, 4 and 0; the last has no byte behind it, so the output is
    // "TWE=".
    std::uint32_t chunk = static_cast<unsigned char>(data[at]) << 16;
    if (at + 1 < data.size())
      chunk |= static_cast<unsigned char>(data[at + 1]) << 8;
    if (at + 2 < data.size())
      chunk |= static_cast<unsigned char>(data[at + 2]);
    out.push_back(kAlphabet[(chunk >> 18) & 63]);
    out.push_back(kAlphabet[(chunk >> 12) & 63]);
    out.push_back(at + 1 < data.size() ? kAlphabet[(chunk >> 6) & 63] : '=');
    out.push_back(at + 2 < data.size() ? kAlphabet[chunk & 63] : '=');
  }
  return out;
}

// The stored type is the short form, such as "jpeg". Only "svg" needs its own case, because its
// MIME type carries a suffix; a missing type is taken as PNG.
std::string image_mime_type(const Json& media_type) {
  if (!media_type.is_string())
    return "image/png";
  const std::string& kind = media_type.get_ref<const std::string&>();
  if (kind == "svg")
    return "image/svg+xml";
  return "image/" + kind;
}

// The address of an image item: a data address for inline data, the URL itself otherwise.
std::string image_address(const Json& image) {
  const Json& data = json_member(image, "data");
  const Json& kind = json_member(data, "type");
  const Json& value = json_member(data, "value");
  // The value is already encoded and is pasted in unchanged: "AAAA" with the type "png" becomes
  // "data:image/png;base64,AAAA".
  if (is_text(kind, "base64") && value.is_string())
    return "data:" + image_mime_type(json_member(image, "media_type")) + ";base64," +
           value.get<std::string>();
  if (is_text(kind, "raw") && value.is_array())
    return "data:" + image_mime_type(json_member(image, "media_type")) + ";base64," +
           base64_encode(value);
  // The text of these three kinds is passed on as the address without a check of its form.
  if ((is_text(kind, "url") || is_text(kind, "string") || is_text(kind, "fileId")) &&
      value.is_string())
    return value.get<std::string>();
  throw Error("image without usable data cannot be sent");
}

Json image_part(const Json& image) {
  Json url = Json::object();
  url["url"] = image_address(image);
  if (const Json& detail = json_member(image, "detail"); detail.is_string())
    url["detail"] = detail;
  return Json{{"type", "image_url"}, {"image_url", std::move(url)}};
}

Json text_part(const Json& text) {
  return Json{{"type", "text"}, {"text", text.is_string() ? text : Json("")}};
}

// A tool message's content: the text of a lone text item, else a list of parts.
Json tool_message_content(const Json& items) {
  // Every item becomes a text or image part first, and the short form is chosen from the finished
  // parts. An unknown item throws rather than vanishing from the result.
  Json parts = Json::array();
  for (const Json& item : items.is_array() ? items : Json::array()) {
    const Json& type = json_member(item, "type");
    if (is_text(type, "text"))
      parts.push_back(text_part(json_member(item, "text")));
    else if (is_text(type, "json"))
      parts.push_back(
          Json{{"type", "text"}, {"text", to_compact_json(json_member(item, "value"))}});
    else if (is_text(type, "image"))
      parts.push_back(image_part(item));
    else
      throw Error("tool result item cannot be sent: " + to_compact_json(type));
  }
  // Structured values have become text parts by now, so a lone json item is also sent as a plain
  // string, not as a list.
  if (parts.size() == 1 && is_text(parts[0]["type"], "text"))
    return parts[0]["text"];
  if (parts.empty())
    return "";
  return parts;
}

// Tool results are appended at once while text and images are gathered until the end. A message
// holding text and then a tool result thus gives the tool message first and the user message
// second, which keeps tool results directly behind the assistant message that made the calls, as
// the chat format expects.
void append_user_message(Json& messages, const Json& message) {
  Json parts = Json::array();
  const Json& content = json_member(message, "content");
  for (const Json& item : content.is_array() ? content : Json::array()) {
    const Json& type = json_member(item, "type");
    if (is_text(type, "toolresult")) {
      Json tool = Json::object();
      tool["role"] = "tool";
      const Json& call = json_member(item, "call");
      tool["tool_call_id"] = call.is_string() ? call : Json("");
      tool["content"] = tool_message_content(json_member(item, "content"));
      messages.push_back(std::move(tool));
    } else if (is_text(type, "text")) {
      parts.push_back(text_part(json_member(item, "text")));
    } else if (is_text(type, "image")) {
      parts.push_back(image_part(item));
    } else {
      throw Error("user content cannot be sent: " + to_compact_json(type));
    }
  }
  // A message of tool results alone ends here, so no empty user message follows them.
  if (parts.empty())
    return;
  Json user = Json::object();
  user["role"] = "user";
  if (parts.size() == 1 && is_text(parts[0]["type"], "text"))
    user["content"] = parts[0]["text"];
  else
    user["content"] = std::move(parts);
  messages.push_back(std::move(user));
}

// The two kinds nest differently: a "text" part holds an object with a "text" member, a "summary"
// part holds the string itself. Pieces are joined without a separator and other kinds are skipped.
std::string reasoning_text(const Json& reasoning) {
  std::string text;
  const Json& parts = json_member(reasoning, "content");
  for (const Json& part : parts.is_array() ? parts : Json::array()) {
    const Json& type = json_member(part, "type");
    const Json& content = json_member(part, "content");
    if (is_text(type, "text") && json_member(content, "text").is_string())
      text += json_member(content, "text").get<std::string>();
    else if (is_text(type, "summary") && content.is_string())
      text += content.get<std::string>();
  }
  return text;
}

// Merges all items of one stored message into a single wire message. Text pieces are joined
// without a separator, and the flags record that an item was present even when its text is empty.
void append_assistant_message(Json& messages, const Json& message) {
  std::string text;
  bool has_text = false;
  std::string reasoning;
  bool has_reasoning = false;
  Json tool_calls = Json::array();
  const Json& content = json_member(message, "content");
  for (const Json& item : content.is_array() ? content : Json::array()) {
    const Json& type = json_member(item, "type");
    if (is_text(type, "text")) {
      if (const Json& piece = json_member(item, "text"); piece.is_string())
        text += piece.get<std::string>();
      has_text = true;
    } else if (is_text(type, "toolcall")) {
      const Json& function = json_member(item, "function");
      const Json& arguments = json_member(function, "arguments");
      Json call = Json::object();
      call["id"] = json_member(item, "id").is_string() ? json_member(item, "id") : Json("");
      call["type"] = "function";
      // The chat format wants the arguments as a string of JSON, so an object such as {"a": 1} is
      // written out as text, while a string is sent as the model wrote it.
      call["function"] =
          Json{{"name", json_member(function, "name").is_string() ? json_member(function, "name")
                                                                  : Json("")},
               {"arguments",
                arguments.is_string() ? arguments.get<std::string>() : to_compact_json(arguments)}};
      tool_calls.push_back(std::move(call));
    } else if (is_text(type, "reasoning")) {
      reasoning += reasoning_text(item);
      has_reasoning = true;
    }
    // Images the model made are not sent back.
  }
  Json assistant = Json::object();
  assistant["role"] = "assistant";
  // Content is null only for a message that has tool calls and no text item. A message with
  // neither still gets "", so the member is present in every case.
  if (has_text || tool_calls.empty())
    assistant["content"] = text;
  else
    assistant["content"] = nullptr;
  if (!tool_calls.empty())
    assistant["tool_calls"] = std::move(tool_calls);
  if (has_reasoning)
    assistant["reasoning_content"] = reasoning;
  messages.push_back(std::move(assistant));
}

// Rewrites the schema in place and recursively; the array case serves the lists under "anyOf" and
// its like. Objects without "properties" gain no members themselves.
void make_schema_strict(Json& schema) {
  if (schema.is_array()) {
    for (Json& element : schema)
      make_schema_strict(element);
    return;
  }
  if (!schema.is_object())
    return;
  if (schema.contains("properties") && schema["properties"].is_object()) {
    // Replaces the existing list: with the properties "a" and "b" and only "a" required before,
    // both are required afterwards.
    Json required = Json::array();
    for (auto& [name, property] : schema["properties"].items()) {
      required.push_back(name);
      make_schema_strict(property);
    }
    schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
  }
  // Only these four keywords are followed besides "properties"; a schema under another keyword
  // stays as it was.
  for (const char* nested : {"items", "anyOf", "oneOf", "allOf"}) {
    if (schema.contains(nested))
      make_schema_strict(schema[nested]);
  }
}

} // namespace

Json user_text_message(std::string text) {
  return Json{{"role", "user"},
              {"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
}

Json chat_completion_body(const ModelRequest& request, std::string_view model,
                          bool strict_tool_schemas) {
  Json messages = Json::array();
  // The preamble comes ahead of the history, so a system message stored there becomes a second one
  // in the body.
  if (request.preamble)
    messages.push_back(Json{{"role", "system"}, {"content", *request.preamble}});
  for (const Json& message : request.history) {
    const Json& role = json_member(message, "role");
    if (is_text(role, "system")) {
      const Json& content = json_member(message, "content");
      messages.push_back(
          Json{{"role", "system"}, {"content", content.is_string() ? content : Json("")}});
    } else if (is_text(role, "user")) {
      append_user_message(messages, message);
    } else if (is_text(role, "assistant")) {
      append_assistant_message(messages, message);
    } else {
      throw Error("message cannot be sent: role " + to_compact_json(role));
    }
  }
  Json body = Json::object();
  // The id is taken from the argument alone; `model_override` is not read here, so a caller that
  // honours it passes it as `model`.
  body["model"] = std::string(model);
  body["messages"] = std::move(messages);
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const ToolDefinition& tool : request.tools) {
      Json function = Json::object();
      function["name"] = tool.name;
      function["description"] = tool.description;
      // This is a copy, so the strict rewrite below leaves the request's own schema unchanged.
      function["parameters"] = tool.parameters;
      if (strict_tool_schemas) {
        make_schema_strict(function["parameters"]);
        function["strict"] = true;
      }
      tools.push_back(Json{{"type", "function"}, {"function", std::move(function)}});
    }
    body["tools"] = std::move(tools);
  }
  if (request.tool_choice)
    body["tool_choice"] = *request.tool_choice;
  if (request.temperature)
    body["temperature"] = *request.temperature;
  if (request.max_tokens)
    body["max_tokens"] = *request.max_tokens;
  // Copied last, so an extra member replaces one of the same name: a temperature of 0.2 with an
  // extra "temperature" of 1 sends 1. The same holds for "messages" or "tools".
  if (request.extra_params && request.extra_params->is_object()) {
    for (const auto& [name, value] : request.extra_params->items())
      body[name] = value;
  }
  return body;
}

void rename_reasoning_content(Json& body) {
  Json& messages = body["messages"];
  if (!messages.is_array())
    return;
  for (Json& message : messages) {
    if (!message.is_object() || !is_text(json_member(message, "role"), "assistant") ||
        !message.contains("reasoning_content"))
      continue;
    // The value is copied out first because the erase destroys it.
    Json reasoning = message["reasoning_content"];
    message.erase("reasoning_content");
    message["reasoning"] = std::move(reasoning);
  }
}

void mark_system_prompt_cache(Json& body) {
  Json& messages = body["messages"];
  if (!messages.is_array())
    return;
  const Json mark = Json{{"type", "ephemeral"}};
  for (Json& message : messages) {
    if (!message.is_object() || !is_text(json_member(message, "role"), "system"))
      continue;
    Json& content = message["content"];
    if (content.is_string()) {
      // The text is copied into the new list before the assignment replaces the string it came
      // from.
      content = Json::array(
          {Json{{"type", "text"}, {"text", content.get<std::string>()}, {"cache_control", mark}}});
    } else if (content.is_array() && !content.empty() && content.back().is_object()) {
      content.back()["cache_control"] = mark;
    }
    // Only the first system message is considered, which is the preamble when there is one. The
    // search ends here even if its content could not take the mark, as with an empty list.
    return;
  }
}

} // namespace vantory
