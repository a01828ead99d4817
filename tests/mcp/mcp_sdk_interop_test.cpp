// The official MCP library as the client of the real executable in its "mcp" role: what the
// server writes must be what the library takes without complaint, and what it answers must hold
// while projects change under a running server.
#include "common/media_fixture.h"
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

// A preview whose encode runs far past the client's request time-out: the progress notifications,
// coming every few seconds with a rising progress, keep a client that resets its time-out on
// progress waiting until the reply. The time-out is lowered to 5 seconds so that a minute of
// 1080p video is enough, rather than the library's 60 seconds and a talk-long clip.
TEST(McpSdkInterop, ALongPreviewFinishesForAClientThatWaitsOnProgress) {
  testing::TempDir dir;
  const std::filesystem::path source = dir / "talk.mp4";
  const testing::RunResult made = testing::run_program(
      testing::real_ffmpeg(), {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                               "testsrc2=size=1920x1080:rate=30:duration=60", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset",
                               "ultrafast", "-c:a", "aac", "-shortest", source.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  const testing::RunResult run =
      testing::run_program(NODE_EXECUTABLE, {MCP_SDK_PREVIEW},
                           {{"MCP_CLIENT_EXECUTABLE", VANTORY_EXECUTABLE},
                            {"VANTORY_HOME", (dir / "home").string()},
                            {"PREVIEW_SOURCE", source.string()},
                            {"PREVIEW_TIMEOUT_MS", "5000"}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const Json report = parse_json(run.out);
  EXPECT_EQ(report["errors"], Json::array()) << report;
  EXPECT_EQ(to_compact_json(report["result"]), R"({"isError":false,"text":"{\"ready\":true}"})")
      << report;

  // Reported while it ran, each report higher than the one before and short of the end. The last
  // one came within a report's interval of the end, so the encode's own fraction shows there; a
  // progress that followed only the time would stay far lower.
  const Json& progress = report["progress"];
  ASSERT_GE(progress.size(), 2u) << report;
  double last = -1;
  for (const Json& seen : progress) {
    const double value = seen["progress"].get<double>();
    EXPECT_GT(value, last) << report;
    EXPECT_LT(value, 1) << report;
    EXPECT_EQ(seen["total"], 1) << report;
    last = value;
  }
  EXPECT_GT(last, 0.6) << report;
}

} // namespace
} // namespace vantory
