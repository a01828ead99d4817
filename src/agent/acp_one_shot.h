// One-shot ACP text requests: a fresh external agent process, outside any project
// conversation, asked for a plain text answer (the caption highlights use it). Nothing here
// reaches the interface: no agent events, no permission request shown to the user (the agent is
// always told "cancelled"), no session record, no MCP server.
//
// Threads: an exchange runs on its caller's thread; its process's standard-error reader is the
// only other thread.
#pragma once

#include "agent/acp_connection.h"
#include "support/json.h"

#include <string>
#include <string_view>

namespace vantory {

// The answer text stops growing once it holds this many bytes (the chunk that crosses the mark
// is kept whole).
inline constexpr std::size_t kOneShotTextCap = 512'000;
// Longest prompt a one-shot request takes, in bytes.
inline constexpr std::size_t kMaxOneShotPromptBytes = 48'000;

// Sends one request on the agent's standard input and waits for its response, at most
// `timeouts.one_shot_prompt` for "session/prompt" and `timeouts.request` otherwise, counted from
// the write. Meanwhile the text of every "agent_message_chunk" update is appended to `text`,
// permission requests are answered "cancelled" and other requests refused with -32601. Returns
// the response's "result" (null when absent). Fails with the time-out message naming `method`
// (`acp_timeout_message`), "ACP 进程提前退出：{last error line}", "ACP 消息过大",
// "ACP 输出不是合法 JSON", "ACP: {error}" or the system's error of a read or write. Never stops the
// agent: on a failure the caller decides what becomes of it.
Json send_acp_text_request(AcpConnection& agent, std::string_view method, Json params,
                           std::string& text);

// Asks an agent of kind "codex", "claude" or "kimi" for a text answer to `prompt`: starts the
// adapter in a fresh empty folder, runs "initialize", "session/new" and "session/prompt", and
// returns the streamed answer untrimmed. The process (with its children) and the folder are gone
// when this returns, whichever way. Fails with "不支持的 Agent", "消息为空或过长" (a prompt over
// 48,000 bytes or blank; nothing is started), the launch errors, "启动 ACP 失败", the request
// errors, "Agent 使用的 ACP 协议版本 {version} 不受支持（Vantory 支持版本 1）", "缺少字段
// sessionId", "Agent 已停止" (stop reason "cancelled") or "Agent 未返回内容".
std::string acp_prompt_text(std::string_view kind, std::string_view prompt,
                            const AcpTimeouts& timeouts = {});

} // namespace vantory
