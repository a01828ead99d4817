/*
 * Drives the agent loop against a fake chat server and checks what comes out: the turn's messages,
 * the requests the model received, the hook events and the errors. A test queues the model's
 * replies, calls run_agent_loop, and then compares the result with what the hook, the tool and the
 * server recorded. The setup holds pointers to the fixture's own model and hook, so the tests
 * steer a run by changing the hook's flags or the setup between runs. Replies have to be queued
 * before the loop starts, because the loop asks for them while it runs.
 */
#include "builtin_agent/agent_loop.h"

#include "builtin_agent/fake_chat_server.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::ChatReply;
using testing::error_of;
using testing::FakeChatServer;

// Writes down every notification point, and stops where a test asks it to.
class RecordingHook : public AgentHook {
public:
  HookAnswer announce_tool_call(const std::string& tool, const std::string& call_id,
                                const std::string& arguments) override {
    events.push_back("announce " + tool + " " + arguments);
    // The id is kept out of the event text, so the events can be compared exactly while the ids
    // are compared with each other.
    ids.push_back(call_id);
    // The event is recorded before the answer is chosen, so a refused call still shows up in
    // events.
    return stop_at_announce ? HookAnswer::halt("announce refused") : HookAnswer::proceed();
  }
  HookAnswer report_tool_result(const std::string& tool, const std::string& call_id,
                                const ToolOutcome& outcome, const std::string& text) override {
    events.push_back("report " + tool + (outcome.ok ? " ok " : " failed ") + text);
    ids.push_back(call_id);
    return HookAnswer::proceed();
  }
  HookAnswer forward_text_delta(const std::string& piece, const std::string& so_far) override {
    // Both the piece and the text so far are written down, which shows that the sum already
    // includes the piece: the second piece "叫 demo" arrives with "项目叫 demo".
    events.push_back("text " + piece + " (" + so_far + ")");
    return stop_at_text ? HookAnswer::halt("send failed") : HookAnswer::proceed();
  }

  std::vector<std::string> events;
  std::vector<std::string> ids;
  // Both flags keep their value across runs on the same hook, so a test with several cases has to
  // set them again for each one.
  bool stop_at_announce = false;
  bool stop_at_text = false;
};

class AgentLoopTest : public ::testing::Test {
protected:
  AgentLoopTest() {
    // The setup takes the addresses of fixture members, which are valid for the whole test.
    setup.model = &model;
    setup.preamble = "system text";
    // Extra parameters end up as top-level fields of the request body, which the first test
    // checks.
    setup.extra_params = Json{{"vantory_price_version", "p1"}};
    setup.hook = &hook;
    setup.tools.push_back(
        {{"get_project", "reads the project", Json{{"type", "object"}}},
         [this](std::string_view arguments, std::stop_token) {
           tool_calls.push_back(std::string(arguments));
           ToolOutcome outcome;
           // A JSON item takes two forms later: the turn's messages keep it as a value, while the
           // hook and the model get it as the compact text {"name":"demo"}.
           outcome.items = Json::array({Json{{"type", "json"}, {"value", {{"name", "demo"}}}}});
           return outcome;
         }});
  }

  // The server must be declared before the model, whose initializer asks it for its endpoint.
  FakeChatServer server;
  VisionModel model{"m1", build_model_client(server.endpoint(), "tok")};
  RecordingHook hook;
  AgentSetup setup;
  std::vector<std::string> tool_calls;
};

TEST_F(AgentLoopTest, AToolCallRoundThenTheAnswerMakeTheTurnsMessages) {
  server.push_reply(
      FakeChatServer::tool_call_stream("call-1", "get_project", Json{{"projectId", "p"}}));
  // Two pieces give two text events but one joined text in the response and in the stored message.
  server.push_reply(FakeChatServer::text_stream({"项目", "叫 demo"}));
  // The earlier message is sent to the model but does not come back in the final messages, which
  // hold this turn alone.
  Json history = Json::array({user_text_message("earlier")});
  std::optional<AgentFinal> final = run_agent_loop(setup, "what is it called?", history);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->response, "项目叫 demo");
  EXPECT_EQ(tool_calls, std::vector<std::string>{R"({"projectId":"p"})"});
  EXPECT_EQ(hook.events, (std::vector<std::string>{
                             R"(announce get_project {"projectId":"p"})",
                             R"(report get_project ok {"name":"demo"})",
                             "text 项目 (项目)",
                             "text 叫 demo (项目叫 demo)",
                         }));
  ASSERT_EQ(hook.ids.size(), 2u);
  // The announcement and the report of one call must carry the same id, since that is how a
  // receiver pairs them; its value is left open.
  EXPECT_EQ(hook.ids[0], hook.ids[1]);

  // Four messages make the turn: the prompt, the tool call, its result under the user role, and
  // the answer.
  EXPECT_EQ(final->messages, Json::parse(R"([
      {"role":"user","content":[{"type":"text","text":"what is it called?"}]},
      {"role":"assistant","id":null,"content":[{"type":"toolcall","id":"call-1",
        "function":{"name":"get_project","arguments":{"projectId":"p"}},
        "signature":null,"additional_params":null}]},
      {"role":"user","content":[{"type":"toolresult","call":"call-1","name":"get_project",
        "content":[{"type":"json","value":{"name":"demo"}}]}]},
      {"role":"assistant","id":null,"content":[{"type":"text","text":"项目叫 demo"}]}])"));

  std::vector<testing::ChatCall> calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body["tools"][0]["function"]["name"], "get_project");
  EXPECT_EQ(calls[0].body["vantory_price_version"], "p1");
  // The second request shows the order the model sees: preamble, history, prompt, call, result.
  // The arguments, an object in the turn's messages, travel here as a JSON string.
  EXPECT_EQ(calls[1].body["messages"], Json::parse(R"([
      {"role":"system","content":"system text"},
      {"role":"user","content":"earlier"},
      {"role":"user","content":"what is it called?"},
      {"role":"assistant","content":null,"tool_calls":[{"id":"call-1","type":"function",
        "function":{"name":"get_project","arguments":"{\"projectId\":\"p\"}"}}]},
      {"role":"tool","tool_call_id":"call-1","content":"{\"name\":\"demo\"}"}])"));
}

TEST_F(AgentLoopTest, EveryWayAPromptEndsEarlyHasItsOwnError) {
  struct Case {
    std::string name;
    std::vector<ChatReply> replies;
    bool stop_at_announce = false;
    bool stop_at_text = false;
    std::size_t turn_limit = kAgentTurnLimit;
    std::string error;
  };
  // Both the status and the body must appear in the error, as "HTTP 503: overloaded".
  ChatReply failing;
  failing.status = 503;
  failing.content_type = "text/plain";
  failing.body = "overloaded";
  auto tool_round = [] {
    return FakeChatServer::tool_call_stream("c", "get_project", Json::object());
  };
  const std::vector<Case> cases = {
      {"model error",
       {failing},
       false,
       false,
       kAgentTurnLimit,
       "CompletionError: HTTP 503: overloaded"},
      {"hook stops a text piece",
       {FakeChatServer::text_stream({"x"})},
       false,
       true,
       kAgentTurnLimit,
       "PromptError: send failed"},
      {"hook stops a tool call",
       {tool_round()},
       true,
       false,
       kAgentTurnLimit,
       "PromptError: announce refused"},
      {"turn limit",
       {tool_round(), tool_round(), tool_round()},
       false,
       false,
       2,
       "PromptError: MaxTurnsError: reached max turns limit: 2"},
  };
  // The cases share one server and one hook, so a reply that one case leaves unused could be
  // served to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ChatReply& reply : c.replies)
      server.push_reply(reply);
    hook.stop_at_announce = c.stop_at_announce;
    hook.stop_at_text = c.stop_at_text;
    setup.turn_limit = c.turn_limit;
    // Clearing here leaves the calls of the last case for the check after the loop, so the turn
    // limit case has to stay last.
    tool_calls.clear();
    EXPECT_EQ(error_of([&] { run_agent_loop(setup, "go", Json::array()); }), c.error);
    // The hook is asked before the tool runs, so a refusal must keep the tool from being called at
    // all.
    if (c.stop_at_announce) {
      EXPECT_TRUE(tool_calls.empty());
    }
  }
  // The turn limit let two rounds of tools run and refused the third.
  EXPECT_EQ(tool_calls.size(), 2u);
}

TEST_F(AgentLoopTest, AStreamCutShortEndsWithoutFinalItem) {
  ChatReply cut = FakeChatServer::text_stream({"half"});
  // Without its last event the stream stops before it is finished. The loop then returns an empty
  // optional instead of throwing, and leaves it to the caller to call that an error.
  cut.events.pop_back();
  server.push_reply(cut);
  EXPECT_FALSE(run_agent_loop(setup, "go", Json::array()));
}

TEST_F(AgentLoopTest, AToolThatIsNotOfferedAnswersTheModelWithAFailure) {
  server.push_reply(FakeChatServer::tool_call_stream("c9", "delete_everything", Json::object()));
  server.push_reply(FakeChatServer::text_stream({"cannot"}));
  std::optional<AgentFinal> final = run_agent_loop(setup, "go", Json::array());
  ASSERT_TRUE(final);
  // The failure is reported to the hook like the result of an offered tool, and the loop goes on
  // to a second request instead of ending the prompt.
  EXPECT_EQ(hook.events[1],
            "report delete_everything failed tool 'delete_everything' is not available");
  EXPECT_EQ(
      server.calls().at(1).body["messages"].back(),
      Json::parse(
          R"({"role":"tool","tool_call_id":"c9","content":"tool 'delete_everything' is not available"})"));
}

} // namespace
} // namespace vantory
