/*
 * Runs builtin prompts from the prompt blocks to the saved session, with a fake model service and,
 * as the tool server, either the real program or a fake one. The fixture points the data folder,
 * the cloud address and the token at test values through the environment, then makes a project and
 * one session. A run passes the prompt through the checks, the pending record, the tool server and
 * the model loop, and the tests compare the frames sent, the session file and the model's
 * requests. Runs in one test share the session, so a turn that one leaves pending shapes the next.
 * The tests without the fixture check the text and history steps on their own.
 */
#include "builtin_agent/builtin_run.h"

#include "agent/agent_kinds.h"
#include "builtin_agent/builtin_run_steps.h"
#include "builtin_agent/fake_chat_server.h"
#include "builtin_agent/fake_mcp_server.h"
#include "builtin_agent/prompt_hook.h"
#include "builtin_agent/vision_request.h"
#include "common/test_support.h"
#include "services/cloud.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantory {
namespace {

using testing::ChatReply;
using testing::error_of;
using testing::FakeChatServer;
using testing::FakeMcpServer;
using testing::ScopedEnv;
using testing::TempDir;

Json text_block(const std::string& text) {
  return Json{{"type", "text"}, {"text", text}};
}

// The frames the agent side wrote, parsed, behind one lock.
class CapturedFrames {
public:
  // The writer refers to this object, so the object has to outlive the connection that holds the
  // writer.
  AcpAgentConnection::LineWriter writer() {
    return [this](std::string_view line) {
      std::lock_guard lock(m_mutex);
      // A failing write throws before the frame is kept, so updates() never shows a frame that did
      // not go out.
      if (m_fail)
        throw Error("Broken pipe (os error 32)");
      m_frames.push_back(Json::parse(line));
    };
  }
  // Returns copies, so a test can read them without the lock while the connection may still be
  // writing.
  std::vector<Json> updates() {
    std::lock_guard lock(m_mutex);
    std::vector<Json> found;
    for (const Json& frame : m_frames) {
      // Frames without a method, such as replies, fall back to the empty string and are skipped.
      if (frame.value("method", "") == "session/update")
        found.push_back(frame["params"]);
    }
    return found;
  }
  void fail_writes() {
    std::lock_guard lock(m_mutex);
    m_fail = true;
  }

private:
  std::mutex m_mutex;
  std::vector<Json> m_frames;
  bool m_fail = false;
};

class BuiltinRunTest : public ::testing::Test {
protected:
  BuiltinRunTest() {
    // The account is set outside the fixture's own members, so the destructor clears it again for
    // the tests that follow.
    set_cloud_account({cloud_base_url, require_cloud_login});
    // The members are built before this body runs, so the project is created in the temporary data
    // folder and not in the user's own.
    project = create_project("demo");
    project_id = project["id"];
    // The folder has to exist before a run saves the session; a save into a missing folder fails,
    // as a later test shows.
    std::filesystem::create_directories(builtin_sessions_folder(project_id));
    // This makes the session in memory without writing its file, which lets a test check that a
    // refused prompt writes none.
    session = make_session(builtin_sessions_folder(project_id) / (session_id + ".json"));
  }
  ~BuiltinRunTest() override { set_cloud_account({}); }

  std::unique_ptr<BuiltinSession> make_session(const std::filesystem::path& path) {
    SavedSession saved;
    saved.project_id = project_id;
    saved.identity = builtin_agent_identity();
    return std::make_unique<BuiltinSession>(path, session_id, std::move(saved));
  }

  // By default the tools come from the real program, and the default stop token has no source
  // behind it, so such a run cannot be cancelled.
  void run(const Json& prompt, const std::filesystem::path& mcp = VANTORY_EXECUTABLE,
           std::stop_token stop = {}) {
    run_builtin_prompt(prompt, *session, connection, mcp, stop);
  }

  Json file() { return read_json_file(session->path); }

  std::vector<std::string> update_kinds() {
    std::vector<std::string> kinds;
    for (const Json& params : frames.updates()) {
      // Checked here so that each test that lists the kinds also proves that the updates name this
      // session.
      EXPECT_EQ(params["sessionId"], session_id);
      kinds.push_back(params["update"]["sessionUpdate"]);
    }
    return kinds;
  }

  // The order of these members matters: the folder comes before the variable that names it, the
  // chat server before the variable with its address, and the frames before the connection that
  // writes to them. Destruction runs the other way round.
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  FakeChatServer server;
  ScopedEnv cloud_url{"VANTORY_CLOUD_URL", server.base_url()};
  ScopedEnv token{"VANTORY_CLOUD_TOKEN", "tok-7"};
  Json project;
  std::string project_id;
  std::string session_id = "3f0c8f5e-9d0a-4c39-9a57-0d8b8e9f2a11";
  std::unique_ptr<BuiltinSession> session;
  CapturedFrames frames;
  AcpAgentConnection connection{frames.writer()};
};

TEST_F(BuiltinRunTest, APromptRenamesTheProjectThroughTheProgramsOwnMcpServer) {
  // The revision is that of the freshly created project, so the real server accepts the rename;
  // the model's part is scripted, but the tool call is carried out.
  server.push_reply(FakeChatServer::tool_call_stream("call-1", "rename_project",
                                                     Json{{"projectId", project_id},
                                                          {"expectedRevision", project["revision"]},
                                                          {"name", "改名"}}));
  server.push_reply(FakeChatServer::text_stream({"已", "改名"}));
  run(Json::array({text_block("请把项目改名为 改名")}));

  EXPECT_EQ(load_project(project_id)["name"], "改名");
  // The first tool_call is not the model's: it announces that the tools are ready. The call, its
  // result and the two text pieces follow.
  EXPECT_EQ(update_kinds(),
            (std::vector<std::string>{"tool_call", "tool_call", "tool_call_update",
                                      "agent_message_chunk", "agent_message_chunk"}));
  std::vector<Json> updates = frames.updates();
  const Json& ready = updates[0]["update"];
  EXPECT_EQ(ready["toolCallId"], "vantory-tools-ready");
  EXPECT_EQ(ready["status"], "completed");
  // The title must give the number of tools that the model was offered in its request, so it is
  // computed here and not written as a fixed number.
  const std::size_t offered = server.calls().at(0).body["tools"].size();
  EXPECT_EQ(ready["title"], "已连接当前项目 · " + std::to_string(offered) + " 个剪辑工具");
  EXPECT_GT(offered, 2u);
  EXPECT_EQ(updates[1]["update"]["title"], "rename_project");
  EXPECT_EQ(updates[1]["update"]["rawInput"]["name"], "改名");
  EXPECT_EQ(updates[2]["update"]["status"], "completed");
  EXPECT_EQ(updates[2]["update"]["toolCallId"], updates[1]["update"]["toolCallId"]);

  // The model got the instructions, then the skills text, and the bearer credential.
  const testing::ChatCall first = server.calls().at(0);
  EXPECT_EQ(first.authorization, "Bearer tok-7");
  const std::string system = first.body["messages"][0]["content"];
  EXPECT_TRUE(system.starts_with(std::string(kBuiltinInstructions) + "\n"))
      << system.substr(0, 100);
  EXPECT_EQ(first.body["model"], "m1");
  EXPECT_EQ(first.body["vantory_price_version"], "p1");

  Json saved = file();
  EXPECT_TRUE(saved["pending"].is_null());
  EXPECT_EQ(saved["provider_model"], "m1");
  // The prompt, the call, its result and the answer make four messages.
  ASSERT_EQ(saved["messages"].size(), 4u);
  EXPECT_EQ(saved["messages"][0]["content"][0]["text"], "请把项目改名为 改名");
  EXPECT_EQ(saved["messages"][3]["content"][0]["text"], "已改名");
  // The replay record: the user's text, the tool updates, and the two chunks merged into one.
  std::vector<std::string> stored;
  for (const Json& update : saved["updates"])
    stored.push_back(update["sessionUpdate"]);
  EXPECT_EQ(stored, (std::vector<std::string>{"user_message_chunk", "tool_call", "tool_call",
                                              "tool_call_update", "agent_message_chunk"}));
  EXPECT_EQ(saved["updates"].back()["content"]["text"], "已改名");
}

TEST(BuiltinPromptTest, PromptBlocksAreJoinedAndChecked) {
  // An empty error means that the blocks are accepted and the expected text counts.
  struct Case {
    std::string name;
    Json blocks;
    std::string expected;
    std::string error{};
  };
  const std::string limit(kMaxPromptBytes, 'x');
  // Blocks are joined with a newline. The limit itself is allowed and one byte more is refused; a
  // text made of spaces, line breaks and a full-width space counts as empty; an image refuses the
  // whole prompt even beside a usable text.
  const std::vector<Case> cases = {
      {"two texts", Json::array({text_block("a"), text_block("b")}), "a\nb"},
      {"exactly the limit", Json::array({text_block(limit)}), limit},
      {"one byte over", Json::array({text_block(limit + "y")}), "",
       std::string(kPromptEmptyOrTooLong)},
      {"blank", Json::array({text_block(" \n\t　")}), "", std::string(kPromptEmptyOrTooLong)},
      {"media",
       Json::array(
           {text_block("see"), Json{{"type", "image"}, {"data", "AA"}, {"mimeType", "image/png"}}}),
       "", std::string(kMediaPromptRefused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty())
      EXPECT_EQ(builtin_prompt_text(c.blocks), c.expected);
    else
      EXPECT_EQ(error_of([&] { builtin_prompt_text(c.blocks); }), c.error);
  }
}

TEST(BuiltinPromptTest, TheReplayShowsTheUsersRequestOfAWrappedPrompt) {
  const std::string wrapped =
      "You are the Vantory video editing assistant. Context. Current user request: hi Current "
      "user request: again";
  // The cut is made at the first marker, so a request that contains the marker itself stays whole
  // after it.
  EXPECT_EQ(visible_user_text(wrapped), "hi Current user request: again");
  // The marker alone does not cut: the text must also begin with the wrapper's opening sentence,
  // or a user who types the marker would lose the words before it.
  EXPECT_EQ(visible_user_text("Context. Current user request: hi"),
            "Context. Current user request: hi");
  EXPECT_EQ(visible_user_text("plain"), "plain");
}

TEST(BuiltinPromptTest, TheUnfinishedTurnNoteKeepsTheLastRecordsAndAClippedReply) {
  PendingTurn pending;
  pending.prompt = "old";
  for (int index = 0; index < 100; ++index)
    pending.tools.push_back(Json{{"toolCallId", "c" + std::to_string(index)},
                                 {"title", "get_project"},
                                 {"status", "completed"}});
  // A record without a status must come out with a null status instead of being dropped or
  // failing.
  pending.tools.back().erase("status");
  // The cut at 8,192 bytes falls inside the first character.
  pending.text = std::string(8190, 'r') + "剪辑";
  std::string note = unfinished_turn_note(pending);
  const std::string head = "上一轮未正常结束。已观察到的工具执行记录：";
  ASSERT_TRUE(note.starts_with(head));
  const std::size_t records_end = note.find("。部分回复：");
  // The records are a JSON array between the opening sentence and the partial reply, so that
  // stretch can be parsed on its own.
  Json records = Json::parse(note.substr(head.size(), records_end - head.size()));
  // Of 100 records the last 64 are kept, so the first one left is number 100 - 64 = 36 and the
  // last is 99.
  ASSERT_EQ(records.size(), 64u);
  EXPECT_EQ(records[0],
            (Json{{"toolCallId", "c36"}, {"tool", "get_project"}, {"status", "completed"}}));
  EXPECT_EQ(records[63],
            (Json{{"toolCallId", "c99"}, {"tool", "get_project"}, {"status", nullptr}}));
  // The first character after the 8,190 letters takes three bytes and would end at 8,193. The cut
  // therefore goes back to 8,190 so as not to split it, and the clipped notice follows.
  EXPECT_TRUE(note.ends_with("。部分回复：" + std::string(8190, 'r') + std::string(kClippedNotice) +
                             "。已完成的操作可能保留；下一步先读取项目和任务状态，避免重复执行。"));

  // A text of exactly 8,192 bytes is not clipped, so the full stop follows it directly with no
  // notice.
  pending.text = std::string(8192, 'w');
  EXPECT_NE(unfinished_turn_note(pending).find("。部分回复：" + pending.text + "。"),
            std::string::npos);
}

// For another model the reasoning goes, and a message that held nothing else goes with it, so the
// second message disappears. The tool call stays, with its signature and additional parameters set
// to null.
TEST(BuiltinPromptTest, AnotherModelGetsTheHistoryWithoutReasoningOrSignatures) {
  const Json messages = Json::parse(R"([
      {"role":"user","content":[{"type":"text","text":"q"}]},
      {"role":"assistant","id":null,"content":[{"type":"reasoning","id":null,"content":[]}]},
      {"role":"assistant","id":"a","content":[
        {"type":"reasoning","id":null,"content":[]},
        {"type":"toolcall","id":"t","function":{"name":"f","arguments":{}},"signature":"sig","additional_params":{"x":1}}]}])");
  struct Case {
    std::string name;
    // Empty means that no model has been recorded yet; the history is then left as it is, just as
    // for the same model.
    std::optional<std::string> provider_model;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"new model", "old-model",
       R"([{"role":"user","content":[{"type":"text","text":"q"}]},)"
       R"({"role":"assistant","id":"a","content":[{"type":"toolcall","id":"t","function":{"name":"f","arguments":{}},"signature":null,"additional_params":null}]}])"},
      {"same model", "m1", messages.dump()},
      {"first prompt", std::nullopt, messages.dump()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SavedSession session;
    session.messages.assign(messages.begin(), messages.end());
    session.provider_model = c.provider_model;
    prepare_builtin_turn(session, "next", "m1");
    // Comparing the dumped text also checks the order of the keys, not just the values.
    EXPECT_EQ(Json(session.messages).dump(), c.expected);
    EXPECT_EQ(session.provider_model, "m1");
    ASSERT_TRUE(session.pending);
    EXPECT_EQ(session.pending->prompt, "next");
    // The new prompt is also appended to the replay record, so that a reopened session can show
    // it.
    EXPECT_EQ(session.updates.back().dump(),
              R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"next"}})");
  }
}

TEST_F(BuiltinRunTest, AStreamCutShortLeavesThePendingTurnForTheNextPrompt) {
  ChatReply cut = FakeChatServer::text_stream({"做了一半"});
  // The stream loses its last event, so the text arrives but the reply is never completed.
  cut.events.pop_back();
  server.push_reply(cut);
  EXPECT_EQ(error_of([&] { run(Json::array({text_block("first")})); }),
            std::string(kStreamEndedEarly));
  // The turn's own save (after every outcome) stores what the run left in memory.
  {
    std::lock_guard lock(session->mutex);
    ASSERT_TRUE(session->saved.pending);
    EXPECT_EQ(session->saved.pending->prompt, "first");
    EXPECT_EQ(session->saved.pending->text, "做了一半");
  }
  // The prompt is already in the file although the run failed, because the pending turn is saved
  // before the model answers.
  EXPECT_EQ(file()["pending"]["prompt"], "first");

  server.push_reply(FakeChatServer::text_stream({"好"}));
  run(Json::array({text_block("second")}));
  // The second request carries the unfinished turn as ordinary messages: the old prompt, then the
  // note in the assistant's role, so the model learns what was cut off.
  const Json messages = server.calls().at(1).body["messages"];
  // System text, the old prompt, the note, the new prompt.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["content"], "first");
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_EQ(
      messages[2]["content"],
      "上一轮未正常结束。已观察到的工具执行记录：[]。部分回复：做了一半。已完成的操作可能保留；"
      "下一步先读取项目和任务状态，避免重复执行。");
  EXPECT_EQ(messages[3]["content"], "second");
  // A finished turn clears the pending record, so the note is not given again to the prompt after
  // it.
  EXPECT_TRUE(file()["pending"].is_null());
}

TEST_F(BuiltinRunTest, TheToolsMustBeCompleteBeforeAnyModelRequest) {
  FakeMcpServer mcp;
  // This server offers a tool but not the full set the run requires, so the run has to fail before
  // it asks the model.
  mcp.set_pages({Json::array({FakeMcpServer::tool("search_assets")})});
  EXPECT_EQ(error_of([&] { run(Json::array({text_block("hi")}), mcp.program()); }),
            std::string(kToolsIncomplete));
  EXPECT_EQ(server.call_count(), 0u);
  // The turn was recorded before the tools were checked, so the failed prompt is not lost.
  EXPECT_EQ(file()["pending"]["prompt"], "hi");

  FakeMcpServer paged;
  // Three pages of 20 tools make the 60 in the title below.
  std::vector<Json> pages = FakeMcpServer::numbered_pages(3, 20);
  // The named tools sit in the last two places of the last page, so a run that stops reading after
  // an earlier page would find them missing.
  pages[2][18] = FakeMcpServer::tool("get_project");
  pages[2][19] = FakeMcpServer::tool("search_assets");
  paged.set_pages(pages);
  server.push_reply(FakeChatServer::text_stream({"ok"}));
  run(Json::array({text_block("hi")}), paged.program());
  EXPECT_EQ(frames.updates().at(0)["update"]["title"], "已连接当前项目 · 60 个剪辑工具");
  // The child got our data folder and no model keys.
  EXPECT_EQ(paged.received("initialize").size(), 1u);
}

// The prompts of a session share one MCP server, so that what one starts outlives its reply; a
// server that has ended, by itself or closed with the process, is replaced by the next prompt.
TEST_F(BuiltinRunTest, PromptsShareOneServerUntilItEnds) {
  // In this mode the server answers the handshake and the tool list but ends when a tool is
  // called.
  FakeMcpServer mcp(FakeMcpServer::Mode::ExitOnCall);
  // A started server receives one initialize request, so counting them counts the servers started.
  auto servers_started = [&] { return mcp.received("initialize").size(); };
  server.push_reply(FakeChatServer::text_stream({"一"}));
  run(Json::array({text_block("first")}), mcp.program());
  server.push_reply(FakeChatServer::text_stream({"二"}));
  run(Json::array({text_block("second")}), mcp.program());
  // Two prompts without a tool call leave the server alive, so the second one uses it again.
  EXPECT_EQ(servers_started(), 1u);

  // The server dies on this call; the turn still ends with the model's answer.
  server.push_reply(FakeChatServer::tool_call_stream("c1", "get_project", Json::object()));
  server.push_reply(FakeChatServer::text_stream({"三"}));
  run(Json::array({text_block("third")}), mcp.program());
  server.push_reply(FakeChatServer::text_stream({"四"}));
  run(Json::array({text_block("fourth")}), mcp.program());
  // The third prompt still ran on the first server and ended it with its call; the fourth found it
  // gone and started another.
  EXPECT_EQ(servers_started(), 2u);

  // Closing from this side must have the same effect as a server that ended by itself: the next
  // prompt starts a third one.
  session->tool_server->close();
  server.push_reply(FakeChatServer::text_stream({"五"}));
  run(Json::array({text_block("fifth")}), mcp.program());
  EXPECT_EQ(servers_started(), 3u);
  EXPECT_TRUE(file()["pending"].is_null());
}

TEST_F(BuiltinRunTest, AChildThatCannotStartOrNeverAnswersEndsTheRunBeforeTheModel) {
  // The wording of a failed start is left open; the check asks just that some error came, since
  // error_of gives "<no error>" when nothing is thrown.
  EXPECT_NE(
      error_of([&] { run(Json::array({text_block("hi")}), home.path() / "no-such-program"); }),
      "<no error>");
  // This server starts but never answers the handshake, so the run can end only through the
  // connect timeout.
  FakeMcpServer silent(FakeMcpServer::Mode::SilentInitialize);
  EXPECT_EQ(error_of([&] { run(Json::array({text_block("hi")}), silent.program()); }),
            std::string(kMcpConnectTimeout));
  EXPECT_EQ(server.call_count(), 0u);
  // The turn stays pending for the next prompt.
  EXPECT_EQ(file()["pending"]["prompt"], "hi");
}

TEST_F(BuiltinRunTest, ARefusedPromptLeavesTheSessionAsItWas) {
  // A snapshot of the whole saved state, so that any field changed by a refused prompt shows up.
  const Json before = saved_session_json(session->saved);
  const Json image = Json{{"type", "image"}, {"data", "AA"}, {"mimeType", "image/png"}};
  EXPECT_EQ(error_of([&] {
              run(Json::array({text_block("look"), image}));
            }),
            std::string(kMediaPromptRefused));
  EXPECT_EQ(error_of([&] { run(Json::array({text_block("  ")})); }),
            std::string(kPromptEmptyOrTooLong));
  EXPECT_EQ(saved_session_json(session->saved), before);
  // The blocks are checked before the turn is recorded, so a refusal must not even create the
  // file.
  EXPECT_FALSE(std::filesystem::exists(session->path));
  EXPECT_EQ(server.call_count(), 0u);
}

TEST_F(BuiltinRunTest, TheHookMirrorsTextAndKeepsThePendingRecord) {
  // One byte below the cap of 200,000, so the next piece crosses it.
  session->saved.pending = PendingTurn{"p", std::string(199'999, 'a'), {}};
  AgentPromptHook hook(connection, *session);
  // At 199,999 bytes a piece still goes in whole; past 200,000 nothing more does.
  EXPECT_FALSE(hook.forward_text_delta("0123456789", "").stop);
  EXPECT_FALSE(hook.forward_text_delta("more", "").stop);
  // The 10-byte piece brings 199,999 to 200,009, and the following one is left out. The cap is
  // tested before a piece is added, so the record can pass it by one piece.
  EXPECT_EQ(session->saved.pending->text.size(), 200'009u);
  // Two chunks went out; the replay record holds one.
  EXPECT_EQ(frames.updates().size(), 2u);
  ASSERT_EQ(session->saved.updates.size(), 1u);
  // The cap holds for the pending text alone: the piece left out there is still sent and still
  // joins the replay record.
  EXPECT_EQ(session->saved.updates[0]["content"]["text"], "0123456789more");
}

TEST_F(BuiltinRunTest, AToolUpdateThatCannotBeSavedIsNeverSent) {
  // The folder of this path is never created, so each attempt to save the session fails.
  auto unwritable = make_session(home.path() / "missing" / "s.json");
  unwritable->saved.pending = PendingTurn{"p", "", {}};
  AgentPromptHook hook(connection, *unwritable);
  HookAnswer answer = hook.announce_tool_call("get_project", "id-1", "{\"a\":1}");
  // The save comes before the send, and its failure halts the prompt. Otherwise the user could see
  // a tool call that the session file knows nothing about.
  EXPECT_TRUE(answer.stop);
  EXPECT_FALSE(answer.reason.empty());
  EXPECT_TRUE(frames.updates().empty());

  // With a file that can be written, both updates are recorded in order and sent.
  session->saved.pending = PendingTurn{"p", "", {}};
  AgentPromptHook saving(connection, *session);
  // Arguments that cannot be parsed do not stop the call; they are recorded as a null rawInput.
  EXPECT_FALSE(saving.announce_tool_call("get_project", "id-2", "not json").stop);
  ToolOutcome failed;
  failed.ok = false;
  failed.error = "MCP tool 'get_project' request failed: MCP connection closed";
  failed.items = Json::array({Json{{"type", "text"}, {"text", failed.error}}});
  EXPECT_FALSE(saving.report_tool_result("get_project", "id-2", failed, failed.error).stop);
  Json saved = file();
  // The announcement and the report are kept as two separate records, in that order.
  ASSERT_EQ(saved["pending"]["tools"].size(), 2u);
  EXPECT_TRUE(saved["pending"]["tools"][0]["rawInput"].is_null());
  const Json& report = saved["pending"]["tools"][1];
  EXPECT_EQ(testing::keys_of(report),
            (std::vector<std::string>{"sessionUpdate", "toolCallId", "title", "_meta", "status",
                                      "rawOutput", "content"}));
  EXPECT_EQ(report["status"], "failed");
  // This outcome was made without a server's answer, so the raw output is built from the items and
  // has no isError field.
  EXPECT_EQ(report["rawOutput"],
            (Json{{"content", Json::array({Json{{"type", "text"}, {"text", failed.error}}})}}));
  EXPECT_EQ(report["content"],
            Json::array({Json{{"type", "content"},
                              {"content", {{"type", "text"}, {"text", failed.error}}}}}));
  // Both frames come from the second hook, since the first one sent nothing.
  EXPECT_EQ(frames.updates().size(), 2u);

  // A failed send stops the prompt with the send's error.
  frames.fail_writes();
  HookAnswer stopped = saving.forward_text_delta("x", "x");
  EXPECT_TRUE(stopped.stop);
  EXPECT_EQ(stopped.reason, "Broken pipe (os error 32)");
}

TEST_F(BuiltinRunTest, AnIsErrorResultIsReportedFailedWithItsContent) {
  // The outcome is made from a raw server answer, so it carries the server's own error flag along
  // with the converted items.
  ToolOutcome outcome = convert_mcp_tool_result(
      "rename_project",
      Json::parse(R"({"content":[{"type":"text","text":"版本冲突"}],"isError":true})"));
  outcome.ok = true; // whatever the loop thinks, the server's flag decides
  session->saved.pending = PendingTurn{"p", "", {}};
  AgentPromptHook hook(connection, *session);
  EXPECT_FALSE(hook.report_tool_result("rename_project", "id", outcome, "版本冲突").stop);
  const Json update = frames.updates().at(0)["update"];
  EXPECT_EQ(update["status"], "failed");
  // The server's answer is passed on as it came, including isError, while the content below is
  // wrapped for display.
  EXPECT_EQ(update["rawOutput"],
            Json::parse(R"({"content":[{"type":"text","text":"版本冲突"}],"isError":true})"));
  EXPECT_EQ(update["content"],
            Json::parse(R"([{"type":"content","content":{"type":"text","text":"版本冲突"}}])"));
}

TEST_F(BuiltinRunTest, ACancelWhileTheModelStreamsEndsTheRunAndKeepsWhatStreamed) {
  ChatReply held = FakeChatServer::text_stream({"正在"});
  // Without the last event and with the connection held, the run has the text but waits for more,
  // so that the stop is what ends it.
  held.events.pop_back();
  held.hold = true;
  server.push_reply(held);
  std::stop_source stop;
  // The run blocks this thread, so the stop has to come from another one.
  std::jthread canceller([&] {
    testing::wait_until([&] { return server.holding(); });
    // Waiting for the server alone is not enough: the stop could arrive before the piece is
    // stored, and the checks on the kept text would then fail now and then.
    testing::wait_until([&] {
      // The run changes the session on the other thread, so the pending text may be read only
      // under its mutex.
      std::lock_guard lock(session->mutex);
      return session->saved.pending && session->saved.pending->text == "正在";
    });
    stop.request_stop();
  });
  EXPECT_THROW(run(Json::array({text_block("go")}), VANTORY_EXECUTABLE, stop.get_token()),
               CancelledError);
  canceller.join();
  std::lock_guard lock(session->mutex);
  ASSERT_TRUE(session->saved.pending);
  EXPECT_EQ(session->saved.pending->text, "正在");
  // The reply is released after the checks, so the run cannot have ended because the stream
  // closed.
  server.release_held();
}

} // namespace
} // namespace vantory
