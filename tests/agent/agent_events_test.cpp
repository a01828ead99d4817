// Agent events as a turn publishes them: numbered per context, appended to the project's event
// log and sent to the windows, with the log's failures carried inside the event.
#include "agent/agent_events.h"

#include "agent/event_log.h"
#include "common/test_support.h"
#include "platform/data_dir.h"
#include "store/locked_edits.h"
#include "store/project.h"
#include "support/error.h"
#include "support/events.h"

#include <gtest/gtest.h>

#include <mutex>

namespace vantory {
namespace {

using namespace std::chrono_literals;
using testing::keys_of;
using testing::ScopedEnv;
using testing::TempDir;

// Collects what the windows would receive in `shown()` and what the project's log holds in
// `logged()`, so that a test can compare the two sides of one emit.
class AgentEvents : public ::testing::Test {
protected:
  // Comes before `vantory_home`, which needs its path, and outlives it.
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  std::string project_id;

  AgentEvents() {
    // The data folders and the project must exist before a test emits, since an event for an
    // unknown project is not logged.
    ensure_data_dirs();
    project_id = new_project("事件").at("id").get<std::string>();
    // The lambda holds `this` and may be called from another thread, hence the lock around
    // `m_shown`.
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m_mutex);
      if (name == "agent-event")
        m_shown.push_back(payload);
    });
  }
  // Clears the sink in the destructor body, while the mutex and the vector it uses are still
  // there; left installed, it would point at a dead fixture.
  ~AgentEvents() override { set_ui_event_sink({}); }

  // Returns a copy made under the lock, so the caller can index it without holding anything.
  std::vector<Json> shown() {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }
  // The records of the project's log since its last compaction.
  std::vector<Json> logged() {
    // Reads the open stream's ring in memory, not the file on disk.
    auto stream = ui_stream_table().open(ui_stream_folder(project_id));
    std::vector<Json> records;
    for (const RingRecord& item : stream->ring)
      records.push_back(item.record);
    return records;
  }

private:
  std::mutex m_mutex; // guards m_shown
  std::vector<Json> m_shown;
};

TEST_F(AgentEvents, EventsAreNumberedFromOneLoggedAndShownWithTheirCursor) {
  AgentEventContext context = agent_turn_event_context(project_id, "r1");
  emit_agent_event(context, "starting", "正在连接 ACP Agent", Json{{"prompt", "剪一下"}});
  // The session id is read from the context at each emit. The event sent before this line
  // therefore carries an empty one, the next carries "s1".
  context.session_id = "s1";
  emit_agent_event(context, "ready", "对话已连接，正在处理请求");

  std::vector<Json> events = shown();
  std::vector<Json> records = logged();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(records.size(), 2u);
  // The order of the keys is compared too: the fixed members first, then the extra "prompt", and
  // the cursor last.
  EXPECT_EQ(keys_of(events[0]), (std::vector<std::string>{"schemaVersion", "projectId", "requestId",
                                                          "sessionId", "sequence", "elapsedMs",
                                                          "stage", "message", "prompt", "cursor"}));
  for (std::size_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(events[index]["sequence"], index + 1);
    EXPECT_EQ(events[index]["projectId"], project_id);
    EXPECT_EQ(events[index]["requestId"], "r1");
    EXPECT_EQ(records[index]["type"], "agent");
    EXPECT_EQ(events[index]["cursor"], records[index]["cursor"]);
    // The logged payload is the event without its cursor.
    Json without_cursor = events[index];
    without_cursor.erase("cursor");
    EXPECT_TRUE(json_equal(records[index]["payload"], without_cursor));
  }
  EXPECT_EQ(events[0]["sessionId"], "");
  EXPECT_EQ(events[1]["sessionId"], "s1");
  // The count lives in the caller's context and holds the number last given out, not the next one.
  EXPECT_EQ(context.sequence, 2u);
}

TEST_F(AgentEvents, ExtraMembersMergeIntoTheEnvelope) {
  struct Case {
    const char* name;
    Json extra;
    std::vector<std::string> keys;
    const char* stage;
  };
  const std::vector<std::string> envelope = {"schemaVersion", "projectId", "requestId", "sessionId",
                                             "sequence",      "elapsedMs", "stage",     "message"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> keys = envelope;
    keys.insert(keys.end(), tail.begin(), tail.end());
    return keys;
  };
  // Only an object is merged. "stage" is overwritten with "x" but stays the seventh key, while the
  // new "delta" goes to the end; null and plain text leave the eight fixed members as they are.
  const Case cases[] = {
      {"a fixed key keeps its place", Json{{"delta", "d"}, {"stage", "x"}}, with({"delta"}), "x"},
      {"null adds nothing", Json(), envelope, "running"},
      {"a text adds nothing", Json("stage"), envelope, "running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload is built directly, without an emit, so nothing has to be logged or shown here.
    AgentEventContext context;
    context.project_id = project_id;
    Json event = agent_event_payload(context, "running", "m", c.extra);
    EXPECT_EQ(keys_of(event), c.keys);
    EXPECT_EQ(event["stage"], c.stage);
  }
}

TEST_F(AgentEvents, ElapsedTimeCountsWholeMillisecondsFromTheContextStart) {
  AgentEventContext context;
  context.project_id = project_id;
  struct Case {
    std::chrono::steady_clock::duration after;
    std::uint64_t elapsed;
  };
  // 1,999,900 µs is 1999.9 ms and gives 1999, cut off and not rounded. A moment 5 ms before the
  // start gives 0; as an unsigned number a negative difference would turn into a huge one.
  for (const Case& c : {Case{1'999'900us, 1999}, Case{0ms, 0}, Case{-5ms, 0}, Case{2s, 2000}}) {
    SCOPED_TRACE(c.elapsed);
    // The time is passed in, so the result does not depend on how fast the test runs.
    Json event =
        agent_event_payload(context, "running", "m", Json::object(), context.started + c.after);
    EXPECT_EQ(event["elapsedMs"], c.elapsed);
  }
}

TEST_F(AgentEvents, AQuietContextSendsAndCountsNothing) {
  AgentEventContext context = new_agent_event_context(project_id);
  emit_agent_event(context, "starting", "m");
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(logged().empty());
  // A quiet emit leaves the sequence alone, so it makes no gap in the numbers.
  EXPECT_EQ(context.sequence, 0u);
  // No request id was passed in, so the context made one: 36 characters, the length of a UUID in
  // text form.
  EXPECT_EQ(context.request_id.size(), 36u);
}

// The project check is skipped while "project.json" stays the file that loaded, so a deletion in
// the middle of a turn must still be noticed by the next event.
TEST_F(AgentEvents, AnEventForADeletedProjectIsShownWithItsStreamErrorAndNotLogged) {
  AgentEventContext context = agent_turn_event_context(project_id, "r1");
  emit_agent_event(context, "starting", "m");
  soft_delete_project(project_id, 1, "删除项目");
  emit_agent_event(context, "reply", "m");

  std::vector<Json> events = shown();
  ASSERT_EQ(events.size(), 2u);
  // The first append to a new log gets cursor 1, not 0.
  EXPECT_EQ(events[0]["cursor"], 1);
  EXPECT_EQ(events[1]["streamError"], "项目已删除");
  EXPECT_FALSE(events[1].contains("cursor"));
  // The sequence moves on even when the log refuses the event: two events are numbered 1 and 2,
  // while the log holds a single record.
  EXPECT_EQ(events[1]["sequence"], 2);
  EXPECT_EQ(logged().size(), 1u);

  // An id that is no valid project id takes the same path: the event is still shown, with the
  // reason in "streamError".
  AgentEventContext unknown = agent_turn_event_context("../x", "r2");
  emit_agent_event(unknown, "starting", "m");
  EXPECT_EQ(shown().back()["streamError"], "无效的项目或任务 ID");
}

TEST_F(AgentEvents, AFailedAppendReachesTheSubscribersAsAStreamError) {
  std::optional<BroadcastReceiver> receiver;
  std::filesystem::path folder = ui_stream_folder(project_id);
  // Subscribed before the failure is provoked, because the error is broadcast during the emit
  // below.
  receiver.emplace(ui_stream_table().open(folder)->sender.subscribe());
  // The log's file can no longer be opened for appending.
  std::filesystem::remove(folder / "events.jsonl");
  // Opening a directory for writing fails with EISDIR even for root, which a mere change of
  // permissions would not ensure.
  std::filesystem::create_directory(folder / "events.jsonl");

  AgentEventContext context = agent_turn_event_context(project_id, "r1");
  emit_agent_event(context, "reply", "m");

  // Takes the system's own wording, so the comparison does not depend on the C library's text for
  // the error.
  std::string error = system_error(EISDIR).message();
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0]["streamError"], error);
  std::optional<BroadcastItem> item = receiver->try_receive();
  ASSERT_TRUE(item);
  EXPECT_TRUE(json_equal(item->value,
                         Json{{"schemaVersion", 1}, {"type", "stream_error"}, {"message", error}}));
  // The failed append uses up no cursor.
  EXPECT_EQ(ui_stream_table().open(folder)->state.cursor, 0u);
}

} // namespace
} // namespace vantory
