// The official MCP library as the client of the real executable in its "mcp" role: what the
// server writes must be what the library takes without complaint, and what it answers must hold
// while projects change under a running server.
#include "common/test_support.h"
#include "support/json.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(McpSdkInterop, ProgressCancellationAndDeletedProjects) {
  testing::TempDir dir;
  const std::string home = (dir / "home").string();
  const testing::RunResult run =
      testing::run_program(NODE_EXECUTABLE, {MCP_SDK_CLIENT},
                           {{"MCP_CLIENT_EXECUTABLE", VANTORY_EXECUTABLE}, {"VANTORY_HOME", home}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const Json report = parse_json(run.out);

  // No progress after a reply, and no reply to a cancelled request.
  EXPECT_EQ(report["errors"], Json::array()) << report;
  EXPECT_EQ(report["progressCalls"]["answered"], 100) << report;
  // A call that runs on is reported once, before its reply.
  EXPECT_EQ(to_compact_json(report["heldCall"]), R"({"progressSeen":1,"answered":true})") << report;
  EXPECT_EQ(report["cancelledCall"], "aborted") << report;
  // What the cancelled call did stays done.
  EXPECT_EQ(report["renamedAfterCancel"], true) << report;

  for (const char* deleted : {"deletedHere", "deletedElsewhere"}) {
    SCOPED_TRACE(deleted);
    const Json& seen = report[deleted];
    EXPECT_EQ(seen["readBefore"], true) << seen;
    EXPECT_EQ(seen["listedBefore"], true) << seen;
    EXPECT_EQ(seen["readAfter"]["isError"], true) << seen;
    EXPECT_NE(to_compact_json(seen["readAfter"]["value"]).find("项目已删除"), std::string::npos)
        << seen;
    EXPECT_EQ(seen["listedAfter"], false) << seen;
  }
}

} // namespace
} // namespace vantory
