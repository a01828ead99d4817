/*
 * Runs the model client against a FakeChatServer in both ways of asking: vision_stream, whose
 * items are pulled one by one with next(), and vision_completion, which returns one finished
 * answer. A test queues its replies with push_reply, makes the call, and then looks at the calls
 * the server recorded to check headers and body. Opening a stream sends nothing; the request
 * leaves when the stream is first read, so tests drain a stream before they look at the server.
 * Failures of shaping, connection, status and content are compared by their error texts, and the
 * last test builds a request body without a server.
 */
#include "builtin_agent/vision_model.h"

#include "builtin_agent/fake_chat_server.h"
#include "builtin_agent/vision_request.h"
#include "common/test_support.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantory {
namespace {

using testing::ChatReply;
using testing::error_of;
using testing::FakeChatServer;

// GoogleTest creates a new fixture for each test, so queued replies and recorded calls do not
// carry over from one test to the next.
class VisionModelTest : public ::testing::Test {
protected:
  // The fixed token comes back in the recorded calls as "Bearer tok-123".
  VisionModel model_at(const std::string& base) {
    return VisionModel{"m1", build_model_client(base, "tok-123")};
  }

  // The smallest request the tests share. The preamble becomes the leading system message and
  // extra_params become top-level members of the body; tools, temperature and the other optional
  // settings stay unset, so their keys do not appear in it.
  ModelRequest hello() {
    ModelRequest request;
    request.preamble = "be brief";
    request.history = Json::array({user_text_message("hello")});
    request.extra_params = Json{{"vantory_price_version", "p1"}};
    return request;
  }

  // Every item of a stream, its error (or "<end>") last.
  std::vector<std::string> drain(VisionStream& stream) {
    std::vector<std::string> items;
    // The try encloses the whole loop, so the first exception ends the reading while the items
    // gathered before it stay in the list. Tests can therefore compare what arrived before a
    // failure together with the failure itself.
    try {
      while (std::optional<StreamItem> item = stream.next()) {
        switch (item->kind) {
        case StreamItem::Kind::Text:
          items.push_back("text " + item->text);
          break;
        case StreamItem::Kind::Reasoning:
          items.push_back("reasoning " + item->text);
          break;
        case StreamItem::Kind::ToolCall:
          items.push_back("call " + item->call.id + " " + item->call.name + " " +
                          item->call.arguments);
          break;
        case StreamItem::Kind::Final:
          // Both values are printed as JSON, so a missing one reads null and a text reads "stop"
          // with its quotes.
          items.push_back("final " + to_compact_json(item->finish_reason) + " " +
                          to_compact_json(item->response_id));
          break;
        }
      }
      items.push_back("<end>");
    } catch (const std::exception& error) {
      items.push_back(std::string("error ") + error.what());
    }
    return items;
  }

  // The order of these two members matters: members are initialised as declared, and model needs
  // the endpoint of a server that already exists.
  FakeChatServer server;
  VisionModel model = model_at(server.endpoint());
};

TEST_F(VisionModelTest, AStreamYieldsTextReasoningAndToolCallsThenTheFinalItem) {
  ChatReply reply;
  // Reasoning is accepted under both names, reasoning_content and reasoning. The arguments of
  // call-a arrive in two pieces with call-b in between: the pieces are joined by "index", so {"pro
  // and jectId":"p"} become {"projectId":"p"}. Text and reasoning come out piece by piece, while
  // the tool calls come out whole, ahead of the final item.
  reply.events = {
      FakeChatServer::chunk(Json{{"role", "assistant"}, {"reasoning_content", "think "}}),
      FakeChatServer::chunk(Json{{"reasoning", "more"}}),
      FakeChatServer::chunk(Json{{"content", "Hel"}}),
      FakeChatServer::chunk(Json{{"content", "lo"}}),
      FakeChatServer::chunk(Json{
          {"tool_calls",
           Json::array({Json{{"index", 0},
                             {"id", "call-a"},
                             {"function", {{"name", "get_project"}, {"arguments", "{\"pro"}}}}})}}),
      FakeChatServer::chunk(Json{
          {"tool_calls",
           Json::array({Json{{"index", 1},
                             {"id", "call-b"},
                             {"function", {{"name", "search_assets"}, {"arguments", "{}"}}}}})}}),
      FakeChatServer::chunk(Json{
          {"tool_calls",
           Json::array({Json{{"index", 0}, {"function", {{"arguments", "jectId\":\"p\"}"}}}}})}}),
      FakeChatServer::chunk(Json::object(), "tool_calls"),
      "[DONE]",
  };
  server.push_reply(reply);
  VisionStream stream = vision_stream(model, hello());
  // Nothing goes out before the stream is read.
  EXPECT_EQ(server.call_count(), 0u);
  EXPECT_EQ(drain(stream), (std::vector<std::string>{
                               "reasoning think ",
                               "reasoning more",
                               "text Hel",
                               "text lo",
                               R"(call call-a get_project {"projectId":"p"})",
                               "call call-b search_assets {}",
                               R"(final "tool_calls" "chatcmpl-fake")",
                               "<end>",
                           }));

  std::vector<testing::ChatCall> calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization, "Bearer tok-123");
  EXPECT_EQ(calls[0].accept, "text/event-stream");
  EXPECT_EQ(calls[0].content_type, "application/json");
  const Json& body = calls[0].body;
  // The order is checked too: the extra parameters follow the regular members, then comes the
  // request id, and "stream" is last.
  EXPECT_EQ(testing::keys_of(body),
            (std::vector<std::string>{"model", "messages", "vantory_price_version",
                                      "vantory_request_id", "stream"}));
  EXPECT_EQ(body["model"], "m1");
  EXPECT_EQ(body["stream"], true);
  // A user message with a single text item goes out with a plain string as its content.
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"system","content":"be brief"},
                                             {"role":"user","content":"hello"}])"));
  // Equal texts show that the body was sent as compact JSON with its members in the order checked
  // above.
  EXPECT_EQ(calls[0].raw_body, body.dump());
}

TEST_F(VisionModelTest, ACompletionWaitsForTheWholeAnswerAndSendsNoStreamMember) {
  server.push_reply(FakeChatServer::completion(Json::parse(
      R"({"role":"assistant","content":"done","reasoning":"because",
          "tool_calls":[{"id":"t1","type":"function","function":{"name":"get_project","arguments":"{}"}}]})")));
  // Fills the optional settings that hello() leaves out, so that the key list below covers their
  // names and their order.
  ModelRequest request = hello();
  request.tools.push_back({"get_project", "reads", Json{{"type", "object"}}});
  request.tool_choice = "auto";
  request.temperature = 0.5;
  request.max_tokens = 100;
  // Takes precedence over the "m1" held by the model, as the body shows below.
  request.model_override = "m2";
  CompletionAnswer answer = vision_completion(model, request);
  EXPECT_EQ(answer.text, "done");
  EXPECT_EQ(answer.reasoning, "because");
  ASSERT_EQ(answer.tool_calls.size(), 1u);
  EXPECT_EQ(answer.tool_calls[0].name, "get_project");
  EXPECT_EQ(answer.usage,
            Json::parse(R"({"prompt_tokens":3,"completion_tokens":2,"total_tokens":5})"));

  const Json body = server.calls().at(0).body;
  // The list has no "stream" member, which together with the Accept header sets this call apart
  // from a streamed one.
  EXPECT_EQ(
      testing::keys_of(body),
      (std::vector<std::string>{"model", "messages", "tools", "tool_choice", "temperature",
                                "max_tokens", "vantory_price_version", "vantory_request_id"}));
  EXPECT_EQ(body["model"], "m2");
  EXPECT_EQ(body["tools"], Json::parse(R"([{"type":"function","function":{"name":"get_project",
                                          "description":"reads","parameters":{"type":"object"}}}])"));
  EXPECT_NE(server.calls().at(0).accept, "text/event-stream");
}

TEST_F(VisionModelTest, TwoCallsCarryDifferentRequestIds) {
  server.push_reply(FakeChatServer::text_stream({"a"}));
  server.push_reply(FakeChatServer::text_stream({"b"}));
  for (int call = 0; call < 2; ++call) {
    VisionStream stream = vision_stream(model, hello());
    // Reading is what sends the request; without it the server would have recorded no calls to
    // compare.
    drain(stream);
  }
  std::vector<testing::ChatCall> calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].body["vantory_request_id"].is_string());
  EXPECT_NE(calls[0].body["vantory_request_id"], calls[1].body["vantory_request_id"]);
}

TEST_F(VisionModelTest, ReasoningOfAssistantMessagesGoesOutUnderItsOwnName) {
  ModelRequest request = hello();
  request.history = Json::parse(R"([
      {"role":"user","content":[{"type":"text","text":"q"}]},
      {"role":"assistant","id":null,"content":[
        {"type":"reasoning","id":null,"content":[{"type":"text","content":{"text":"mull"}}]},
        {"type":"text","text":"a"}]},
      {"role":"user","content":[{"type":"text","text":"q2"}]}])");
  server.push_reply(FakeChatServer::text_stream({"ok"}));
  VisionStream stream = vision_stream(model, request);
  drain(stream);
  const Json messages = server.calls().at(0).body["messages"];
  // Index 2, because the preamble takes place 0 and the first user message place 1. The reasoning
  // item has left the content list and become a member beside it.
  EXPECT_EQ(messages[2], Json::parse(R"({"role":"assistant","content":"a","reasoning":"mull"})"));
  EXPECT_EQ(server.calls().at(0).raw_body.find("reasoning_content"), std::string::npos);
  // An ordinary call carries no cache mark; mark_system_prompt_cache is a step of its own.
  EXPECT_EQ(server.calls().at(0).raw_body.find("cache_control"), std::string::npos);

  // The rule touches assistant messages only.
  Json body = Json::parse(R"({"messages":[{"role":"user","reasoning_content":"u"},
      {"role":"tool","reasoning_content":"t"},{"role":"assistant","content":"x","reasoning_content":"r"}]})");
  rename_reasoning_content(body);
  EXPECT_EQ(body["messages"].dump(), R"([{"role":"user","reasoning_content":"u"},)"
                                     R"({"role":"tool","reasoning_content":"t"},)"
                                     R"({"role":"assistant","content":"x","reasoning":"r"}])");
}

TEST_F(VisionModelTest, CompletionErrorsCarryTheServiceText) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;
  };
  // A status of 200 does not make an answer valid. An error given as text is passed on as it is,
  // an error object as compact JSON, and with a null error the text comes from "message". After
  // that the choices must hold an assistant message with some content. For a failed status the
  // whole body follows the code, without picking out its "error" member.
  const std::vector<Case> cases = {
      {"error text", 200, R"({"error":"quota"})", "quota"},
      {"error object", 200, R"({"error":{"code":1}})", R"({"code":1})"},
      {"null error with message", 200, R"({"error":null,"message":"busy"})", "busy"},
      {"no choices", 200, R"({"id":"x","object":"chat.completion","choices":[]})",
       "Response contained no choices"},
      {"not an assistant", 200, R"({"choices":[{"message":{"role":"user","content":"x"}}]})",
       "Response did not contain a valid message or tool call"},
      {"empty assistant", 200, R"({"choices":[{"message":{"role":"assistant","content":""}}]})",
       "Response contained no message or tool call (empty)"},
      {"status", 429, R"({"error":"slow down"})", R"(HTTP 429: {"error":"slow down"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatReply reply;
    reply.status = c.status;
    reply.content_type = "application/json";
    reply.body = c.body;
    server.push_reply(reply);
    EXPECT_EQ(error_of([&] { vision_completion(model, hello()); }), c.error);
  }
  ChatReply array;
  array.content_type = "application/json";
  // An array is well-formed JSON, so it gets through parsing and is refused for its shape.
  array.body = "[]";
  server.push_reply(array);
  EXPECT_EQ(error_of([&] { vision_completion(model, hello()); }),
            "invalid chat completion response: expected a JSON object");
}

TEST_F(VisionModelTest, StreamErrorsEndTheStreamWithOneErrorItem) {
  struct Case {
    std::string name;
    ChatReply reply;
    std::vector<std::string> items;
  };
  ChatReply status;
  status.status = 500;
  status.content_type = "text/plain";
  status.body = "broken";
  ChatReply json;
  json.content_type = "application/json";
  json.body = "{}";
  // The "t" after the error is not delivered, and neither a final item nor "<end>" follows. Here
  // the error text is the complete event, whereas a completion passes on the inner value of
  // "error".
  ChatReply error_event;
  error_event.events = {FakeChatServer::chunk(Json{{"content", "par"}}),
                        R"({"error":{"message":"x"}})",
                        FakeChatServer::chunk(Json{{"content", "t"}}), "[DONE]"};
  // An empty error text counts as no error, and the content in the same event is still used. The
  // final item is "null null" because the event names neither a finish reason nor an id.
  ChatReply empty_error;
  empty_error.events = {R"({"error":"","choices":[{"index":0,"delta":{"content":"fine"}}]})",
                        "[DONE]"};
  // A connection that closes without [DONE] ends the stream without an error and without a final
  // item. A caller that must know whether the answer is complete has to look for the final item.
  ChatReply cut_short;
  cut_short.events = {FakeChatServer::chunk(Json{{"content", "half"}})};
  ChatReply with_parameters = FakeChatServer::text_stream({"ok"});
  with_parameters.content_type = "text/event-stream; charset=utf-8";
  const std::vector<Case> cases = {
      {"status 500", status, {"error HTTP 500: broken"}},
      {"another content type",
       json,
       {"error unexpected content type of the model stream: application/json"}},
      {"error event", error_event, {"text par", R"(error {"error":{"message":"x"}})"}},
      {"empty error text", empty_error, {"text fine", "final null null", "<end>"}},
      {"no [DONE]", cut_short, {"text half", "<end>"}},
      {"media type with parameters",
       with_parameters,
       {"text ok", "final \"stop\" \"chatcmpl-fake\"", "<end>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one server, so each measures its own calls as a difference.
    const std::size_t before = server.call_count();
    server.push_reply(c.reply);
    VisionStream stream = vision_stream(model, hello());
    EXPECT_EQ(drain(stream), c.items);
    // Nothing more comes, and the request is never sent again.
    EXPECT_FALSE(stream.next());
    EXPECT_EQ(server.call_count(), before + 1);
  }
}

TEST_F(VisionModelTest, AnUnreachableEndpointFailsWhenTheStreamIsRead) {
  std::string address;
  {
    // The server lives only in this block. Its address stays well formed afterwards, but the
    // server behind it is gone.
    FakeChatServer gone;
    address = gone.endpoint();
  }
  VisionModel unreachable = model_at(address);
  VisionStream stream = vision_stream(unreachable, hello());
  std::vector<std::string> items = drain(stream);
  ASSERT_EQ(items.size(), 1u);
  // Only the start is compared, because the rest of a connection error depends on the system.
  EXPECT_TRUE(items[0].starts_with("error ")) << items[0];
  EXPECT_FALSE(stream.next());
  EXPECT_NE(error_of([&] { vision_completion(unreachable, hello()); }), "<no error>");
}

TEST_F(VisionModelTest, ShapingThatFailsSendsNothing) {
  ModelRequest huge;
  // 200 KiB in a single user text is more than shaping can bring down to its limit.
  huge.history = Json::array({user_text_message(std::string(200 * 1024, 'x'))});
  // Shaping runs when the stream is created, so this error comes from vision_stream itself.
  // Connection and status errors appear only when the stream is read.
  EXPECT_EQ(error_of([&] { vision_stream(model, huge); }), std::string(kRequestTooLarge));
  EXPECT_EQ(error_of([&] { vision_completion(model, huge); }), std::string(kRequestTooLarge));
  EXPECT_EQ(server.call_count(), 0u);
}

TEST_F(VisionModelTest, ABaseWithOrWithoutTrailingSlashReachesOneAddress) {
  EXPECT_EQ(chat_completions_url("http://h/api/agent/v1"),
            "http://h/api/agent/v1/chat/completions");
  EXPECT_EQ(chat_completions_url("http://h/api/agent/v1/"),
            "http://h/api/agent/v1/chat/completions");
  VisionModel slashed = model_at(server.endpoint() + "/");
  server.push_reply(FakeChatServer::text_stream({"ok"}));
  VisionStream stream = vision_stream(slashed, hello());
  EXPECT_EQ(drain(stream).front(), "text ok");
}

TEST_F(VisionModelTest, AStopRequestClosesAHeldStream) {
  ChatReply held = FakeChatServer::text_stream({"first"});
  // Dropping the last event and holding the connection keeps the reply from finishing by itself.
  held.events.pop_back();
  held.hold = true;
  server.push_reply(held);
  VisionStream stream = vision_stream(model, hello());
  std::stop_source stop;
  std::optional<StreamItem> item = stream.next(stop.get_token());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text, "first");
  // The stream now waits on a connection that sends nothing; the stop must end that wait.
  std::jthread stopper([&] {
    testing::wait_until([&] { return server.holding(); });
    stop.request_stop();
  });
  // The loop discards items that were still on their way when the stop came; the exception has to
  // come from the wait that follows them.
  EXPECT_THROW(
      {
        while (stream.next(stop.get_token())) {
        }
      },
      CancelledError);
  // The cancellation is thrown once; after it the stream counts as ended.
  EXPECT_FALSE(stream.next());
}

TEST(ModelRequestTest, TheSystemPromptCacheMarkAndStrictSchemasChangeOnlyWhatTheyName) {
  ModelRequest request;
  request.preamble = "rules";
  request.history = Json::array({user_text_message("hi")});
  request.tools.push_back(
      {"t", "d", Json::parse(R"({"type":"object","properties":{"a":{"type":"string"}}})")});
  // The last argument turns on strict schemas. The parameters then list each property as required
  // and forbid additional ones, here "a" alone.
  Json body = chat_completion_body(request, "m", true);
  EXPECT_EQ(body["tools"][0]["function"]["parameters"],
            Json::parse(R"({"type":"object","properties":{"a":{"type":"string"}},
                            "required":["a"],"additionalProperties":false})"));
  EXPECT_EQ(body["tools"][0]["function"]["strict"], true);
  mark_system_prompt_cache(body);
  // The mark belongs to a content item, so the plain string "rules" is first turned into a list of
  // one text item. The user message keeps its string.
  EXPECT_EQ(body["messages"][0],
            Json::parse(R"({"role":"system","content":[{"type":"text","text":"rules",
                            "cache_control":{"type":"ephemeral"}}]})"));
  EXPECT_EQ(body["messages"][1], Json::parse(R"({"role":"user","content":"hi"})"));
}

} // namespace
} // namespace vantory
