// The mapping of ACP session updates to agent events and the turn's accumulated texts.
#include "agent/session_updates.h"

#include "agent/acp_test_support.h"
#include "support/events.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// Feeds one update of each kind to a fresh context and checks the single event that comes out, or
// that none does. A fresh context matters: its first chunk is sent at once, so no flush is needed,
// and its sequence starts at 0.
TEST(SessionUpdates, MapEachKindToItsEvent) {
  struct Case {
    std::string name;
    Json update;
    // Empty when no event is expected.
    std::string stage;
    std::string message;
    // Compared as an ordered list, so the order in which the handler adds the keys is checked as
    // well as their presence.
    std::vector<std::string> extra_keys;
  };
  const std::vector<std::string> chunk_keys = {"delta", "acp", "content"};
  const std::vector<std::string> tool_keys = {"toolCallId", "toolStatus", "toolTitle", "content",
                                              "rawInput",   "rawOutput",  "tool",      "acp"};
  // Some kinds differ in ways that are easy to miss. The skill warning is dropped from replies but
  // kept in thoughts, and a reply chunk without text is reported as media while a thought without
  // text is dropped. A tool update needs an id, but a missing title or status gets a default.
  // Unknown kinds, and even updates that are not objects, still give a general status event.
  const std::vector<Case> cases = {
      {"reply chunk", text_chunk("agent_message_chunk", "hi"), "reply", "正在接收回复", chunk_keys},
      {"reply chunk with the skill warning",
       text_chunk("agent_message_chunk", "Warning: Skill descriptions were shortened to fit"),
       "",
       "",
       {}},
      {"media chunk",
       Json::parse(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image"}})"),
       "running",
       "收到媒体内容",
       {"acp", "content"}},
      {"thought chunk", text_chunk("agent_thought_chunk", "hmm"), "thought", "正在思考",
       chunk_keys},
      {"thought chunk with the skill warning",
       text_chunk("agent_thought_chunk", "Warning: Skill descriptions were shortened"), "thought",
       "正在思考", chunk_keys},
      {"thought without text",
       Json::parse(R"({"sessionUpdate":"agent_thought_chunk"})"),
       "",
       "",
       {}},
      {"tool call", Json::parse(R"({"sessionUpdate":"tool_call","toolCallId":"t1",
           "title":"list_projects","status":"pending"})"),
       "running", "list_projects · pending", tool_keys},
      {"tool update without title or status",
       Json::parse(R"({"sessionUpdate":"tool_call_update","toolCallId":"t9"})"), "running",
       "执行工具 · pending", tool_keys},
      {"tool update without an id",
       Json::parse(R"({"sessionUpdate":"tool_call_update"})"),
       "",
       "",
       {}},
      {"plan",
       Json::parse(R"({"sessionUpdate":"plan","entries":[{"content":"a"}]})"),
       "running",
       "更新执行计划",
       {"plan", "acp"}},
      {"config options",
       Json::parse(R"({"sessionUpdate":"config_option_update"})"),
       "running",
       "更新 Agent 配置",
       {"configOptions", "acp"}},
      {"session failure",
       Json::parse(R"({"sessionUpdate":"session_info_update",
           "_meta":{"jetbrains":{"air":{"sessionFailure":null}}}})"),
       "running",
       "收到 Agent 诊断",
       {"diagnostic", "acp"}},
      {"session info without a failure",
       Json::parse(R"({"sessionUpdate":"session_info_update","title":"x"})"),
       "running",
       "更新 Agent 状态",
       {"acp"}},
      {"other kind",
       Json::parse(R"({"sessionUpdate":"available_commands_update"})"),
       "running",
       "更新 Agent 状态",
       {"acp"}},
      {"kind that is not text",
       Json::parse(R"({"sessionUpdate":7})"),
       "running",
       "更新 Agent 状态",
       {"acp"}},
      {"not an object", Json("text"), "running", "更新 Agent 状态", {"acp"}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EventRecorder recorder;
    AgentEventContext context = recorded_context(recorder);
    handle_session_update(context, item.update);
    std::vector<RecordedEvent> events = recorder.events();
    if (item.stage.empty()) {
      EXPECT_TRUE(events.empty());
      // A dropped update must not use up a sequence number, or the numbering of the delivered
      // events would have a gap.
      EXPECT_EQ(context.sequence, 0u);
      continue;
    }
    // Stops the test here on a wrong count, since the lines below read `events[0]`.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sequence, 1u);
    EXPECT_EQ(events[0].stage, item.stage);
    EXPECT_EQ(events[0].message, item.message);
    EXPECT_EQ(keys_of(events[0].extra), item.extra_keys);
    // Whatever the kind, the event carries the received update unchanged under `acp`; only joined
    // chunks alter its text.
    EXPECT_EQ(events[0].extra["acp"], item.update);
  }
}

TEST(SessionUpdates, ChunksAccumulateWithinTheirCaps) {
  struct Case {
    std::string kind;
    std::size_t cap;
    // A pointer to member lets the same steps run on the reply text and the thought text, each
    // against its own cap.
    std::string AgentEventContext::*text;
  };
  for (const Case& item :
       {Case{"agent_message_chunk", kReplyTextCap, &AgentEventContext::reply_text},
        Case{"agent_thought_chunk", kThoughtTextCap, &AgentEventContext::thought_text}}) {
    SCOPED_TRACE(item.kind);
    EventRecorder recorder;
    AgentEventContext context = recorded_context(recorder);
    handle_session_update(context, text_chunk(item.kind, "a"));
    handle_session_update(context, text_chunk(item.kind, "b"));
    // Text is accumulated when a chunk arrives, not when its event is sent: `b` is still waiting
    // here but already counted.
    EXPECT_EQ(context.*item.text, "ab");
    flush_agent_chunks(context);
    // Event 0 carried `a` at once; the flush sends the waiting `b` as event 1.
    EXPECT_EQ(recorder.events()[1].extra["delta"], "b");

    // Just under the cap a chunk goes in whole; once the cap is reached, chunks are still
    // reported but no longer kept.
    context.*item.text = std::string(item.cap - 1, 'x');
    // Both chunks below come within the interval, so they go out together.
    context.last_chunk_event = std::chrono::steady_clock::now() + std::chrono::hours(1);
    handle_session_update(context, text_chunk(item.kind, "0123456789"));
    // The cap is tested before the chunk is added, not after: cap - 1 characters plus the 10 of
    // this chunk give cap + 9. The text can therefore end up longer than the cap.
    EXPECT_EQ((context.*item.text).size(), item.cap + 9);
    handle_session_update(context, text_chunk(item.kind, "more"));
    EXPECT_EQ((context.*item.text).size(), item.cap + 9);
    flush_agent_chunks(context);
    RecordedEvent last = recorder.events().back();
    // The second chunk was left out of the kept text but not out of the event, so the delta holds
    // both chunks.
    EXPECT_EQ(last.extra["delta"], "0123456789more");
  }
}

// The id sits at the top level of the update, beside `content`. Chunks with different ids must not
// be joined even when their kind is the same.
Json chunk_of_message(const std::string& kind, const std::string& text,
                      const std::string& message_id) {
  Json update = text_chunk(kind, text);
  update["messageId"] = message_id;
  return update;
}

TEST(SessionUpdates, ChunksWithinTheIntervalGoOutAsOneEvent) {
  const Json tool = Json::parse(R"({"sessionUpdate":"tool_call","toolCallId":"t1"})");
  struct Case {
    std::string name;
    std::vector<Json> updates;
    // Ends the waiting as the read loop does once they are due.
    bool flush;
    // (stage, delta or the tool id) of each event.
    std::vector<std::pair<std::string, std::string>> events;
  };
  // In each case the first chunk goes out at once because nothing was sent before it, and the
  // later ones wait. Waiting text is pushed out by a chunk of another kind or message: after `a`,
  // the thoughts `x` and `y` join as `xy`, the reply `b` sends them, and `b` itself waits for the
  // flush.
  const std::vector<Case> cases{
      {"the first chunk at once, the rest together",
       {text_chunk("agent_message_chunk", "a"), text_chunk("agent_message_chunk", "b"),
        text_chunk("agent_message_chunk", "c")},
       true,
       {{"reply", "a"}, {"reply", "bc"}}},
      {"nothing sent while they wait",
       {text_chunk("agent_message_chunk", "a"), text_chunk("agent_message_chunk", "b")},
       false,
       {{"reply", "a"}}},
      {"another event sends them first",
       {text_chunk("agent_message_chunk", "a"), text_chunk("agent_message_chunk", "b"), tool},
       false,
       {{"reply", "a"}, {"reply", "b"}, {"running", "t1"}}},
      {"reasoning and reply stay apart",
       {text_chunk("agent_message_chunk", "a"), text_chunk("agent_thought_chunk", "x"),
        text_chunk("agent_thought_chunk", "y"), text_chunk("agent_message_chunk", "b")},
       true,
       {{"reply", "a"}, {"thought", "xy"}, {"reply", "b"}}},
      {"another message stays apart",
       {chunk_of_message("agent_message_chunk", "a", "m1"),
        chunk_of_message("agent_message_chunk", "b", "m1"),
        chunk_of_message("agent_message_chunk", "c", "m2")},
       true,
       {{"reply", "a"}, {"reply", "b"}, {"reply", "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder recorder;
    AgentEventContext context = recorded_context(recorder);
    for (const Json& update : c.updates) {
      handle_session_update(context, update);
      // Every later chunk comes within the interval, however slowly this test runs.
      context.last_chunk_event = std::chrono::steady_clock::now() + std::chrono::hours(1);
    }
    // A value means that chunks are waiting, not that their time has come, since the last send was
    // set an hour ahead. Only the case ending in a tool call has nothing waiting, because the tool
    // call sent the text before itself.
    EXPECT_EQ(agent_chunks_due(context).has_value(), c.events.back().first != "running");
    if (c.flush)
      flush_agent_chunks(context);
    const std::vector<RecordedEvent> events = recorder.events();
    // Tool events have no delta, so their call id stands in for it in the comparison.
    std::vector<std::pair<std::string, std::string>> got;
    for (const RecordedEvent& event : events)
      got.emplace_back(event.stage, event.extra.contains("delta")
                                        ? event.extra["delta"].get<std::string>()
                                        : event.extra["toolCallId"].get<std::string>());
    EXPECT_EQ(got, c.events);
    // The sent update carries the joined text as its own.
    const RecordedEvent& joined = events.back();
    // The case that ends with a tool call has no joined text to check.
    if (joined.extra.contains("delta")) {
      EXPECT_EQ(joined.extra["acp"]["content"]["text"], joined.extra["delta"]);
      EXPECT_EQ(joined.extra["content"], joined.extra["acp"]["content"]);
    }
  }
  // A chunk after the interval goes out at once.
  EventRecorder recorder;
  AgentEventContext context = recorded_context(recorder);
  handle_session_update(context, text_chunk("agent_message_chunk", "a"));
  // Moving the last send back by a full interval makes `b` due on arrival without sleeping. Two
  // events then exist without a flush, and nothing is left waiting.
  context.last_chunk_event -= kChunkEventInterval;
  handle_session_update(context, text_chunk("agent_message_chunk", "b"));
  EXPECT_EQ(recorder.events().size(), 2u);
  EXPECT_FALSE(agent_chunks_due(context));
}

TEST(SessionUpdates, ToolCallsMergeTheirState) {
  std::vector<Json> sent;
  // The sink refers to the local `sent`, so it is removed again before the first ASSERT, which
  // could leave the test early and let later events reach a destroyed vector.
  set_ui_event_sink([&](std::string_view name, const Json& payload) {
    sent.push_back(Json::object({{"name", std::string(name)}, {"payload", payload}}));
  });
  EventRecorder recorder;
  AgentEventContext context = recorded_context(recorder);
  handle_session_update(context, Json::parse(R"({"sessionUpdate":"tool_call","toolCallId":"t1",
      "title":"list_projects","status":"pending","_meta":{"ai.vantory/toolName":"list_projects"}})"));
  // A call that is still pending tells the windows nothing.
  EXPECT_TRUE(sent.empty());
  // The null title erases nothing; the first text item is not JSON, the second names a job.
  handle_session_update(context, Json::parse(R"({"sessionUpdate":"tool_call_update",
      "toolCallId":"t1","title":null,"status":"completed","rawOutput":{"content":[
        {"type":"text","text":"not json"},
        {"type":"text","text":"{\"kind\":\"export\",\"status\":\"running\",\"id\":\"job-1\"}"}]}})"));
  // This update has no status of its own, so the merged call stays completed. Its
  // `structuredContent` takes precedence over the text items, so the job named in the text is not
  // picked up.
  handle_session_update(context, Json::parse(R"({"sessionUpdate":"tool_call_update",
      "toolCallId":"t1","name":"real_name","rawOutput":{"structuredContent":{"result":{}},
      "content":[{"type":"text","text":"{\"kind\":\"a\",\"status\":\"b\",\"id\":\"ignored\"}"}]}})"));
  set_ui_event_sink({});

  std::vector<RecordedEvent> events = recorder.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "list_projects · pending");
  // Here the tool name comes from the `_meta` entry; in the third event the update's own `name` is
  // used instead.
  EXPECT_EQ(events[0].extra["tool"]["toolName"], "list_projects");
  EXPECT_EQ(events[1].message, "list_projects · completed");
  EXPECT_EQ(events[1].extra["tool"]["jobId"], "job-1");
  EXPECT_EQ(events[2].extra["tool"]["toolName"], "real_name");
  // `job-1` does not carry over from the second event, because the third update brought a new
  // `rawOutput` that yields no job.
  EXPECT_FALSE(events[2].extra["tool"].contains("jobId"));
  Json state = context.tool_states.at("t1");
  EXPECT_EQ(keys_of(state).front(), "toolCallId");
  // The title from the first update survives both a null title and an update without one.
  EXPECT_EQ(state["title"], "list_projects");
  // The tool name is put into the event's `tool` object only and is not kept in the stored state.
  EXPECT_FALSE(state.contains("toolName"));
  // Every update that leaves the call finished tells the windows, before its event.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(to_compact_json(sent[0]), R"({"name":"project-changed","payload":{"projectId":"p1"}})");
}

TEST(SessionUpdates, SessionFailuresSetAndClearTheTitle) {
  // The body is pasted in as raw JSON, so a step can pass `null` as well as an object.
  auto failure = [](const std::string& body) {
    return Json::parse(R"({"sessionUpdate":"session_info_update",
        "_meta":{"jetbrains":{"air":{"sessionFailure":)" +
                       body + "}}}}");
  };
  EventRecorder recorder;
  AgentEventContext context = recorded_context(recorder);
  struct Step {
    std::string body;
    std::optional<std::string> title;
  };
  // All steps share one context, so each result depends on the one before. A warning leaves the
  // earlier `quota` in place, `null` clears it, a new error sets `again`, and an error without a
  // title clears it once more.
  for (const Step& step :
       {Step{R"({"severity":"error","title":"quota"})", "quota"},
        Step{R"({"severity":"warning","title":"other"})", "quota"}, Step{"null", std::nullopt},
        Step{R"({"severity":"error","title":"again"})", "again"},
        Step{R"({"severity":"error"})", std::nullopt}}) {
    SCOPED_TRACE(step.body);
    handle_session_update(context, failure(step.body));
    EXPECT_EQ(context.failure_title, step.title);
  }
  // Each of the five steps is reported, including the warning that leaves the title alone and the
  // null that clears it.
  EXPECT_EQ(recorder.with_message("收到 Agent 诊断").size(), 5u);
}

TEST(SessionUpdates, HistoryReplayAndQuietContexts) {
  EventRecorder recorder;
  AgentEventContext context = recorded_context(recorder);
  context.history_replay = true;
  Json tool = Json::parse(R"({"sessionUpdate":"tool_call","toolCallId":"t1"})");
  // During replay a tool call becomes a plain history event and is not merged into `tool_states`,
  // so old calls do not mix with those of the current turn.
  handle_session_update(context, tool);
  ASSERT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.events()[0].stage, "history");
  EXPECT_EQ(recorder.events()[0].message, "正在恢复历史消息");
  EXPECT_EQ(keys_of(recorder.events()[0].extra), (std::vector<std::string>{"replay", "acp"}));
  EXPECT_TRUE(context.tool_states.empty());

  // A quiet context delivers nothing and counts nothing, but still accumulates.
  context.history_replay = false;
  context.quiet = true;
  // As the first chunk of this context it would normally be sent at once, so the unchanged event
  // count is due to `quiet` and not to waiting.
  handle_session_update(context, text_chunk("agent_message_chunk", "kept"));
  EXPECT_EQ(recorder.events().size(), 1u);
  // The 1 comes from the replayed tool call, which was delivered and counted.
  EXPECT_EQ(context.sequence, 1u);
  EXPECT_EQ(context.reply_text, "kept");
}

} // namespace
} // namespace vantory::testing
