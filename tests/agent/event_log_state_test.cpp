/*
 * Checks how log records are folded into a StreamState, which holds the cursor, runs, jobs and
 * open permissions. Many tests are tables of ReducerCase: run_cases applies the records of a case
 * in order to an empty state through apply_all, and the check of that case looks at the result.
 * Small helpers build the parts that go inside an agent record. Expected values are often compact
 * JSON text, so they also fix which members exist and in what order. Further tests start from a
 * damaged state, interrupt unfinished work, and read snapshot documents and write them back.
 */
#include "agent/event_log_state.h"

#include "agent/event_log_test_support.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantory {
namespace {

using testing::agent_record;
using testing::created_at;
using testing::error_of;
using testing::job_payload;
using testing::job_record;
using testing::with_cursor;

// Takes the state by value, so a test can pass in a prepared one with std::move; without it the
// records start from an empty state.
StreamState apply_all(const std::vector<Json>& records, StreamState state = {}) {
  for (const Json& record : records)
    apply_stream_record(state, record);
  return state;
}

// The reference points into state, so state has to outlive it. A wrong count fails the test but
// does not stop it: with several runs the first is returned, and with none at(0) throws.
const Json& only_run(const StreamState& state) {
  EXPECT_EQ(state.runs.size(), 1u);
  return state.runs.at(0);
}

// The members are added in the order the expected texts print them. A null message_id leaves
// messageId out altogether instead of writing a null member.
Json text_chunk(const std::string& kind, const std::string& text, const Json& message_id = {}) {
  Json update = Json::object();
  update["sessionUpdate"] = kind;
  if (!message_id.is_null())
    update["messageId"] = message_id;
  update["content"] = Json{{"type", "text"}, {"text", text}};
  return Json{{"acp", update}};
}

Json image_chunk() {
  Json update = Json::object();
  update["sessionUpdate"] = "agent_message_chunk";
  update["content"] = Json{{"type", "image"}, {"data", "AAAA"}};
  return Json{{"acp", update}};
}

// The id stands beside the tool object, so an update can carry just the changed members, such as a
// status, and still name its tool.
Json tool_event(const std::string& id, const Json& tool) {
  return Json{{"toolCallId", id}, {"tool", tool}};
}

std::string compact(const Json& value) {
  return to_compact_json(value);
}

// The name is shown when a check fails. The records are applied in the order given, and check sees
// only the final state.
struct ReducerCase {
  std::string name;
  std::vector<Json> records;
  std::function<void(const StreamState&)> check;
};

// Every case starts from a new state, so cases cannot affect one another. A failed ASSERT inside
// check returns from that lambda alone, and the remaining cases still run.
void run_cases(const std::vector<ReducerCase>& cases) {
  for (const ReducerCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(apply_all(c.records));
  }
}

TEST(EventLogState, CursorAndRecordKinds) {
  run_cases({
      {"a type that is neither agent nor job, or none, only moves the cursor",
       {with_cursor(Json{{"type", "other"}, {"payload", {{"requestId", "r"}}}}, 5u),
        with_cursor(Json{{"payload", {{"requestId", "r"}, {"id", "j"}}}}, 6u)},
       [](const StreamState& s) {
         // The second record carries both a requestId and an id but no type, so ids alone must not
         // create a run or a job.
         EXPECT_EQ(s.cursor, 6u);
         EXPECT_TRUE(s.runs.empty());
         EXPECT_TRUE(s.jobs.empty());
       }},
      {"a negative, fractional or text cursor is ignored but the payload applies",
       {with_cursor(agent_record("r", "reply", {{"delta", "a"}}), 3u),
        with_cursor(agent_record("r", "reply", {{"delta", "b"}}), -1),
        with_cursor(agent_record("r", "reply", {{"delta", "c"}}), 2.5),
        with_cursor(agent_record("r", "reply", {{"delta", "d"}}), "9")},
       [](const StreamState& s) {
         // The cursors -1, 2.5 and "9" leave the 3 of the first record in place, while all four
         // deltas still reach the text.
         EXPECT_EQ(s.cursor, 3u);
         EXPECT_EQ(only_run(s)["text"], "abcd");
       }},
      {"a lower cursor sets the cursor back",
       {with_cursor(agent_record("r", "reply"), 10u), with_cursor(agent_record("r", "reply"), 4u)},
       [](const StreamState& s) { EXPECT_EQ(s.cursor, 4u); }},
      {"records that are not objects, or lack a string requestId or id, change nothing else",
       {Json::array({1, 2}), Json("agent"), with_cursor(agent_record("r", "reply"), 2u),
        Json{{"type", "agent"}, {"payload", {{"requestId", 7}, {"stage", "complete"}}}},
        job_record(Json{{"id", 5}, {"status", "done"}}), job_record(Json("job"))},
       [](const StreamState& s) {
         // Only the record for r counts. The complete stage under the numeric requestId 7 must not
         // end r, which therefore stays running.
         EXPECT_EQ(s.cursor, 2u);
         EXPECT_EQ(compact(only_run(s)["status"]), "\"running\"");
         EXPECT_TRUE(s.jobs.empty());
       }},
  });
}

TEST(EventLogState, Runs) {
  std::vector<Json> thirteen;
  for (int i = 0; i < 13; ++i) {
    Json history = Json{{"replay", true}, {"acp", {{"sessionUpdate", "agent_message_chunk"}}}};
    // Each of the thirteen runs gets one replayed update, so that an emptied history can be told
    // from a kept one.
    thirteen.push_back(agent_record("r" + std::to_string(i), "history", history));
  }
  // Sequence 4 instead of the default 1, so the lastSequence check shows that it came from this
  // record.
  Json repeated = agent_record("r", "reply", {{"delta", "ab"}}, 4);

  run_cases({
      {"the first record creates the run with its members in order",
       {agent_record("r", "starting", {{"sessionId", "s1"}, {"prompt", "剪掉停顿"}})},
       [](const StreamState& s) {
         // The whole text is compared to fix the member order: the members every new run starts
         // with come first, then those taken from the record.
         EXPECT_EQ(compact(only_run(s)),
                   R"({"requestId":"r","status":"running","messages":[],"tools":{},"history":[],)"
                   R"("text":"","lastSequence":1,"sessionId":"s1","prompt":"剪掉停顿",)"
                   R"("stage":"starting","message":"m"})");
       }},
      {"null sessionId and prompt keep the earlier values; a non-string stage reads as empty",
       {agent_record("r", "starting", {{"sessionId", "s1"}, {"prompt", "p"}}),
        agent_record("r", "ready", {{"sessionId", nullptr}, {"prompt", nullptr}}),
        Json{{"type", "agent"}, {"payload", {{"requestId", "r"}, {"stage", 3}}}}},
       [](const StreamState& s) {
         // The third record has no message or sequence either. Those two become null and the stage
         // becomes empty, while sessionId and prompt keep their values: the latter are sticky, the
         // former always follow the latest record.
         const Json& run = only_run(s);
         EXPECT_EQ(run["sessionId"], "s1");
         EXPECT_EQ(run["prompt"], "p");
         EXPECT_EQ(run["stage"], "");
         EXPECT_TRUE(run["message"].is_null());
         EXPECT_TRUE(run["lastSequence"].is_null());
       }},
      {"the 13th request id drops the first run and empties the history of the other eleven",
       thirteen,
       [](const StreamState& s) {
         // Thirteen ids, r0 to r12, leave r1 to r12. The loop stops one short of the end, so it
         // covers r1 to r11, and r12 keeps its single history entry.
         ASSERT_EQ(s.runs.size(), 12u);
         EXPECT_EQ(s.runs.front()["requestId"], "r1");
         EXPECT_EQ(s.runs.back()["requestId"], "r12");
         for (std::size_t i = 0; i + 1 < s.runs.size(); ++i)
           EXPECT_EQ(compact(s.runs[i]["history"]), "[]") << i;
         EXPECT_EQ(s.runs.back()["history"].size(), 1u);
       }},
      {"the same record twice appends its delta twice",
       {repeated, repeated},
       [](const StreamState& s) {
         // Applying a record is not idempotent: neither the cursor nor the sequence is used to
         // skip repeats, so whoever feeds the reducer must hand over each record once.
         EXPECT_EQ(only_run(s)["text"], "abab");
         EXPECT_EQ(only_run(s)["lastSequence"], 4);
       }},
      {"text takes a whole delta while shorter than 512,000 bytes, then drops deltas",
       {agent_record("r", "reply", {{"delta", std::string(511'999, 'x')}}),
        agent_record("r", "reply", {{"delta", "0123456789"}}),
        agent_record("r", "reply", {{"delta", "dropped"}})},
       [](const StreamState& s) {
         // The length is tested before a delta is added, and the delta is never cut. 511,999 is
         // below 512,000, so all 10 bytes go in and make 512,009; the next delta then finds the
         // text full.
         std::string text = only_run(s)["text"];
         EXPECT_EQ(text.size(), 512'009u);
         EXPECT_TRUE(text.ends_with("0123456789"));
       }},
      {"thought and reply deltas both go into text; a delta that is no text adds nothing",
       {agent_record("r", "thought", {{"delta", "想"}}),
        agent_record("r", "reply", {{"delta", "答"}}), agent_record("r", "reply", {{"delta", 5}})},
       [](const StreamState& s) { EXPECT_EQ(only_run(s)["text"], "想答"); }},
      {"a replayed plan goes to history and leaves agentState and text alone",
       {agent_record("r", "history",
                     {{"replay", true},
                      {"acp", {{"sessionUpdate", "plan"}, {"entries", Json::array()}}},
                      {"delta", "old"}})},
       [](const StreamState& s) {
         // The replay flag decides here: the update is stored in history only, the delta "old" is
         // ignored, and agentState is not even created.
         const Json& run = only_run(s);
         EXPECT_EQ(compact(run["history"]), R"([{"sessionUpdate":"plan","entries":[]}])");
         EXPECT_FALSE(run.contains("agentState"));
         EXPECT_EQ(run["text"], "");
       }},
      {"agentState keeps the latest update of each kind but no chunks or tool calls",
       {agent_record("r", "running", {{"acp", {{"sessionUpdate", "plan"}, {"n", 1}}}}),
        agent_record("r", "running", {{"acp", {{"sessionUpdate", "usage_update"}, {"n", 2}}}}),
        agent_record("r", "running", {{"acp", {{"sessionUpdate", "plan"}, {"n", 3}}}}),
        agent_record("r", "running", {{"acp", {{"sessionUpdate", "tool_call"}}}}),
        agent_record("r", "running", {{"acp", {{"sessionUpdate", "tool_call_update"}}}}),
        agent_record("r", "reply", text_chunk("agent_thought_chunk", "t"))},
       [](const StreamState& s) {
         // The plan with n 3 replaces the one with n 1 but keeps its place before usage_update.
         // Tool calls and message chunks are left out of agentState.
         EXPECT_EQ(compact(only_run(s)["agentState"]),
                   R"({"plan":{"sessionUpdate":"plan","n":3},)"
                   R"("usage_update":{"sessionUpdate":"usage_update","n":2}})");
       }},
      {"resetHistory empties the history; a plan is kept when not null",
       {agent_record("r", "history", {{"replay", true}, {"acp", {{"sessionUpdate", "x"}}}}),
        agent_record("r", "ready", {{"resetHistory", true}, {"plan", {{"entries", 1}}}}),
        agent_record("r", "running", {{"plan", nullptr}})},
       [](const StreamState& s) {
         // The null plan of the last record does not erase the stored one, just as a null
         // sessionId does not.
         EXPECT_EQ(compact(only_run(s)["history"]), "[]");
         EXPECT_EQ(compact(only_run(s)["plan"]), R"({"entries":1})");
       }},
      {"a terminal stage ends the run; later records never set it back to running",
       {agent_record("r", "complete", {{"stopReason", "end_turn"}}),
        agent_record("r", "reply", {{"delta", "late"}})},
       [](const StreamState& s) {
         // Status and stage part ways here: the late reply still sets the stage, so the stage must
         // not be used to tell whether a run has ended. The stopReason survives as well.
         EXPECT_EQ(only_run(s)["status"], "complete");
         EXPECT_EQ(only_run(s)["stopReason"], "end_turn");
         EXPECT_EQ(only_run(s)["stage"], "reply");
       }},
      {"a terminal record without stopReason sets it to null",
       {agent_record("r", "complete", {{"stopReason", "end_turn"}}), agent_record("r", "error")},
       [](const StreamState& s) {
         // A second terminal stage does replace the first, so complete turns into error and the
         // old end_turn must not linger. The contains check tells a null member from a missing
         // one.
         EXPECT_EQ(only_run(s)["status"], "error");
         EXPECT_TRUE(only_run(s).contains("stopReason"));
         EXPECT_TRUE(only_run(s)["stopReason"].is_null());
       }},
      {"the summary of a completed turn is kept apart from the text of every delta",
       {agent_record("r", "thought", {{"delta", "想一想"}}),
        agent_record("r", "reply", {{"delta", "好了"}}),
        agent_record("r", "complete", {{"stopReason", "end_turn"}, {"summary", "好了"}})},
       [](const StreamState& s) {
         // The text holds thought and reply together, so the reply alone can only be had from the
         // summary.
         EXPECT_EQ(only_run(s)["text"], "想一想好了");
         EXPECT_EQ(only_run(s)["summary"], "好了");
       }},
  });
}

TEST(EventLogState, Messages) {
  run_cases({
      {"two text chunks without messageId merge; the first chunk's members stay",
       {agent_record("r", "reply", text_chunk("agent_message_chunk", "你")),
        agent_record("r", "reply", text_chunk("agent_message_chunk", "好"))},
       [](const StreamState& s) {
         // Merging appends to the text of the first chunk and adds no item, so the list still has
         // one entry.
         EXPECT_EQ(compact(only_run(s)["messages"]),
                   R"([{"sessionUpdate":"agent_message_chunk",)"
                   R"("content":{"type":"text","text":"你好"}}])");
       }},
      {"chunks of different messages, or of user and agent, do not merge",
       {agent_record("r", "reply", text_chunk("agent_message_chunk", "a", "m1")),
        agent_record("r", "reply", text_chunk("agent_message_chunk", "b", "m2")),
        agent_record("r", "reply", text_chunk("user_message_chunk", "c", "m2")),
        agent_record("r", "reply", text_chunk("user_message_chunk", "d", "m2"))},
       [](const StreamState& s) {
         // Four chunks give three items. The second and third share the id m2 but differ in
         // sessionUpdate, so they stay apart; the last two agree in both and become "cd".
         const Json& messages = only_run(s)["messages"];
         ASSERT_EQ(messages.size(), 3u);
         EXPECT_EQ(messages[0]["content"]["text"], "a");
         EXPECT_EQ(messages[1]["content"]["text"], "b");
         EXPECT_EQ(messages[2]["content"]["text"], "cd");
       }},
      {"an image chunk never merges, and the next text chunk starts a new item",
       {agent_record("r", "reply", text_chunk("agent_message_chunk", "a")),
        agent_record("r", "reply", image_chunk()),
        agent_record("r", "reply", text_chunk("agent_message_chunk", "b"))},
       [](const StreamState& s) {
         // Only the last item is a candidate for merging: "b" does not reach back over the image
         // to join "a".
         const Json& messages = only_run(s)["messages"];
         ASSERT_EQ(messages.size(), 3u);
         EXPECT_EQ(messages[1]["content"]["type"], "image");
         EXPECT_EQ(messages[2]["content"]["text"], "b");
       }},
      {"a tool call and its updates make one marker and one entry; null members keep values",
       {agent_record("r", "running",
                     tool_event("t1", {{"toolCallId", "t1"},
                                       {"title", "导出"},
                                       {"status", "pending"},
                                       {"rawOutput", "first"}})),
        agent_record("r", "reply", text_chunk("agent_message_chunk", "x")),
        agent_record("r", "running",
                     tool_event("t1", {{"status", "completed"}, {"rawOutput", nullptr}})),
        agent_record("r", "running", {{"toolCallId", "t1"}, {"tool", "not an object"}})},
       [](const StreamState& s) {
         // The marker holds nothing but the id and stays where the tool call first appeared,
         // before the text. The details live in tools, so later updates change that entry and add
         // no message.
         const Json& run = only_run(s);
         EXPECT_EQ(compact(run["messages"][0]),
                   R"({"sessionUpdate":"tool_call","toolCallId":"t1"})");
         EXPECT_EQ(run["messages"].size(), 2u);
         // The null rawOutput keeps "first", and the last record, whose tool is a string, changes
         // nothing.
         EXPECT_EQ(compact(run["tools"]),
                   R"({"t1":{"toolCallId":"t1","title":"导出","status":"completed",)"
                   R"("rawOutput":"first"}})");
       }},
      {"the end of a failed run interrupts its unfinished tools",
       {agent_record("r", "running", tool_event("a", {{"status", "pending"}})),
        agent_record("r", "running", tool_event("b", {{"status", "in_progress"}})),
        agent_record("r", "running", tool_event("c", {{"status", "completed"}})),
        agent_record("r", "running", tool_event("d", {{"status", "failed"}})),
        agent_record("r", "running", tool_event("e", Json::object())), agent_record("r", "error")},
       [](const StreamState& s) {
         // Only completed and failed count as finished. Tool e has no status at all and is treated
         // as unfinished too.
         const Json& tools = only_run(s)["tools"];
         EXPECT_EQ(tools["a"]["status"], "interrupted");
         EXPECT_EQ(tools["b"]["status"], "interrupted");
         EXPECT_EQ(tools["c"]["status"], "completed");
         EXPECT_EQ(tools["d"]["status"], "failed");
         EXPECT_EQ(tools["e"]["status"], "interrupted");
       }},
      {"the end of a cancelled run cancels its unfinished tools",
       {agent_record("r", "running", tool_event("a", {{"status", "pending"}})),
        agent_record("r", "running", tool_event("b", {{"status", "completed"}})),
        agent_record("r", "cancelled")},
       [](const StreamState& s) {
         // The same rule as for a failed run, but the stage of the run decides the word written to
         // its tools.
         EXPECT_EQ(only_run(s)["tools"]["a"]["status"], "cancelled");
         EXPECT_EQ(only_run(s)["tools"]["b"]["status"], "completed");
       }},
  });
}

// Puts broken runs straight into the state, since the reducer would not build them, and checks
// that later records repair the members they need instead of throwing.
TEST(EventLogState, RunsThatBreakTheShapesAreMendedNotFailed) {
  StreamState state;
  state.runs = {Json(nullptr), Json("text"),
                Json{{"requestId", "r"},
                     {"status", "running"},
                     {"messages", "x"},
                     {"tools", Json::array()},
                     {"history", 5},
                     {"text", 7}}};
  Json broken_tool = Json{{"requestId", "q"}, {"tools", {{"t", "not an object"}}}};
  state.runs.push_back(broken_tool);
  state = apply_all({agent_record("r", "reply", text_chunk("agent_message_chunk", "a")),
                     agent_record("r", "reply", {{"delta", "d"}}),
                     agent_record("r", "running", tool_event("t", {{"status", "pending"}})),
                     agent_record("q", "running", tool_event("t", {{"status", "pending"}})),
                     agent_record("q", "error"), agent_record("new", "starting")},
                    std::move(state));
  // Four runs were put in and "new" adds the fifth. The null and the text entry match no
  // requestId, so they are passed over and stay where they are.
  ASSERT_EQ(state.runs.size(), 5u);
  const Json& r = state.runs[2];
  // The number 7 was replaced before the delta was added. The chunk "a" is not part of the text,
  // because chunks go to messages and only deltas go to text.
  EXPECT_EQ(r["text"], "d");
  // The string "x" became a list holding the text chunk and the marker of tool t.
  EXPECT_EQ(r["messages"].size(), 2u);
  EXPECT_EQ(r["tools"]["t"]["status"], "pending");
  EXPECT_EQ(compact(r["history"]), "[]");
  // The tool entry was a string and became an object when the pending status arrived, so the error
  // stage could then interrupt it.
  EXPECT_EQ(state.runs[3]["tools"]["t"]["status"], "interrupted");
  EXPECT_TRUE(state.runs[0].is_null());
}

TEST(EventLogState, Permissions) {
  auto permission = [](const std::string& token, const std::string& request) {
    return Json{{"permission",
                 {{"token", token},
                  {"requestId", request},
                  {"toolCall", Json::object()},
                  {"options", Json::array()}}}};
  };
  // Sorted, so the comparison does not depend on the order in which the map is walked.
  auto tokens = [](const StreamState& s) {
    std::vector<std::string> keys;
    for (const auto& [token, entry] : s.permissions)
      keys.push_back(token);
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  using Tokens = std::vector<std::string>;
  run_cases({
      {"a permission opens an entry under its token; one without a string token adds nothing",
       {agent_record("a", "running", permission("p1", "a")),
        agent_record("a", "running", {{"permission", {{"token", 5}}}}),
        agent_record("a", "running", {{"permission", "p2"}})},
       [&](const StreamState& s) {
         // Neither the numeric token 5 nor the permission that is a bare string may leave an entry
         // behind.
         EXPECT_EQ(tokens(s), Tokens{"p1"});
         EXPECT_EQ(compact(s.permissions.at("p1")),
                   R"({"token":"p1","requestId":"a","toolCall":{},"options":[]})");
       }},
      {"a second event with the same token replaces the entry",
       {agent_record("a", "running", permission("p1", "a")),
        agent_record("a", "running", permission("p1", "other"))},
       [&](const StreamState& s) { EXPECT_EQ(s.permissions.at("p1")["requestId"], "other"); }},
      {"permissionResolved removes its entry; an unknown token changes nothing",
       {agent_record("a", "running", permission("p1", "a")),
        agent_record("a", "running", permission("p2", "a")),
        agent_record("a", "running", {{"permissionResolved", "p1"}}),
        agent_record("a", "running", {{"permissionResolved", "unknown"}})},
       [&](const StreamState& s) { EXPECT_EQ(tokens(s), Tokens{"p2"}); }},
      {"the end of a run removes its open permissions but not those of other requests",
       {agent_record("a", "running", permission("p1", "a")),
        agent_record("b", "running", permission("p2", "b")),
        agent_record("a", "running", permission("p3", "a")), agent_record("a", "complete")},
       [&](const StreamState& s) { EXPECT_EQ(tokens(s), Tokens{"p2"}); }},
  });
}

TEST(EventLogState, Jobs) {
  // created_at(i) grows with i, so f0 is the oldest and the first to go.
  auto finished_jobs = [](int count) {
    std::vector<Json> records;
    for (int i = 0; i < count; ++i)
      records.push_back(job_record(job_payload("f" + std::to_string(i), "done", created_at(i))));
    return records;
  };
  // All of these share the creation time of f0. If running jobs were counted or could be dropped,
  // they would be among the first to go, and the cases below would notice.
  auto running_jobs = [](int count) {
    std::vector<Json> records;
    for (int i = 0; i < count; ++i)
      records.push_back(job_record(job_payload("r" + std::to_string(i), "running", created_at(0))));
    return records;
  };
  auto concat = [](std::vector<Json> a, const std::vector<Json>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Json no_time = Json{{"id", "no-time"}, {"status", "error"}};

  run_cases({
      {"a job record keeps the whole payload of the latest record per id",
       {job_record(job_payload("j", "running", created_at(1))),
        job_record(Json{{"id", "j"}, {"status", "done"}, {"progress", 1}})},
       [](const StreamState& s) {
         // Unlike tools, jobs are replaced and not merged: the createdAt of the first record is
         // gone because the second has none.
         ASSERT_EQ(s.jobs.size(), 1u);
         EXPECT_EQ(compact(s.jobs.at("j")), R"({"id":"j","status":"done","progress":1})");
       }},
      {"the 257th finished job drops the finished job created first", finished_jobs(257),
       [](const StreamState& s) {
         EXPECT_EQ(s.jobs.size(), 256u);
         EXPECT_FALSE(s.jobs.contains("f0"));
         EXPECT_TRUE(s.jobs.contains("f256"));
       }},
      {"a job without a text createdAt counts as the oldest",
       concat({job_record(no_time)}, finished_jobs(256)),
       [](const StreamState& s) {
         // 1 + 256 finished jobs are one too many. The job without a time goes, and f0, otherwise
         // the oldest, stays.
         EXPECT_EQ(s.jobs.size(), 256u);
         EXPECT_FALSE(s.jobs.contains("no-time"));
         EXPECT_TRUE(s.jobs.contains("f0"));
       }},
      {"running jobs neither count nor go: 3 running and 256 finished all stay",
       concat(running_jobs(3), finished_jobs(256)),
       [](const StreamState& s) { EXPECT_EQ(s.jobs.size(), 259u); }},
      {"with running jobs, the 257th finished job still drops the oldest finished one",
       concat(running_jobs(3), finished_jobs(257)),
       [](const StreamState& s) {
         // 3 running and 257 finished jobs make 260. One finished job is over the limit of 256,
         // which leaves 259.
         EXPECT_EQ(s.jobs.size(), 259u);
         EXPECT_FALSE(s.jobs.contains("f0"));
         EXPECT_TRUE(s.jobs.contains("r0"));
       }},
      {"257 running jobs and one finished job all stay",
       concat(running_jobs(257), {job_record(job_payload("late", "done", created_at(9)))}),
       [](const StreamState& s) {
         // The map may grow past 256: with 257 running jobs there is still only one finished job
         // to count.
         EXPECT_EQ(s.jobs.size(), 258u);
         EXPECT_TRUE(s.jobs.contains("late"));
       }},
  });
}

TEST(EventLogState, InterruptingUnfinishedWork) {
  StreamState state = apply_all(
      {agent_record("done", "running", tool_event("a", {{"status", "pending"}})),
       agent_record("done", "complete", {{"stopReason", "end_turn"}}),
       agent_record("open", "running", tool_event("p", {{"status", "pending"}})),
       agent_record("open", "running", tool_event("i", {{"status", "in_progress"}})),
       agent_record("open", "running", tool_event("c", {{"status", "completed"}})),
       agent_record("open", "running", {{"permission", {{"token", "t"}, {"requestId", "open"}}}})});
  // A copy, because interrupt_unfinished_work changes the state in place.
  Json finished_before = state.runs[0];
  interrupt_unfinished_work(state);
  // A run that has already ended must come through unchanged, down to its tools and stopReason.
  EXPECT_EQ(compact(state.runs[0]), compact(finished_before));
  const Json& open = state.runs[1];
  EXPECT_EQ(open["status"], "interrupted");
  EXPECT_EQ(open["tools"]["p"]["status"], "interrupted");
  EXPECT_EQ(open["tools"]["i"]["status"], "interrupted");
  EXPECT_EQ(open["tools"]["c"]["status"], "completed");
  // The request belonged to the interrupted run, so nobody is left to use an answer to it.
  EXPECT_TRUE(state.permissions.empty());
}

TEST(EventLogState, SnapshotDocuments) {
  struct Case {
    std::string document;
    std::string message; // empty when the document reads
  };
  // A missing runs, jobs or permissions reads as empty, but a null there is an error. The contents
  // are not looked into: a run with only a requestId and an empty job both pass.
  const std::vector<Case> cases = {
      {R"({"cursor":3})", ""},
      {R"({"cursor":3,"runs":[{"requestId":"r"}],"jobs":{"j":{}},"permissions":{},"extra":1})", ""},
      {R"({"runs":[]})", "missing field `cursor`"},
      {R"([])", "invalid type: sequence, expected struct State"},
      {R"("state")", "invalid type: string \"state\", expected struct State"},
      {R"({"cursor":-1})", "invalid type: integer `-1`, expected u64"},
      {R"({"cursor":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"cursor":1,"runs":{}})", "invalid type: map, expected a sequence"},
      {R"({"cursor":1,"runs":null})", "invalid type: null, expected a sequence"},
      {R"({"cursor":1,"jobs":[]})", "invalid type: sequence, expected a map"},
      {R"({"cursor":1,"permissions":true})", "invalid type: boolean `true`, expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // Parsed outside error_of, so a syntax error in a case cannot pass for the expected message.
    Json document = parse_json(c.document);
    if (!c.message.empty()) {
      EXPECT_EQ(error_of([&] { parse_stream_state(document); }), c.message);
      continue;
    }
    StreamState state = parse_stream_state(document);
    // Both readable documents use cursor 3, and a new readable case has to do the same.
    EXPECT_EQ(state.cursor, 3u);
    Json written = serialize_stream_state(state);
    EXPECT_EQ(testing::keys_of(written),
              (std::vector<std::string>{"cursor", "runs", "jobs", "permissions"}));
    // Builds what writing should give: the unknown member is gone, and each missing collection is
    // filled in, a list for runs and an object for the other two.
    Json expected = document;
    expected.erase("extra");
    for (const char* key : {"runs", "jobs", "permissions"})
      if (!expected.contains(key))
        expected[key] = std::string(key) == "runs" ? Json::array() : Json::object();
    EXPECT_TRUE(json_equal(written, expected)) << written.dump();
  }
}

} // namespace
} // namespace vantory
