/*
 * Decides what one line from an MCP client leads to, without running a tool itself. A line is
 * parsed, checked as a JSON-RPC message, split into notification or request, and then matched by
 * method; the outcome is a reply, a tool call to start, a call to cancel, or nothing. The caller
 * holds the state between lines: the protocol version, empty until "initialize" succeeds, and the
 * set of active calls, which is only read here.
 */
#include "mcp/mcp_messages.h"

#include "mcp/tool_listing.h"
#include "support/error.h"
#include "support/json_rpc_lines.h"
#include "tools/tool_catalog.h"
#include "tools/tool_registry.h"

#include <array>
#include <utility>

namespace vantory {

namespace {

constexpr std::array<std::string_view, 4> kSupportedVersions = {"2024-11-05", "2025-03-26",
                                                                "2025-06-18", "2025-11-25"};

constexpr std::string_view kServerName = "vantory";
// The program's version, as "--version" prints it.
constexpr std::string_view kServerVersion = VANTORY_VERSION;

// The first four are JSON-RPC's predefined codes; the two below them lie in the range it leaves to
// servers, -32099 to -32000.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerBusy = -32000;
constexpr int kNotInitialized = -32002;

McpReply error_reply(Json id, int code, std::string message) {
  return McpReply{jsonrpc_error_response(std::move(id), code, std::move(message))};
}

std::optional<Json> parse_line(std::string_view line) {
  // The reader would skip a byte-order mark; on this wire it is not white space.
  if (line.starts_with("\xEF\xBB\xBF"))
    return std::nullopt;
  try {
    return parse_json(line, kMaxMcpJsonDepth);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Tells a member that is present but null from one that is absent, which matters for "arguments",
// "progressToken", "cursor" and "id".
bool has_member(const Json& object, const char* key) {
  return object.is_object() && object.contains(key);
}

// Takes the arguments out of `message`, which the caller discards: a timeline among them may be a
// tree of many thousand values, not worth copying.
McpOutcome handle_tools_call(Json& message, const Json& id, std::string key,
                             const McpActiveCalls& active_calls) {
  const Json& params = json_member(message, "params");
  const Json& name = json_member(params, "name");
  std::string tool_name = name.is_string() ? name.get<std::string>() : std::string();
  Json arguments = Json::object();
  // Absent arguments mean {}, but an explicit null is moved in here and refused below. The name
  // was copied out before this, and the move leaves the message's id untouched, so the caller's
  // reference to it stays valid.
  if (has_member(params, "arguments"))
    arguments = std::move(message["params"]["arguments"]);
  std::optional<Json> progress_token;
  const Json& meta = json_member(params, "_meta");
  if (has_member(meta, "progressToken"))
    progress_token = meta["progressToken"];

  if (!arguments.is_object() || !is_valid_request_id(progress_token))
    return error_reply(id, kInvalidParams, "Invalid arguments or progressToken");
  if (!find_tool(tool_name))
    return error_reply(id, kInvalidParams, "Unknown tool");
  // Checked last, so a malformed call or an unknown tool is reported as such even when the server
  // is full.
  if (active_calls.size() >= kMaxActiveToolCalls)
    return error_reply(id, kServerBusy, "Too many active requests");
  return McpStartToolCall{std::move(key), id, std::move(tool_name), std::move(arguments),
                          std::move(progress_token)};
}

} // namespace

// The JSON text keeps the types apart: the number 1 gives 1, while the string "1" gives its quotes
// as well, so the two can be active together.
std::string request_key(const Json& id) {
  return to_compact_json(id);
}

Json jsonrpc_result_response(Json id, Json result) {
  return json_rpc_result(std::move(id), std::move(result));
}

Json jsonrpc_error_response(Json id, int code, std::string message) {
  return json_rpc_error(std::move(id), code, std::move(message));
}

// An unsupported version is no error: the client is offered the default and can decide whether to
// go on.
std::string negotiate_protocol_version(std::string_view requested) {
  for (std::string_view version : kSupportedVersions) {
    if (requested == version)
      return std::string(version);
  }
  return std::string(kDefaultMcpProtocolVersion);
}

// An absent value passes, as a progress token is optional, but a null that is present fails. So 7
// and "7" are valid, 7.5 and 1e3 are not.
bool is_valid_request_id(const std::optional<Json>& value) {
  // The reader keeps a number as an integer only when it has no fraction or exponent and fits
  // 64 bits; everything else becomes a float.
  return !value || value->is_string() || value->is_number_integer();
}

Json mcp_initialize_result(std::string_view version) {
  Json result = Json::object();
  result["protocolVersion"] = std::string(version);
  result["capabilities"] = Json::object({{"tools", Json::object()}});
  Json info = Json::object();
  info["name"] = std::string(kServerName);
  info["version"] = std::string(kServerVersion);
  result["serverInfo"] = std::move(info);
  result["instructions"] = std::string(tool_usage_instructions());
  return result;
}

McpOutcome handle_mcp_line(std::string_view line, std::string& protocol_version,
                           const McpActiveCalls& active_calls) {
  std::optional<Json> parsed = parse_line(line);
  if (!parsed)
    return error_reply(nullptr, kParseError, "Parse error");
  Json& message = *parsed;

  const Json& jsonrpc = json_member(message, "jsonrpc");
  const Json& method_value = json_member(message, "method");
  // A batch, being an array, ends here too and is refused with a null id.
  if (!message.is_object() || !is_text(jsonrpc, "2.0") || !method_value.is_string()) {
    // The id is echoed whatever its type, an object or an array included, so that a client can
    // match the refusal to what it sent.
    Json id = has_member(message, "id") ? std::move(message["id"]) : Json(nullptr);
    return error_reply(std::move(id), kInvalidRequest, "Invalid Request");
  }
  const std::string& method = method_value.get_ref<const std::string&>();

  // A message without an id is a notification and gets no reply, even for an unknown method. This
  // comes before the initialization check, so a cancellation is passed on at any time; its
  // requestId goes through the same key function as the call's id, so the two match.
  if (!message.contains("id")) {
    if (method == "notifications/cancelled")
      return McpCancelCall{request_key(json_member(json_member(message, "params"), "requestId"))};
    return McpIgnore{};
  }

  const Json& id = message["id"];
  if (!is_valid_request_id(id))
    return error_reply(nullptr, kInvalidRequest, "Invalid request id");
  std::string key = request_key(id);
  // The test covers every method, so even a ping may not reuse the id of a running tool call. Once
  // that call has left the active set, its id is free again.
  if (active_calls.contains(key))
    return error_reply(id, kInvalidRequest, "Duplicate active request id");

  const Json& params = json_member(message, "params");
  if (method == "initialize") {
    const Json& requested = json_member(params, "protocolVersion");
    if (!requested.is_string())
      return error_reply(id, kInvalidParams, "Missing protocolVersion");
    // The version doubles as the initialized flag and is set only after both checks, so a refused
    // "initialize" leaves the session as it was and the client can try again.
    if (!protocol_version.empty())
      return error_reply(id, kInvalidRequest, "Already initialized");
    protocol_version = negotiate_protocol_version(requested.get_ref<const std::string&>());
    return McpReply{jsonrpc_result_response(id, mcp_initialize_result(protocol_version))};
  }
  if (method == "ping")
    return McpReply{jsonrpc_result_response(id, Json::object())};
  // Ping is answered above this gate and so works before initialization. An unknown method sent
  // too early gets this error rather than "Method not found".
  if (protocol_version.empty())
    return error_reply(id, kNotInitialized, "Initialize first");
  if (method == "tools/list") {
    // No reply here hands out a cursor, so one sent by a client, even null, cannot be valid.
    if (has_member(params, "cursor"))
      return error_reply(id, kInvalidParams, "Invalid cursor; tool list fits in one page");
    return McpReply{jsonrpc_result_response(
        id, Json::object({{"tools", agent_tool_catalog(protocol_version)}}))};
  }
  if (method == "tools/call")
    return handle_tools_call(message, id, std::move(key), active_calls);
  return error_reply(id, kMethodNotFound, "Method not found");
}

} // namespace vantory
