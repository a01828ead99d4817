// Internal to src/mcp.
// What one line from an MCP client means: parsing, the JSON-RPC 2.0 envelope and request-id
// checks in their fixed order, the answers to "initialize", "ping" and "tools/list", and the
// acceptance or refusal of "tools/call", whose name the tool registry looks up. No input or
// output happens here: the serving loop owns the state, writes the replies and starts the calls.
// Pure functions over the state they are given; called by the serving loop's thread only (any
// thread may call them on its own state).
#pragma once

#include "support/json.h"

#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace vantory {

// The protocol version answered when the client asks for one the server does not speak.
inline constexpr std::string_view kDefaultMcpProtocolVersion = "2025-11-25";
// At most this many tool calls may be active at once.
inline constexpr std::size_t kMaxActiveToolCalls = 8;
// Arrays and objects of an incoming line may nest this deep; one level more is a parse error.
inline constexpr int kMaxMcpJsonDepth = 127;

// The server's active tool calls: request key → the call's cancellation signal.
using McpActiveCalls = std::map<std::string, std::stop_source>;

// Write this response.
struct McpReply {
  Json response;
};
// Start this accepted tool call.
struct McpStartToolCall {
  std::string request_key;
  Json request_id;
  std::string tool_name;
  Json arguments;
  std::optional<Json> progress_token;
};
// Cancel the call with this key, if one is active.
struct McpCancelCall {
  std::string request_key;
};
// Do nothing.
struct McpIgnore {};

using McpOutcome = std::variant<McpReply, McpStartToolCall, McpCancelCall, McpIgnore>;

// Decides the outcome of one complete line (its newline included). Only a successful
// "initialize" writes `protocol_version`; empty means not initialized.
McpOutcome handle_mcp_line(std::string_view line, std::string& protocol_version,
                           const McpActiveCalls& active_calls);

// The compact JSON text of a request id: 7 and "7" have different keys.
std::string request_key(const Json& id);

// {"jsonrpc": "2.0", "id": id, "result": result}.
Json jsonrpc_result_response(Json id, Json result);
// {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}.
Json jsonrpc_error_response(Json id, int code, std::string message);

// `requested` when it is one of the four supported versions byte for byte, else the default.
std::string negotiate_protocol_version(std::string_view requested);

// True for an absent value, a string, or an integer that fits 64 bits signed or unsigned and was
// written without fraction or exponent; false for null, booleans, other numbers, arrays, objects.
bool is_valid_request_id(const std::optional<Json>& value);

// The result of a successful "initialize" for the negotiated `version`.
Json mcp_initialize_result(std::string_view version);

} // namespace vantory
