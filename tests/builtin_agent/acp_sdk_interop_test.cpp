// The official ACP library as the client of the real executable: what the built-in agent writes
// must be what the library's own schemas accept.
#include "acp_test_support.h"
#include "builtin_agent/saved_sessions.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::AgentHome;

// The client script's report of one exchange.
Json run_sdk_client(const AgentHome& home, const std::string& prompt, bool cancel_on_update) {
  auto env = home.env();
  env["ACP_CLIENT_EXECUTABLE"] = VANTORY_EXECUTABLE;
  env["ACP_CLIENT_PROJECT"] = home.project_id();
  env["ACP_CLIENT_PROMPT"] = prompt;
  env["ACP_CLIENT_CANCEL"] = cancel_on_update ? "1" : "0";
  const testing::RunResult run = testing::run_program(NODE_EXECUTABLE, {ACP_SDK_CLIENT}, env);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  if (run.exit_status != 0)
    return Json::object();
  return parse_json(run.out);
}

TEST(AcpSdkInterop, HandshakeSessionsAndPromptThroughTheLibrary) {
  AgentHome home;
  const Json report = run_sdk_client(home, "hi", false);
  ASSERT_TRUE(report.contains("initialize")) << report;
  const Json& init = report["initialize"]["result"];
  EXPECT_EQ(init["protocolVersion"], 1) << report;
  EXPECT_EQ(init["agentCapabilities"]["loadSession"], true);
  EXPECT_EQ(init["authMethods"], Json::array());

  const Json& created = report["newSession"]["result"];
  ASSERT_TRUE(created["sessionId"].is_string()) << report;
  const std::string session_id = created["sessionId"].get<std::string>();

  // Whatever the turn's outcome, it is one of the protocol's answers, and the session was saved.
  const Json& prompt = report["prompt"];
  ASSERT_TRUE(prompt.contains("result") || prompt.contains("error")) << report;
  if (prompt.contains("error")) {
    EXPECT_EQ(prompt["error"]["code"], -32603) << report;
    EXPECT_TRUE(prompt["error"]["data"].is_string()) << report;
  } else {
    EXPECT_EQ(prompt["result"]["stopReason"], "end_turn") << report;
  }
  EXPECT_NO_THROW(read_saved_session_file(home.session_path(session_id)));

  EXPECT_TRUE(report["loadSession"].contains("result")) << report;
  for (const Json& update : report["loadUpdates"])
    EXPECT_EQ(update["sessionId"], session_id);
}

} // namespace
} // namespace vantory
