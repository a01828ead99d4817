// Internal to src/agent.
// The ACP client's requests and the message loop that serves one request to its end. The
// client has at most one request of its own outstanding on a connection. While it waits, the
// agent streams session updates, asks the user for permission and may send requests the client
// does not serve; the loop handles all of them in arrival order, watches the turn's cancel
// signal and the request's deadline, and returns the response's result or an error.
//
// The wait takes the first of four events, and when several are ready at once it takes them in
// this fixed order: the cancel signal, the deadline, a permission answer, a line of output.
//
// Failures that leave the agent's stream untrustworthy (a line too long or not JSON, a failed
// read or write, an early exit, a prompt that would not be called off) mark the connection
// broken; its owner drops it. A "session/prompt" that fails while the agent may still be working
// on it (its deadline, too many permission requests, unusable permission options) is called off
// with "session/cancel" and a drain, as a stop is, so that it edits nothing afterwards.
//
// Threads: each function runs on the task that owns the connection and context; the user's
// permission answers come from other threads through `pending_permissions`.
#pragma once

#include "agent/acp_connection.h"
#include "agent/cancel_signal.h"
#include "agent/session_updates.h"
#include "support/json.h"

#include <cstdint>
#include <string_view>

namespace vantory {

// The error of a request stopped through the cancel signal.
inline constexpr std::string_view kAgentStoppedMessage =
    "已停止 Agent。已完成的操作保留，可通过撤销恢复。";
// Most permission requests one request may have open.
inline constexpr std::size_t kMaxOpenPermissions = 32;

// Sends {"jsonrpc", "id", "method", "params"} with the connection's next request id and waits
// for the response (`timeouts.prompt` for "session/prompt", `timeouts.request` otherwise,
// counted from the write). Returns the response's "result" (null when absent). Afterwards every
// permission request still open is answered "cancelled" and reported with "授权请求已结束".
// Fails with the loop's errors: the stop message, "ACP {method} 超时，请检查 Agent 登录和连接",
// "ACP 进程提前退出：{last error line}", "ACP 消息过大", "ACP 输出不是合法 JSON", "ACP: {error}",
// "过多待处理授权请求", "ACP 授权选项无效", or the system's error of a read or write.
Json send_acp_request(AcpConnection& connection, AgentEventContext& context,
                      const CancelReceiver& cancel, std::string_view method, Json params);

// After "session/cancel": reads on for at most `timeouts.drain`, passing on the session's
// updates and answering every permission request "cancelled", until the response to
// `request_id` arrives (true), the output ends or the time is up (false). Lines that are not
// JSON are skipped. Fails with "ACP 消息过大" or a write error.
bool drain_after_cancel(AcpConnection& connection, AgentEventContext& context,
                        std::uint64_t request_id);

// When `update` is a "config_option_update" with a "configOptions" array, that array becomes
// the connection's config options.
void apply_config_option_update(AcpConnection& connection, const Json& update);

// Between requests: reads what the agent wrote while nobody waited, until a quiet window of
// `timeouts.pump_quiet` passes without a complete line. Config option updates of the session
// are applied; permission requests are answered "cancelled" and other requests refused with
// -32601, so that the agent never waits for an answer nobody will give. A partial line stays in
// the line buffer. Fails (marking the connection broken) with "ACP 进程提前退出：…",
// "ACP 消息过大", "ACP 输出不是合法 JSON" or the system's error.
void pump_acp_messages(AcpConnection& connection);

} // namespace vantory
