// What a user is told when an agent answers a request with a JSON-RPC error: a sentence on how to
// sign in when the agent asks for a login, else the agent's own message text rather than the
// protocol's envelope. The error as the agent sent it stays with the failure for the event log.
//
// Threads: plain functions and values, usable from any thread.
#pragma once

#include "agent/acp_connection.h"
#include "support/json.h"

#include <string>
#include <string_view>

namespace vantory {

// The code of the protocol's "authentication required" error.
inline constexpr int kAcpAuthRequiredCode = -32000;

// The name a user knows the agent of `kind` by: "Codex", "Claude", "Kimi", "Vantory 内置 Agent"
// for "rig", else the kind as it is.
std::string agent_display_name(std::string_view kind);

// The text of an agent's error answer `error` (the response's "error" member):
// - "authentication required" (code -32000 with a message that speaks of authentication):
//   "{agent} 需要登录后才能使用，可用的登录方式：{name}（{description}）、…" with the names and
//   descriptions of `auth_methods` (the "authMethods" of its "initialize" answer), or
//   "{agent} 需要登录后才能使用，请先在该 Agent 中登录" when it listed none;
// - any other: its "message" (its "data" instead when that is a text and the message only the
//   protocol's generic text), followed by "（{last_error_line}）" for an internal error (-32603)
//   whose message is all there is, when the agent wrote a line to standard error;
// - an error without a text message: "ACP: " and the error as compact JSON.
std::string acp_error_text(const Json& error, std::string_view agent_name, const Json& auth_methods,
                           std::string_view last_error_line);

// `AcpErrorResponse` `refused` with the text of `acp_error_text`, for the agent of `kind` on
// `connection`; the raw error goes along.
AcpErrorResponse readable_acp_error(const AcpErrorResponse& refused, std::string_view kind,
                                    const AcpConnection& connection);

} // namespace vantory
