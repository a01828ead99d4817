// The running-turn table and the operations on running agents.
#include "agent/running_agents.h"

#include "agent/agent_events.h"
#include "agent/pending_permissions.h"
#include "common/test_support.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;

// The running-turn table and the pending permissions outlive a single test, so this fixture gives
// each test its own data directory and empties both when the test ends. A turn or request left
// behind would otherwise change the next test's `agent_busy()` or its answers.
class RunningAgentsTest : public ::testing::Test {
protected:
  TempDir home;
  // Must stay below `home`: members are built in declaration order and this initialiser reads
  // `home.path()`. Both are ready before the constructor body creates the directories.
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};

  RunningAgentsTest() { ensure_data_dirs(); }
  ~RunningAgentsTest() override {
    lock_running_agents()->clear();
    pending_permissions().lock()->clear();
  }

  // Registers a turn of `project_id` and returns the receiver the turn would hold.
  static CancelReceiver register_turn(const std::string& project_id, const std::string& request) {
    auto [sender, receiver] = make_cancel_signal();
    // The table handle lives until this helper returns, so it is gone before the test calls the
    // operations that look at the table themselves.
    RunningAgents table = lock_running_agents();
    // The sender moves into the table while the caller keeps the receiver, which is how a test
    // sees whether its turn was signalled. The result must be false for a project that has no turn
    // yet.
    EXPECT_FALSE(insert_running_turn(table, project_id, RunningTurn{request, std::move(sender)}));
    return receiver;
  }

  // An open permission request of `project_id` offering `options`, answered into `inbox`.
  static void open_permission(const std::string& token, const std::string& project_id,
                              std::vector<std::string> options,
                              const std::shared_ptr<PermissionAnswerInbox>& inbox) {
    // The token serves both as the key of the request and as the label on its answer, so several
    // requests can share one inbox and still be told apart.
    pending_permissions().insert(token, PendingPermission{project_id, std::move(options),
                                                          PermissionAnswerSender(inbox, token)});
  }
};

TEST_F(RunningAgentsTest, StatusCancelAndBusyFollowTheTable) {
  EXPECT_FALSE(agent_busy());
  EXPECT_TRUE(json_equal(agent_status("p1"), Json{{"running", false}}));
  // Cancelling a project without a turn, or the empty id, must return quietly; an exception would
  // fail the test.
  cancel_agent("p1");
  cancel_agent("");

  CancelReceiver first = register_turn("p1", "r1");
  CancelReceiver second = register_turn("p2", "r2");
  EXPECT_TRUE(agent_busy());
  EXPECT_TRUE(json_equal(agent_status("p1"), Json{{"running", true}, {"requestId", "r1"}}));
  cancel_agent("p1");
  EXPECT_TRUE(first.has_changed());
  EXPECT_TRUE(first.value());
  // Cancelling goes by project, so the turn of `p2` sees no signal.
  EXPECT_FALSE(second.has_changed());

  release_agent_run("p1");
  EXPECT_TRUE(json_equal(agent_status("p1"), Json{{"running", false}}));
  // Only the entry of `p1` was released; `p2` still keeps the table busy.
  EXPECT_TRUE(agent_busy());
}

TEST_F(RunningAgentsTest, StopAllAgentsSignalsEveryTurnThatStillListens) {
  stop_all_agents(); // no turn: nothing happens
  CancelReceiver first = register_turn("p1", "r1");
  CancelReceiver second = register_turn("p2", "r2");
  // A turn whose receiver has gone is skipped.
  register_turn("p3", "r3");
  stop_all_agents();
  EXPECT_TRUE(first.value());
  EXPECT_TRUE(second.value());
  EXPECT_TRUE(agent_busy()); // nothing waits for the turns or removes them
}

TEST_F(RunningAgentsTest, PermissionAnswersReachTheirRequestOnce) {
  auto waker = std::make_shared<Waker>();
  auto inbox = std::make_shared<PermissionAnswerInbox>(waker);
  open_permission("t1", "p1", {"allow", "deny"}, inbox);
  open_permission("t2", "p1", {"allow"}, inbox);

  EXPECT_EQ(error_of([] { respond_permission("unknown", "allow"); }), "授权请求已经结束");
  EXPECT_EQ(error_of([] { respond_permission("t1", "maybe"); }), "无效授权选项");
  // Neither refused answer reached the inbox, and the bad option left `t1` open, so the valid
  // answer that follows is still accepted.
  EXPECT_FALSE(inbox->pop());
  respond_permission("t1", "deny");
  EXPECT_EQ(error_of([] { respond_permission("t1", "allow"); }), "授权请求已经结束");
  // An answer without an option is accepted too and arrives with an empty `option_id`.
  respond_permission("t2", std::nullopt);

  std::optional<PermissionAnswer> first = inbox->pop();
  std::optional<PermissionAnswer> second = inbox->pop();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->token, "t1");
  EXPECT_EQ(first->option_id, "deny");
  EXPECT_EQ(second->token, "t2");
  EXPECT_FALSE(second->option_id);
}

TEST_F(RunningAgentsTest, ReleasingATurnRemovesItsMarkerAndEndsOnlyItsPermissionRequests) {
  std::string project_id = new_uuid();
  std::filesystem::path marker = home / "agent-workspaces" / project_id / "active-request-id";
  testing::write_file(marker, "r1");
  auto inbox = std::make_shared<PermissionAnswerInbox>(std::make_shared<Waker>());
  open_permission("mine", project_id, {"allow"}, inbox);
  // Both requests answer into the same inbox, so wrongly ending this one would show up as a second
  // answer below.
  open_permission("theirs", "other", {"allow"}, inbox);

  // No turn was registered here: the marker and the permission requests are cleared even when the
  // table has no entry for the project.
  release_agent_run(project_id);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::optional<PermissionAnswer> ended = inbox->pop();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->token, "mine");
  EXPECT_FALSE(ended->option_id);
  EXPECT_FALSE(inbox->pop());
  EXPECT_EQ(error_of([] { respond_permission("mine", "allow"); }), "授权请求已经结束");
  respond_permission("theirs", "allow");

  release_agent_run("../not-a-project"); // names no workspace, removes nothing
}

TEST_F(RunningAgentsTest, LookingUpARunChecksTheRequestIdFirst) {
  std::string project_id = new_project("运行").at("id").get<std::string>();
  // 128 characters is the longest request id accepted: the lookup below finds this run, while 129
  // characters are refused.
  AgentEventContext context = agent_turn_event_context(project_id, std::string(128, 'r'));
  emit_agent_event(context, "starting", "m", Json{{"prompt", "p"}});

  EXPECT_EQ(error_of([] { lookup_agent_run("no-such-project", ""); }), "无效 requestId");
  EXPECT_EQ(error_of([] { lookup_agent_run("no-such-project", std::string(129, 'r')); }),
            "无效 requestId");
  // With a valid request id the same missing project now gives the project error, which shows the
  // order of the two checks.
  EXPECT_EQ(error_of([] { lookup_agent_run("no-such-project", "r"); }), "无效的项目或任务 ID");
  std::optional<Json> run = lookup_agent_run(project_id, std::string(128, 'r'));
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)["requestId"], std::string(128, 'r'));
  // A well-formed id that matches no run gives an empty result, not an error.
  EXPECT_FALSE(lookup_agent_run(project_id, "other"));
}

} // namespace
} // namespace vantory
