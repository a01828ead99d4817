// What a user is told when an agent fails: one reading for every path (a turn in the window, the
// command line, the event log, a one-shot request). An error answer reads as the agent's own
// message with the details it gave, then the cause from its error output when that says
// something; a refusal for want of a sign-in reads as the ways to sign in that the user can take
// from here. The error as the agent sent it stays with the failure for the event log.
//
// Threads: plain functions and values, usable from any thread.
#pragma once

#include "agent/acp_connection.h"
#include "support/json.h"
#include "support/process.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The code of the protocol's "authentication required" error.
inline constexpr int kAcpAuthRequiredCode = -32000;

// The name a user knows the agent of `kind` by: "Codex", "Claude", "Kimi", "Vantory 内置 Agent"
// for "rig", else the kind as it is.
std::string agent_display_name(std::string_view kind);

// `text` without terminal control sequences (colours, cursor moves, titles) and other control
// characters but the tab.
std::string strip_terminal_escapes(std::string_view text);

// The line of an agent's error output (`lines`, oldest first) that says what went wrong: the last
// one, escapes removed and trimmed, that holds a word, passing over lines of punctuation only
// (a lone "}") and the inside of a multi-line object dump (the text before the dump's opening
// bracket counts as a line of its own); a leading time stamp is dropped. Empty when none does.
std::string telling_error_line(const std::vector<std::string>& lines);

// The error answer `error` (a response's "error" member) in words: its "message" with what its
// "data" adds (the data's "details" or "message" text, the data itself when it is a text, else a
// short text form: "key: value, …" for an object of plain values, or the compact JSON, when at
// most 200 characters); the data alone when the message is only the protocol's generic text
// ("Internal error", ...); "ACP: " and the error as compact JSON when it has neither.
std::string acp_error_reading(const Json& error);

// Whether `error` is the protocol's "authentication required" refusal: code -32000 with a
// message that speaks of authentication.
bool asks_for_sign_in(const Json& error);

// The ways a user can sign an agent in from here.
struct SignInWays {
  // The agent's own sign-in command, ready for a terminal.
  std::optional<std::string> command;
  // Environment variables of the agent's sign-in methods that Vantory would pass on.
  std::vector<std::string> variables;
};

// The variable names the sign-in method `method` (an entry of "authMethods") reads: the names of
// an environment-variable method ("vars", "varName"), else the variable its name or description
// says must be set ("… the OPENAI_API_KEY environment variable").
std::vector<std::string> sign_in_method_variables(const Json& method);

// A sign-in method Vantory can carry out: one whose variables the agent's environment holds.
struct EnvironmentSignIn {
  std::string method_id;
  std::string variable;
};
// The first method of `auth_methods` with an "id" whose variables `holds` all says are set.
std::optional<EnvironmentSignIn>
environment_sign_in(const Json& auth_methods,
                    const std::function<bool(std::string_view name)>& holds);

// After the refusal `refused` of the agent of `kind`: when it asks for a sign-in and `auth_methods`
// offers a method whose variables the agent's environment (`process`) holds, signs in with it by
// sending "authenticate" {"methodId"} through `send`, and returns true; the agent's refusal of
// that sign-in fails with `refused_sign_in_error`. False, sending nothing, otherwise.
bool sign_in_from_environment(
    const AcpErrorResponse& refused, std::string_view kind, const Json& auth_methods,
    const SpawnOptions& process,
    const std::function<void(std::string_view method, Json params)>& send);

// The ways for the agent of `kind` whose "initialize" answer listed `auth_methods`, launched as
// `program`: its own sign-in command (one its methods quote between backticks, else "codex login"
// through the Codex program handed to the adapter, "claude /login", or "kimi login" through the
// launched program), and the variables of its methods that are not Vantory's own secrets (which
// it never passes on).
SignInWays sign_in_ways(std::string_view kind, const Json& auth_methods,
                        const std::filesystem::path& program);

// The sign-in sentence: "{agent} 需要登录后才能使用：在终端运行 {command}，或在启动 Vantory
// 前设置环境变量 {variables}" (either half alone when only it exists), or "{agent}
// 需要登录后才能使用，请先在该 Agent 中登录" when there is no way to name.
std::string sign_in_sentence(std::string_view agent_name, const SignInWays& ways);

// The text of an agent's error answer: the sign-in sentence for a refusal that asks for a sign-in,
// else the reading, for an internal error (-32603) followed by "（{cause}）" when the agent's error
// output has a telling line that the reading does not already hold.
std::string acp_error_text(const Json& error, std::string_view agent_name, const SignInWays& ways,
                           const std::vector<std::string>& error_lines);

// An agent's error answer already told in words; telling it again keeps its text.
class ToldAcpError : public AcpErrorResponse {
public:
  using AcpErrorResponse::AcpErrorResponse;
};

// `AcpErrorResponse` `refused` told as `acp_error_text` tells it, for the agent of `kind` on
// `connection`; the raw error goes along. One already told stays as it is.
ToldAcpError readable_acp_error(const AcpErrorResponse& refused, std::string_view kind,
                                const AcpConnection& connection);

// "{agent} 未接受环境变量 {variable} 中的登录：{reading}": the agent refused the sign-in Vantory
// made for it with a variable of its environment.
ToldAcpError refused_sign_in_error(const AcpErrorResponse& refused, std::string_view kind,
                                   std::string_view variable);

} // namespace vantory
