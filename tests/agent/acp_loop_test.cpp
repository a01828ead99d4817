// The ACP client's requests and message loop against the fake agent, a real child process that
// speaks through the official ACP library.
#include "agent/acp_loop.h"

#include "agent/acp_test_support.h"
#include "agent/pending_permissions.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <future>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

// Key order counts here: CountIdsAndMatchResponsesByIdAlone compares the line the agent receives
// as text, with protocolVersion ahead of clientCapabilities.
Json initialize_params() {
  return Json::parse(R"({"protocolVersion":1,"clientCapabilities":{}})");
}

// Serves "session/new" and is also merged into the "session/load" parameters in
// UpdatesReachTheContextByWaitedMethodAndFlags, so a changed key alters both requests.
Json new_session_params() {
  return Json::parse(R"({"cwd":"/tmp","mcpServers":[]})");
}

// Reads the session id at the moment of the call, so the connection must already carry it:
// open_session stores it, and tests that open the session themselves assign it before they call
// this.
Json prompt_params(const AcpConnection& connection) {
  return Json::object({{"sessionId", connection.session_id},
                       {"prompt", Json::parse(R"([{"type":"text","text":"hi"}])")}});
}

// A script in which `method` runs `steps` and then answers with `reply` ({"result": …},
// {"error": …}, {"noReply": true} or nothing for the default).
Json script_for(std::string_view method, const Json& steps, const Json& reply = Json::object(),
                const Json& on_cancel = Json::array()) {
  // The steps and the reply share one object: {"noReply":true} with one step becomes
  // {"noReply":true,"steps":[…]}. An empty reply leaves just the steps, which means the default
  // answer.
  Json entry = reply;
  entry["steps"] = steps;
  Json script = Json::object();
  // Replaces the whole method table with a single entry. A test that scripts several methods adds
  // the others to script["methods"] afterwards.
  script["methods"] = Json::object({{std::string(method), entry}});
  script["onCancel"] = on_cancel;
  return script;
}

// Starts the agent and opens its session as a connection start does: "initialize" is id 1,
// "session/new" id 2.
AcpConnection open_session(const FakeAgent& agent, AgentEventContext& context,
                           AcpTimeouts timeouts = patient_timeouts()) {
  AcpConnection connection = agent.connect(timeouts);
  // No sender is tied to this receiver, so neither of the two opening requests can be stopped.
  CancelReceiver never;
  send_acp_request(connection, context, never, "initialize", initialize_params());
  Json created = send_acp_request(connection, context, never, "session/new", new_session_params());
  // send_acp_request leaves storing the id to its caller. The next request on this connection gets
  // id 3, a number AStopWinsOverAResponseAlreadyRead writes into its script.
  connection.session_id = created["sessionId"].get<std::string>();
  return connection;
}

// The marker text keeps success apart from an error with an empty message, and it shows up
// readably when an expectation fails. After an error the result stays null.
struct Outcome {
  Json result;
  std::string error = "<no error>";
};

// Turns a thrown Error into text, so that a test can go on to check the connection after a
// failure. Other exception types pass through; from prompt_async they come out of the future's
// get().
Outcome request(AcpConnection& connection, AgentEventContext& context, const CancelReceiver& cancel,
                std::string_view method, Json params) {
  Outcome outcome;
  try {
    outcome.result = send_acp_request(connection, context, cancel, method, std::move(params));
  } catch (const Error& error) {
    outcome.error = error.message();
  }
  return outcome;
}

// A fake agent with its session open and a context that records its events.
struct Session {
  explicit Session(const Json& script, AcpTimeouts timeouts = patient_timeouts())
      : agent(script), context(recorded_context(recorder)),
        connection(open_session(agent, context, timeouts)) {}
  // Deleting the copies also suppresses the implicit moves, so a Session stays where it was built
  // and the names that tests bind to its members keep referring to the same objects.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The default receiver is a temporary that lives until the full expression ends, which is long
  // enough because request returns only once the prompt is over.
  Outcome prompt(const CancelReceiver& cancel = {}) {
    return request(connection, context, cancel, "session/prompt", prompt_params(connection));
  }

  // Members are initialised in this order, whatever the constructor's list says: the recorder must
  // exist before the context made from it, and the connection needs agent and context. Destruction
  // runs backwards, so the connection goes while the other three still exist.
  FakeAgent agent;
  EventRecorder recorder;
  AgentEventContext context;
  AcpConnection connection;
};

// The task works on the caller's connection, context and receiver by reference, so they must
// outlive the future. A future from std::async blocks in its destructor: a test that leaves early
// through a failed ASSERT still waits for the prompt, provided the future was declared after those
// objects.
std::future<Outcome> prompt_async(AcpConnection& connection, AgentEventContext& context,
                                  const CancelReceiver& cancel) {
  return std::async(std::launch::async, [&] {
    return request(connection, context, cancel, "session/prompt", prompt_params(connection));
  });
}

// The client's replies to the agent's own requests, in the order written.
std::vector<Json> replies_in(const std::vector<Json>& lines) {
  std::vector<Json> replies;
  for (const Json& line : lines) {
    // In JSON-RPC both requests and notifications carry "method" and responses do not, so its
    // absence marks a reply, be it a result or an error.
    if (!line.contains("method"))
      replies.push_back(line);
  }
  return replies;
}

// Notifications count too, so a last element of "session/cancel" shows that nothing but replies
// was written after the cancel.
std::vector<std::string> methods_in(const std::vector<Json>& lines) {
  std::vector<std::string> methods;
  for (const Json& line : lines) {
    if (line.contains("method"))
      methods.push_back(line["method"].get<std::string>());
  }
  return methods;
}

// Without wait_for_answer the agent goes on to its next step while the request is still open,
// which is how tests pile up several open permissions. With it, the following step starts after
// the client's answer.
Json permission_step(const Json& extra = Json::object(), bool wait_for_answer = false) {
  Json permission = Json::parse(R"({"toolCall":{"toolCallId":"t1","title":"edit"},
      "options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},
                 {"optionId":"deny","name":"Deny","kind":"reject_once"}]})");
  // Adds new keys or replaces existing ones: {"sessionId":"other-session"} adds a field, while
  // {"options":"allow"} puts a string where the array was.
  for (const auto& [key, value] : extra.items())
    permission[key] = value;
  return Json::object({{"permission", permission}, {"await", wait_for_answer}});
}

TEST(AcpRequests, CountIdsAndMatchResponsesByIdAlone) {
  // "session/new" (id 2) is answered first with the id as text, then as a float, then by a
  // request that carries the id: none of them is the response.
  Json new_steps = Json::array(
      {Json::object({{"raw", R"({"jsonrpc":"2.0","id":"2","result":{"sessionId":"text-id"}})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":2.0,"result":{"sessionId":"float-id"}})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":2,"method":"_fake/ping","params":{}})"
                             "\n"}})});
  // The genuine answer follows the three decoys and has its own session id, so the id found in the
  // result tells which line was taken as the response.
  Json script =
      script_for("session/new", new_steps, Json::parse(R"({"result":{"sessionId":"real-id"}})"));
  // The raw line is the prompt's sole answer, since noReply holds back the scripted one. A
  // response whose error is null counts as success, and with no result field the result comes out
  // as null.
  script["methods"]["session/prompt"] = Json::parse(
      R"({"steps":[{"raw":"{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":null}\n"}],"noReply":true})");
  script["methods"]["session/set_config_option"] =
      Json::parse(R"({"error":{"code":-32000,"message":"nope"}})");
  // Built by hand and not as a Session, because the two opening requests are themselves under test
  // here.
  FakeAgent agent(script);
  EventRecorder recorder;
  AgentEventContext context = recorded_context(recorder);
  AcpConnection connection = agent.connect();
  CancelReceiver never;

  EXPECT_EQ(request(connection, context, never, "initialize", initialize_params()).error,
            "<no error>");
  Outcome created = request(connection, context, never, "session/new", new_session_params());
  EXPECT_EQ(created.error, "<no error>");
  EXPECT_EQ(created.result["sessionId"], "real-id");
  connection.session_id = "real-id";
  Outcome prompted =
      request(connection, context, never, "session/prompt", prompt_params(connection));
  EXPECT_EQ(prompted.error, "<no error>");
  EXPECT_TRUE(prompted.result.is_null());
  Json option = Json::parse(R"({"sessionId":"real-id","configId":"model","value":"fast"})");
  // An error object becomes the text "ACP: " followed by its compact JSON. It fails this one
  // request and leaves the connection working, as the "session/load" after it shows.
  EXPECT_EQ(request(connection, context, never, "session/set_config_option", option).error,
            R"(ACP: {"code":-32000,"message":"nope"})");
  Json load = Json::parse(R"({"sessionId":"real-id","cwd":"/tmp","mcpServers":[]})");
  EXPECT_EQ(request(connection, context, never, "session/load", load).error, "<no error>");
  EXPECT_TRUE(connection.usable());

  std::vector<std::string> lines = agent.raw_client_lines();
  // Five requests and one refusal. The refusal answers "_fake/ping" while "session/new" is still
  // waiting, so it sits at index 2, between the second and third request.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                      R"({"protocolVersion":1,"clientCapabilities":{}}})");
  // The refusal echoes the agent's own id 2. Both sides number their requests independently, so
  // the same number may be in use in each direction.
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,)"
                      R"("message":"Client capability not supported"}})");
  std::vector<Json> requests;
  // Leaves out index 2, the refusal. The remaining lines must carry ids 1 to 5 without a gap,
  // which also shows that answering the agent uses up no id.
  for (std::size_t index : {0u, 1u, 3u, 4u, 5u})
    requests.push_back(Json::parse(lines[index]));
  for (std::size_t index = 0; index < requests.size(); ++index)
    EXPECT_EQ(requests[index]["id"], index + 1);
}

TEST(AcpRequests, RefuseWhatTheClientDoesNotServe) {
  struct Case {
    std::string name;
    std::string method;
    // In each case the step waits for its answer, so the refusal has reached the agent before the
    // request under test completes.
    Json step;
    Json expected_error;
  };
  const Json capability =
      Json::parse(R"({"code":-32601,"message":"Client capability not supported"})");
  const Json mismatch = Json::parse(R"({"code":-32602,"message":"Permission session mismatch"})");
  // The last case sends the same step that PermissionRoundTrip gets accepted, with no foreign
  // session id. What differs is the waited method: while a config option is being set, the request
  // is refused as a mismatch too.
  const std::vector<Case> cases = {
      {"file-system request during a prompt", "session/prompt",
       Json::parse(R"({"request":{"method":"fs/read_text_file",
           "params":{"sessionId":"fake-session","path":"/etc/hostname"}},"await":true})"),
       capability},
      {"terminal request during a prompt", "session/prompt",
       Json::parse(R"({"request":{"method":"terminal/create",
           "params":{"sessionId":"fake-session","command":"ls"}},"await":true})"),
       capability},
      {"permission for another session", "session/prompt",
       permission_step(Json::object({{"sessionId", "other-session"}}), true), mismatch},
      {"permission while a config option is set", "session/set_config_option",
       permission_step(Json::object(), true), mismatch},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Session session(script_for(item.method, Json::array({item.step})));
    auto& [agent, recorder, context, connection] = session;
    CancelReceiver never;
    Json params =
        item.method == "session/prompt"
            ? prompt_params(connection)
            : Json::object(
                  {{"sessionId", connection.session_id}, {"configId", "model"}, {"value", "fast"}});
    Outcome outcome = request(connection, context, never, item.method, params);
    // Refusing the agent's request does not fail the client's own request, which still runs to its
    // normal answer.
    EXPECT_EQ(outcome.error, "<no error>");
    std::vector<Json> replies = replies_in(agent.client_lines());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(to_compact_json(replies[0]["error"]), to_compact_json(item.expected_error));
    // A refused permission request must not reach the user: there would be an event asking for a
    // decision that has already been made.
    EXPECT_TRUE(recorder.with_message("Agent 请求操作授权").empty());
  }
}

TEST(AcpRequests, PermissionRoundTrip) {
  // Each step waits for its answer, so the three requests arrive one after another and the event
  // at a given index belongs to the answer at that index.
  Json steps = Json::array();
  for (int i = 0; i < 3; ++i)
    steps.push_back(permission_step(Json::object(), true));
  Session session(script_for("session/prompt", steps));
  auto& [agent, recorder, context, connection] = session;
  CancelReceiver never;
  std::future<Outcome> prompted = prompt_async(connection, context, never);

  // Answered with an option, with none, and by dropping the entry as the end of a run does.
  enum class Answer { Allow, NoOption, Dropped };
  const std::vector<Answer> answers = {Answer::Allow, Answer::NoOption, Answer::Dropped};
  for (std::size_t index = 0; index < answers.size(); ++index) {
    // Counts events since the start of the recording: in round 0 it waits for one, in round 2 for
    // three. The prompt runs on another thread, so indexing without this wait could read past the
    // end.
    ASSERT_TRUE(recorder.wait_for("Agent 请求操作授权", index + 1));
    Json permission = recorder.with_message("Agent 请求操作授权")[index].extra["permission"];
    EXPECT_EQ(keys_of(permission),
              (std::vector<std::string>{"token", "requestId", "toolCall", "options"}));
    EXPECT_EQ(permission["requestId"], "r1");
    EXPECT_EQ(permission["toolCall"]["toolCallId"], "t1");
    std::string token = permission["token"].get<std::string>();
    // Removing the entry hands its answer channel to the test. From here on the token finds
    // nothing in the registry, so no second party can answer the same request.
    std::optional<PendingPermission> entry = pending_permissions().remove(token);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->project_id, "p1");
    EXPECT_EQ(entry->option_ids, (std::vector<std::string>{"allow", "deny"}));
    if (answers[index] == Answer::Allow)
      entry->answer.send("allow");
    else if (answers[index] == Answer::NoOption)
      entry->answer.send(std::nullopt);
    // For Dropped this is the answer itself: the channel closes with nothing sent and the client
    // reads that as a cancellation. It has to come before the wait below, which would otherwise
    // look for an event that cannot arrive while the channel is open.
    entry.reset();
    ASSERT_TRUE(recorder.wait_for("授权请求已处理", index + 1));
    EXPECT_EQ(recorder.with_message("授权请求已处理")[index].extra["permissionResolved"], token);
  }
  // Joins the prompt before the agent's lines are read, so that the three replies compared below
  // have been written.
  Outcome outcome = prompted.get();
  EXPECT_EQ(outcome.error, "<no error>");
  EXPECT_EQ(outcome.result["stopReason"], "end_turn");

  // An answer without an option and a dropped entry look the same to the agent: both are sent as
  // "cancelled".
  const std::vector<std::string> sent = {R"({"outcome":"selected","optionId":"allow"})",
                                         R"({"outcome":"cancelled"})",
                                         R"({"outcome":"cancelled"})"};
  std::vector<Json> replies = replies_in(agent.client_lines());
  std::vector<RecordedEvent> resolved = recorder.with_message("授权请求已处理");
  ASSERT_EQ(replies.size(), sent.size());
  for (std::size_t index = 0; index < sent.size(); ++index) {
    EXPECT_EQ(to_compact_json(replies[index]["result"]["outcome"]), sent[index]);
    EXPECT_EQ(to_compact_json(resolved[index].extra["outcome"]), sent[index]);
  }
  // That message reports requests still open when a prompt ends, as in
  // PermissionRequestsThatEndThePromptAreCalledOff. Here the three were answered before the end,
  // so it must not appear.
  EXPECT_TRUE(recorder.with_message("授权请求已结束").empty());
}

TEST(AcpRequests, AStopAnswersOpenPermissionsCancelsAndDrains) {
  struct Case {
    std::string name;
    // What the agent does on "session/cancel" with the prompt it is holding.
    Json prompt_reply;
  };
  const std::vector<Case> cases = {
      {"agent confirms the cancel", Json::parse(R"({"result":{"stopReason":"cancelled"}})")},
      // The drain gives up after its 1,200 ms; without that limit this case would wait for the
      // prompt's hour.
      {"agent never answers", Json::parse(R"({"noReply":true})")},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Neither permission step waits, so both requests are open when the agent reaches waitCancel
    // and holds the prompt.
    Json steps =
        Json::array({permission_step(), permission_step(), Json::parse(R"({"waitCancel":true})")});
    FakeAgent agent(script_for("session/prompt", steps, item.prompt_reply));
    EventRecorder recorder;
    AgentEventContext context = recorded_context(recorder);
    AcpTimeouts timeouts = patient_timeouts();
    timeouts.prompt = 3'600'000ms;
    // Takes the drain limit back to the struct's default in place of the patient one, so that the
    // silent case ends after the real limit.
    timeouts.drain = AcpTimeouts{}.drain;
    AcpConnection connection = open_session(agent, context, timeouts);
    auto [sender, receiver] = make_cancel_signal();
    std::future<Outcome> prompted = prompt_async(connection, context, receiver);
    // Both requests must be open before the stop. A stop sent earlier could end the prompt with
    // one request or none on record, and the counts of two below would fail.
    ASSERT_TRUE(recorder.wait_for("Agent 请求操作授权", 2));
    sender.set(true);

    // The bound lies far above the drain limit and far below the prompt's hour, so a result in
    // time means that the stop ended the turn and not the deadline.
    ASSERT_EQ(prompted.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(prompted.get().error, kAgentStoppedMessage);
    std::vector<Json> lines = agent.client_lines();
    std::vector<Json> replies = replies_in(lines);
    ASSERT_EQ(replies.size(), 2u);
    for (const Json& reply : replies)
      EXPECT_EQ(to_compact_json(reply["result"]), R"({"outcome":{"outcome":"cancelled"}})");
    // Being last, the cancel comes after both permission answers: the agent gets its open
    // questions settled before it is told to stop.
    EXPECT_EQ(
        to_compact_json(lines.back()),
        R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"fake-session"}})");
    std::vector<RecordedEvent> cancelled = recorder.with_message("已取消授权请求");
    ASSERT_EQ(cancelled.size(), 2u);
    for (const RecordedEvent& event : cancelled) {
      // The tokens must be gone from the registry after the stop, so that a late answer from the
      // user finds no entry to act on.
      EXPECT_FALSE(
          pending_permissions().remove(event.extra["permissionResolved"].get<std::string>()));
      EXPECT_EQ(to_compact_json(event.extra["outcome"]), R"({"outcome":"cancelled"})");
    }
    // Holds for the silent agent as well: a stop whose drain runs out keeps the connection. A
    // prompt that passes its own deadline and then ignores the cancel loses it, as
    // DeadlinesNameTheirMethodAndCallOffAPrompt shows.
    EXPECT_TRUE(connection.usable());
  }
}

TEST(AcpRequests, AStopWinsOverAResponseAlreadyRead) {
  // "session/new" writes its own response and, in the same write, a successful response to the
  // coming prompt (id 3), so that it lies read and waiting when the prompt starts.
  Json steps = Json::array(
      {Json::object({{"raw", R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"fake-session"}})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}})"
                             "\n"}})});
  Session session(script_for("session/new", steps, Json::parse(R"({"noReply":true})")));
  auto& [agent, recorder, context, connection] = session;
  // The precondition of the whole test: if the response to id 3 were not buffered yet, the stop
  // would have nothing to win against.
  ASSERT_TRUE(connection.stdout.has_buffered());
  auto [sender, receiver] = make_cancel_signal();
  // Set before the request starts, so that stop and response are both ready the first time the
  // loop looks. The stop must be checked first for the expected error to come out.
  sender.set(true);

  Outcome outcome =
      request(connection, context, receiver, "session/prompt", prompt_params(connection));
  EXPECT_EQ(outcome.error, kAgentStoppedMessage);
  // The agent reads its input in its own time and the request may return before that, so this
  // polls for the line.
  EXPECT_TRUE(agent.wait_for_client_line(
      [](const Json& line) { return line["method"] == "session/cancel"; }));
  EXPECT_TRUE(connection.usable());
}

TEST(AcpRequests, LinesUpToEightMebibytes) {
  struct Case {
    std::size_t line_bytes;
    std::string error;
  };
  // The limit is inclusive: a line of exactly kMaxAcpLineBytes passes and a single byte more is
  // refused.
  for (const Case& item :
       {Case{kMaxAcpLineBytes, "<no error>"}, Case{kMaxAcpLineBytes + 1, "ACP 消息过大"}}) {
    SCOPED_TRACE(item.line_bytes);
    Json padded = Json::parse(R"({"jsonrpc":"2.0","method":"session/update",
        "params":{"sessionId":"fake-session","update":{"sessionUpdate":"usage_update"}}})");
    Json steps = Json::array({Json::object({{"rawLine", padded}, {"padTo", item.line_bytes}})});
    // Eight mebibytes through a sanitized build on a busy machine take a while: the deadline
    // must not be what ends this prompt.
    AcpTimeouts timeouts = patient_timeouts();
    timeouts.prompt = std::chrono::milliseconds(120'000);
    Session session(script_for("session/prompt", steps), timeouts);
    auto& [agent, recorder, context, connection] = session;

    Outcome outcome = session.prompt();
    EXPECT_EQ(outcome.error, item.error);
    bool accepted = item.error == "<no error>";
    // The accepted line is an ordinary update and yields one event. The refused one must not be
    // handled even in part.
    EXPECT_EQ(recorder.with_message("更新 Agent 状态").size(), accepted ? 1u : 0u);
    // A refused line breaks the connection: the agent is killed and nothing of the line is kept.
    EXPECT_EQ(connection.usable(), accepted);
    EXPECT_TRUE(connection.line_buffer.empty());
    if (!accepted) {
      EXPECT_TRUE(agent_processes_gone(agent));
    }
  }
}

TEST(AcpRequests, ALineThatIsNotJsonBreaksTheConnection) {
  // An empty line counts as invalid JSON and is not skipped. The third line is an object without
  // its closing brace: the line feed ends the message, so the client does not wait for the rest.
  for (std::string line : {"not json\n", "\n", "{\"jsonrpc\":\"2.0\"\n"}) {
    SCOPED_TRACE(line);
    Session session(script_for("session/prompt", Json::array({Json::object({{"raw", line}})}),
                               Json::parse(R"({"noReply":true})")));
    auto& [agent, recorder, context, connection] = session;

    Outcome outcome = session.prompt();
    EXPECT_EQ(outcome.error, "ACP 输出不是合法 JSON");
    EXPECT_FALSE(connection.usable());
    EXPECT_TRUE(connection.line_buffer.empty());
    EXPECT_TRUE(agent_processes_gone(agent));
  }
}

TEST(AcpRequests, EarlyExitQuotesTheLastStandardErrorLine) {
  struct Case {
    std::string name;
    Json steps;
    std::string quoted;
  };
  // 2,000 characters of three bytes each in UTF-8, 6,000 bytes in all. The quote stops after 1,500
  // characters, or 4,500 bytes, so the cut counts characters and cannot split one.
  std::string long_line;
  for (int i = 0; i < 2'000; ++i)
    long_line += "字";
  // Far longer than the quote and with no line feed: an unfinished last line is quoted too, from
  // its beginning.
  std::string endless(200'000, 'e');
  // A trailing "\r" is stripped, and each invalid byte becomes one replacement character, so ff fe
  // 41 gives two of them and "A". That expected text is split in two literals because "\xBDA"
  // would read the letter as a further hex digit.
  const std::vector<Case> cases = {
      {"two lines", Json::array({Json::object({{"stderr", "first\nsecond\r\n"}})}), "second"},
      {"a line of 2,000 characters",
       Json::array({Json::object({{"stderr", "before\n" + long_line + "\n"}})}),
       long_line.substr(0, 1'500 * std::string("字").size())},
      {"a long last line without its line feed", Json::array({Json::object({{"stderr", endless}})}),
       endless.substr(0, 1'500)},
      {"bytes that are not UTF-8", Json::array({Json::object({{"stderrHex", "ff fe 41 0a"}})}),
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},
      {"nothing on standard error", Json::array(), ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json steps = item.steps;
    steps.push_back(Json::parse(R"({"exit":3})"));
    Session session(script_for("session/prompt", steps));
    auto& [agent, recorder, context, connection] = session;

    Outcome outcome = session.prompt();
    // The exit code 3 does not show up in the message. With nothing on standard error the text
    // ends right after the colon.
    EXPECT_EQ(outcome.error, "ACP 进程提前退出：" + item.quoted);
    EXPECT_FALSE(connection.usable());
  }
}

// An agent that has gone between two requests closed its input: the next request, whatever its
// method, tells its last words, not the broken pipe it left behind.
TEST(AcpRequests, AnAgentThatExitedBetweenRequestsIsReportedWithItsLastWords) {
  for (const char* method : {"session/prompt", "session/set_config_option"}) {
    SCOPED_TRACE(method);
    // A cancel notification, which wants no answer, makes it go.
    Session session(
        Json::object({{"onCancel", Json::parse(R"([{"stderr":"quota used up\n"},{"exit":0}])")}}));
    auto& [agent, recorder, context, connection] = session;
    // Written directly, with no request waiting, so the agent's exit goes unnoticed until the next
    // request.
    write_acp_line(connection, acp_cancel_notification(connection.session_id));
    // Without this wait the next request could still reach a living agent, and the test would
    // cover an exit during a request instead of before it.
    ASSERT_TRUE(agent_processes_gone(agent));

    // The prompt parameters serve both methods, since the agent is gone and cannot look at them.
    Outcome outcome = request(connection, context, {}, method, prompt_params(connection));
    EXPECT_EQ(outcome.error, "ACP 进程提前退出：quota used up");
    EXPECT_FALSE(connection.usable());
  }
}

TEST(AcpRequests, AnAgentThatExitsWhileItsChildHoldsItsOutputBreaksTheTurn) {
  // The child keeps both output pipes open: only the agent's own end can tell the turn it is over.
  // Patient limits, so that a slow start on a busy machine is no silent agent, and the prompt's
  // deadline lies far beyond the agent's end.
  Session session(
      script_for("session/prompt", Json::parse(R"([{"spawnChild":true,"holdOutput":true},
                                             {"stderr":"going\n"},{"exit":0}])")),
      patient_timeouts());
  auto& [agent, recorder, context, connection] = session;
  Outcome outcome = session.prompt();
  // Not the prompt's deadline: the turn ends as soon as the agent does.
  EXPECT_EQ(outcome.error, "ACP 进程提前退出：going");
  EXPECT_FALSE(connection.usable());
  // Agent and child both have to have run. With one pid, no one would have held the pipes open and
  // the outcome above would prove little.
  EXPECT_EQ(agent.pids().size(), 2u);
  EXPECT_TRUE(agent_processes_gone(agent));
}

TEST(AcpRequests, DeadlinesNameTheirMethodAndCallOffAPrompt) {
  struct Case {
    std::string name;
    std::string method;
    // Becomes the reply to the held prompt once the cancel arrives. The "session/new" case does
    // not use it.
    Json on_cancel_reply;
    std::string error;
    bool cancel_sent;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"a silent session/new", "session/new", Json::object(),
       "ACP session/new 超时，请检查 Agent 登录和连接", false, true},
      {"a silent prompt that obeys the cancel", "session/prompt",
       Json::parse(R"({"result":{"stopReason":"cancelled"}})"),
       "ACP session/prompt 超时，请检查 Agent 登录和连接", true, true},
      {"a prompt that ignores the cancel", "session/prompt", Json::parse(R"({"noReply":true})"),
       "ACP session/prompt 超时，请检查 Agent 登录和连接", true, false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json script;
    if (item.method == "session/new") {
      script = script_for("session/new", Json::array(), Json::parse(R"({"noReply":true})"));
    } else {
      script = script_for("session/prompt", Json::parse(R"([{"waitCancel":true}])"),
                          item.on_cancel_reply);
    }
    FakeAgent agent(script);
    EventRecorder recorder;
    AgentEventContext context = recorded_context(recorder);
    AcpConnection connection = agent.connect();
    CancelReceiver never;
    // Runs under the patient limits, and the short ones are set afterwards, so that a slow process
    // start is not taken for a silent agent.
    request(connection, context, never, "initialize", initialize_params());
    // This limit covers "session/new" and the next one the prompt. In the prompt cases
    // "session/new" is mere preparation, yet it too must be answered within these 300 ms.
    connection.timeouts.request = 300ms;
    connection.timeouts.prompt = 400ms;
    Outcome outcome = request(connection, context, never, "session/new", new_session_params());
    if (item.method == "session/prompt") {
      connection.session_id = outcome.result["sessionId"].get<std::string>();
      outcome = request(connection, context, never, "session/prompt", prompt_params(connection));
    }
    EXPECT_EQ(outcome.error, item.error);
    std::vector<std::string> methods = methods_in(agent.client_lines());
    // Only the prompts are called off. After the silent "session/new" the last method written is
    // that request itself.
    EXPECT_EQ(methods.back() == "session/cancel", item.cancel_sent);
    EXPECT_EQ(connection.usable(), item.usable);
  }
}

TEST(AcpRequests, PermissionRequestsThatEndThePromptAreCalledOff) {
  struct Case {
    std::string name;
    // Requests left open ahead of the last one: 32 is the most the client accepts at a time, so
    // the 33rd ends the prompt. With 0 the malformed request is the first to arrive.
    int valid_requests;
    Json last_request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the 33rd open permission request", 32, permission_step(), "过多待处理授权请求"},
      {"options that are not an array", 0, permission_step(Json::object({{"options", "allow"}})),
       "ACP 授权选项无效"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json steps = Json::array();
    for (int i = 0; i < item.valid_requests; ++i)
      steps.push_back(permission_step());
    steps.push_back(item.last_request);
    // Holds the prompt open, so that the failing permission request ends it and not a normal
    // answer. The cancel then brings the scripted "cancelled" reply, which keeps the connection
    // usable.
    steps.push_back(Json::parse(R"({"waitCancel":true})"));
    Session session(script_for("session/prompt", steps,
                               Json::parse(R"({"result":{"stopReason":"cancelled"}})")));
    auto& [agent, recorder, context, connection] = session;

    Outcome outcome = session.prompt();
    EXPECT_EQ(outcome.error, item.error);
    // The request that ends the prompt is not shown to the user, so this gives 32 and 0 events.
    // The next check expects the same number of closing events, one for each request that was
    // shown.
    EXPECT_EQ(recorder.with_message("Agent 请求操作授权").size(),
              static_cast<std::size_t>(item.valid_requests));
    EXPECT_EQ(recorder.with_message("授权请求已结束").size(),
              static_cast<std::size_t>(item.valid_requests));
    // Every request the agent made is answered, the refused one included, and the prompt is
    // called off so that it edits nothing later.
    std::vector<Json> lines = agent.client_lines();
    std::vector<Json> replies = replies_in(lines);
    EXPECT_EQ(replies.size(), static_cast<std::size_t>(item.valid_requests + 1));
    for (const Json& reply : replies)
      EXPECT_EQ(to_compact_json(reply["result"]), R"({"outcome":{"outcome":"cancelled"}})");
    EXPECT_EQ(methods_in(lines).back(), "session/cancel");
    EXPECT_TRUE(connection.usable());
  }
}

TEST(AcpRequests, UpdatesReachTheContextByWaitedMethodAndFlags) {
  const Json config = Json::parse(R"({"sessionUpdate":"config_option_update",
      "configOptions":[{"id":"model","category":"model","currentValue":"fast"}]})");
  const Json chunk = text_chunk("agent_message_chunk", "hello");
  struct Case {
    std::string name;
    std::string method;
    bool history_replay;
    bool quiet;
    std::string update_session;
    // The expected messages of the recorded events, in order. An empty list means that the update
    // passed without any event.
    std::vector<std::string> messages;
    // How many updates the connection keeps in load_replay. Just the quiet load stores one, the
    // text chunk; the config update beside it is taken over but not kept there.
    std::size_t load_replay;
    bool options_changed;
  };
  // An update for the session being served changes the config options in each of these cases, even
  // where it makes no event. An update for another session changes nothing.
  const std::vector<Case> cases = {
      {"prompt",
       "session/prompt",
       false,
       false,
       "fake-session",
       {"正在接收回复", "更新 Agent 配置"},
       0,
       true},
      {"setting a config option",
       "session/set_config_option",
       false,
       false,
       "fake-session",
       {},
       0,
       true},
      {"another session", "session/prompt", false, false, "other", {}, 0, false},
      {"load replaying history",
       "session/load",
       true,
       false,
       "fake-session",
       {"正在恢复历史消息"},
       0,
       true},
      {"quiet load", "session/load", false, true, "fake-session", {}, 1, true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json steps = Json::array();
    for (const Json& update : {chunk, config}) {
      Json step = update_step(update);
      // Sends both updates under the case's session id, so the foreign case differs in nothing but
      // that id.
      step["sessionId"] = item.update_session;
      steps.push_back(step);
    }
    Session session(script_for(item.method, steps));
    auto& [agent, recorder, context, connection] = session;
    // The flags are set once the session is open, so they bear on the request under test alone.
    context.history_replay = item.history_replay;
    context.quiet = item.quiet;
    CancelReceiver never;
    Json params = Json::object({{"sessionId", connection.session_id}});
    if (item.method == "session/prompt")
      params = prompt_params(connection);
    if (item.method == "session/load")
      params.update(new_session_params());
    if (item.method == "session/set_config_option")
      params.update(Json::parse(R"({"configId":"model","value":"fast"})"));

    Outcome outcome = request(connection, context, never, item.method, params);
    EXPECT_EQ(outcome.error, "<no error>");
    std::vector<std::string> messages;
    for (const RecordedEvent& event : recorder.events())
      messages.push_back(event.message);
    EXPECT_EQ(messages, item.messages);
    // Has to stop the test on a mismatch, because element 0 is read right after it.
    ASSERT_EQ(connection.load_replay.size(), item.load_replay);
    if (item.load_replay) {
      EXPECT_EQ(connection.load_replay[0], chunk);
    }
    EXPECT_EQ(json_equal(connection.config_options, config["configOptions"]), item.options_changed);
  }
}

TEST(AcpPump, AnswersWhatArrivedBetweenRequests) {
  // After its response, "session/new" leaves a config update, a permission request, a file
  // request and half a line behind.
  const std::string raw =
      R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"fake-session"}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"fake-session",)"
      R"("update":{"sessionUpdate":"config_option_update","configOptions":[{"id":"m"}]}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":"ask","method":"session/request_permission","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{}})"
      "\n"
      R"({"jsonrpc":)";
  // The raw text already holds the response to id 2, so noReply keeps the agent from answering
  // twice.
  Session session(script_for("session/new", Json::array({Json::object({{"raw", raw}})}),
                             Json::parse(R"({"noReply":true})")));
  auto& [agent, recorder, context, connection] = session;

  pump_acp_messages(connection);
  EXPECT_EQ(to_compact_json(connection.config_options), R"([{"id":"m"}])");
  // The half line has to stay buffered, since its remainder may come with a later read. Neither
  // dropping it nor parsing it now would do.
  EXPECT_EQ(connection.line_buffer, R"({"jsonrpc":)");
  // The reply to id 7 is the last one written, so once the agent has it, the earlier lines have
  // arrived too and can be counted.
  ASSERT_TRUE(agent.wait_for_client_line([](const Json& line) { return line["id"] == 7; }));
  std::vector<std::string> lines = agent.raw_client_lines();
  ASSERT_EQ(lines.size(), 4u);
  // With no request waiting, a permission request gets a "cancelled" result, not the mismatch
  // error it draws while a config option is being set. Its string id "ask" comes back unchanged.
  EXPECT_EQ(lines[2],
            R"({"jsonrpc":"2.0","id":"ask","result":{"outcome":{"outcome":"cancelled"}}})");
  EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,)"
                      R"("message":"Client capability not supported"}})");
  // The pump is given no context, so the config update reaches the connection without an event.
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_TRUE(connection.usable());
}

TEST(AcpPump, FailsOnceTheAgentHasExited) {
  Session session(script_for("session/new", Json::parse(R"([{"stderr":"gone\n"}])")));
  auto& [agent, recorder, context, connection] = session;
  connection.child.kill_group();
  // Kills first and then waits for the end, so that the pump meets an agent that has surely exited
  // and not one still dying.
  connection.child.wait();

  EXPECT_EQ(error_of([&] { pump_acp_messages(connection); }), "ACP 进程提前退出：gone");
  EXPECT_FALSE(connection.usable());
}

TEST(AcpConnectionRecord, DroppingItKillsTheAgentWithItsChildren) {
  FakeAgent agent(Json::parse(R"({"startup":[{"spawnChild":true}]})"));
  {
    AcpConnection connection = agent.connect();
    // Dropping the connection before the child has started would leave nothing to show that
    // children are killed as well.
    ASSERT_TRUE(wait_until([&] { return agent.pids().size() == 2; }));
  }
  EXPECT_TRUE(agent_processes_gone(agent));
}

} // namespace
} // namespace vantory::testing
