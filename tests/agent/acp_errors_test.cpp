// How agents' failures read: error answers and error output as real adapters write them, the
// sign-in ways a user can take, and the lines of error output that tell a cause.
#include "agent/acp_errors.h"

#include "common/test_support.h"
#include "support/text.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// The terminal sequences in the samples, colours and window title alike, begin with this byte, so
// one search for it finds a leftover of either.
constexpr std::string_view kEscape = "\x1b";

// What a reading shown to a user must never hold.
void expect_readable(const std::string& reading) {
  EXPECT_EQ(reading.find(kEscape), std::string::npos) << reading;
  // A cause is added to the message in full-width parentheses. Taking the last line of kClaudeDump
  // blindly would add "（}）", which tells the user nothing.
  for (std::string_view lone : {"（}）", "（]）", "（{）", "（)）"})
    EXPECT_EQ(reading.find(lone), std::string::npos) << reading;
  EXPECT_NE(trim_white_space(reading), "}") << reading;
}

// The Claude adapter, not signed in: its error and the object dump on its error output.
const std::vector<std::string> kClaudeDump = {
    "Error handling request {",
    "  jsonrpc: '2.0',",
    "  id: 2,",
    "  method: 'session/new',",
    "  params: { cwd: '/home/u/.local/share/Vantory/agent-workspaces/p', mcpServers: [ [Object] ] "
    "}",
    "} {",
    "  code: -32603,",
    "  message: 'Internal error',",
    "  data: { details: 'Query closed before response received' }",
    "}",
};

// The Codex adapter offline: a coloured log line.
const std::string kCodexLogLine =
    "\x1b[2m2026-05-01T10:00:00.123456Z\x1b[0m \x1b[31mERROR\x1b[0m "
    "\x1b[2mcodex_core::client\x1b[0m\x1b[2m:\x1b[0m stream disconnected before completion: "
    "error sending request for url (https://api.openai.com/v1/responses)";

// Each case gives an error answer and the error output that came with it. Details in the answer
// take the place of a generic message such as "Internal error", and a telling line of the output
// follows in parentheses.
TEST(AcpErrorReading, RealAdapterFailuresReadAsTheirMessageDetailsAndCause) {
  struct Case {
    const char* name;
    std::string error;
    std::vector<std::string> error_output;
    std::string reading;
  };
  const Case cases[] = {
      {"the Claude adapter's internal error with details and an object dump",
       R"({"code":-32603,"message":"Internal error","data":{"details":"Query closed before response received"}})",
       kClaudeDump, "Query closed before response received（Error handling request）"},
      {"details with nothing on the error output",
       R"({"code":-32603,"message":"Internal error","data":{"details":"model unreachable: connect ECONNREFUSED 127.0.0.1:443"}})",
       {},
       "model unreachable: connect ECONNREFUSED 127.0.0.1:443"},
      {"the Codex adapter's internal error and its coloured log line",
       R"({"code":-32603,"message":"Internal error"})",
       {kCodexLogLine},
       "Internal error（ERROR codex_core::client: stream disconnected before completion: error "
       "sending request for url (https://api.openai.com/v1/responses)）"},
      {"an internal error whose output holds punctuation only",
       R"({"code":-32603,"message":"Internal error","data":{"message":"boom"}})",
       {"{", "}", "", "---"},
       "boom"},
      {"a node stack below the cause",
       R"({"code":-32603,"message":"Query closed before response received"})",
       {"Error: API key is invalid", "    at Query.close (file:///x/sdk.mjs:10:5)",
        "    at process.processTicksAndRejections (node:internal/process/task_queues:95:5)"},
       "Query closed before response received（Error: API key is invalid）"},
      {"a text as data",
       R"({"code":-32602,"message":"Invalid params","data":"sessionId is missing"})",
       {},
       "sessionId is missing"},
      {"an own message with plain data",
       R"({"code":-32002,"message":"Resource not found","data":{"uri":"file:///x"}})",
       {"unrelated"},
       "Resource not found: uri: file:///x"},
      {"data too long to be a detail",
       R"({"code":-32603,"message":"Rate limited","data":{"trace":")" + std::string(300, 'x') +
           R"("}})",
       {},
       "Rate limited"},
      {"an error without a message", R"({"code":5})", {}, R"(ACP: {"code":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name "Claude" is passed for the other adapters' cases too, and the ways to sign in are
    // empty: no reading expected here mentions either, as none of these errors is a sign-in
    // refusal.
    const std::string reading =
        acp_error_text(parse_json(c.error), "Claude", SignInWays{}, c.error_output);
    EXPECT_EQ(reading, c.reading);
    // Checked apart from the exact text, so that an expected reading changed to hold a stray brace
    // or an escape still fails.
    expect_readable(reading);
    // A generic message never stands alone when the agent gave details.
    if (parse_json(c.error).contains("data")) {
      EXPECT_NE(reading, "Internal error");
    }
  }
}

// Tests the choice of the line by itself, without an error answer around it. An empty result means
// that no line holds words, so there is no cause to show.
TEST(AcpErrorReading, TheTellingLineOfErrorOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string telling;
  };
  // In the object dump the indented members hold words too, yet the unindented opening line is
  // expected, without its brace. The Chinese line counts as words while "｝" and "…" do not, so
  // being outside ASCII decides nothing by itself. The title sample is written as two literals
  // because "\x07" followed directly by "fa" would be read as one longer hex escape.
  const Case cases[] = {
      {"a lone brace", {"}"}, ""},
      {"the last line with words",
       {"Invalid API key · Please run /login", "]"},
       "Invalid API key · Please run /login"},
      {"an object dump", kClaudeDump, "Error handling request"},
      {"a coloured log line",
       {kCodexLogLine},
       "ERROR codex_core::client: stream disconnected before completion: error sending request "
       "for url (https://api.openai.com/v1/responses)"},
      {"a bracketed time stamp", {"[10:00:01.500] quota used up"}, "quota used up"},
      {"a title sequence and a bell",
       {"\x1b]0;codex\x07"
        "failed to refresh token\x1b[K"},
       "failed to refresh token"},
      {"Chinese words", {"配额已用完", "{}"}, "配额已用完"},
      {"drawing and full-width signs",
       {"model overloaded", "╰──────╯", "｝", "…"},
       "model overloaded"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(telling_error_line(c.lines), c.telling);
  }
}

// The ways the real adapters list to sign in: only those a user can take from here are named.
TEST(AcpErrorReading, ASignInRefusalNamesTheWaysTheUserCanTake) {
  // The data folder is a fresh temporary one and CODEX_PATH is cleared, so a Codex program or
  // setting on the machine running the test cannot change the command expected below. `data` is
  // declared first and so outlives the variable that points to it.
  TempDir data;
  ScopedEnv home("VANTORY_HOME", data.path().string());
  ScopedEnv codex_path("CODEX_PATH", std::nullopt);
  // The raw string needs the delimiter `j`: the first description ends in `)"`, which would close
  // a plain R"( literal in the middle of the JSON.
  const Json codex_methods = parse_json(R"j([
      {"id":"chatgpt","name":"Login with ChatGPT","description":"Use your ChatGPT login with Codex CLI (requires a paid ChatGPT subscription)"
},
      {"id":"codex-api-key","name":"Use CODEX_API_KEY","description":"Requires setting the `CODEX_API_KEY` environment variable."},
      {"id":"openai-api-key","name":"Use OPENAI_API_KEY","description":"Requires setting the OPENAI_API_KEY environment variable."}])j");
  const Json claude_methods = parse_json(
      R"([{"id":"claude-login","name":"Log in with Claude Code","description":"Run `claude /login` in the terminal"}])");
  // Here the variables are listed in "vars", whereas the Codex methods above name theirs only in
  // the description, so both forms are covered. The first entry holds Vantory's own token, which
  // must not be offered to the user.
  const Json env_var_methods = parse_json(R"([
      {"id":"cloud","name":"Vantory token","type":"env_var","vars":[{"name":"VANTORY_CLOUD_TOKEN"}]},
      {"id":"moonshot","name":"Moonshot key","type":"env_var","vars":[{"name":"MOONSHOT_API_KEY"}]}])");
  const Json refusal = parse_json(R"({"code":-32000,"message":"Authentication required"})");
  struct Case {
    const char* name;
    std::string kind;
    Json methods;
    std::filesystem::path program;
    std::string text;
  };
  // The commands come from different places: for Claude it is the text between backticks in the
  // method's description, for Kimi the program's path with "login" behind it, quoted because of
  // the blank in "my tools". An agent of unknown kind is shown under the kind itself, and without
  // any way to sign in the text just sends the user to that agent.
  const Case cases[] = {
      {"the Codex adapter", "codex", codex_methods, "/x/codex-acp",
       "Codex 需要登录后才能使用：在终端运行 codex login，或在启动 Vantory 前设置环境变量 "
       "CODEX_API_KEY, OPENAI_API_KEY"},
      {"the Claude adapter's own command", "claude", claude_methods, "/x/claude-agent-acp",
       "Claude 需要登录后才能使用：在终端运行 claude /login"},
      {"Kimi through its program, with a variable but never Vantory's own", "kimi", env_var_methods,
       "/opt/my tools/kimi",
       "Kimi 需要登录后才能使用：在终端运行 '/opt/my tools/kimi' login，或在启动 Vantory "
       "前设置环境变量 MOONSHOT_API_KEY"},
      {"another agent that names no way", "other", Json::array(), "",
       "other 需要登录后才能使用，请先在该 Agent 中登录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignInWays ways = sign_in_ways(c.kind, c.methods, c.program);
    // The lone "}" stands for error output that came with the refusal; the expected texts show
    // that it adds nothing.
    EXPECT_EQ(acp_error_text(refusal, agent_display_name(c.kind), ways, {"}"}), c.text);
  }

  // The Codex program installed beside the adapter is the one whose sign-in counts.
  write_file(data / "agents" / "node_modules" / ".bin" / "codex", "#!/bin/sh\n");
  // This must come after the loop, whose Codex case expects the plain "codex login": with the file
  // in place, the same arguments give the installed program's full path instead.
  EXPECT_EQ(sign_in_ways("codex", codex_methods, "/x/codex-acp").command,
            quote_for_shell((data / "agents" / "node_modules" / ".bin" / "codex").string()) +
                " login");
}

// The method Vantory signs in with is one whose variables the environment holds.
TEST(AcpErrorReading, AnEnvironmentSignInNeedsItsVariableSet) {
  // The second method names the right variable and stands before the third, but its type is
  // "terminal", so it must be passed over. The first names no variable at all.
  const Json methods = parse_json(R"j([
      {"id":"chatgpt","name":"Login with ChatGPT","description":"Use your ChatGPT login"},
      {"id":"terminal","name":"Terminal","type":"terminal","description":"needs OPENAI_API_KEY environment variable"},
      {"id":"openai-api-key","name":"Use OPENAI_API_KEY","description":"Requires setting the OPENAI_API_KEY environment variable."}])j");
  // The lookup is passed in, so the result does not depend on which keys the machine running the
  // test has set.
  auto holds_openai = [](std::string_view name) { return name == "OPENAI_API_KEY"; };
  std::optional<EnvironmentSignIn> found = environment_sign_in(methods, holds_openai);
  // Stops the test when nothing was found, because the next lines dereference the optional.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->method_id, "openai-api-key");
  EXPECT_EQ(found->variable, "OPENAI_API_KEY");
  // With the same methods but no variable held there is nothing to sign in with, so the result is
  // empty rather than the first method that fits.
  EXPECT_FALSE(environment_sign_in(methods, [](std::string_view) { return false; }));
}

} // namespace
} // namespace vantory::testing
