/*
 * Feeds hand-written JSON-RPC lines to a running MCP server and compares what it writes, mostly
 * byte for byte. The server calls the runner of FakeTools from its own threads, so the log, the
 * gates and the counters are shared with the test and kept under one mutex with one condition
 * variable. A usual test initializes, sends calls, waits until they block, then opens gates,
 * cancels or ends the input. It finishes by taking the outcome and the lines still unread, so a
 * stray reply or notification fails it too.
 */
#include "common/test_support.h"
#include "mcp/mcp_server.h"
#include "mcp_test_support.h"
#include "media/process_table.h"
#include "support/error.h"
#include "support/json.h"
#include "support/process.h"
#include "support/uuid.h"
#include "support/work_progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace vantory {
namespace {

using namespace std::chrono_literals;
using testing::McpPipeServer;

// Tools that answer at once, fail, or wait at a gate until the test opens it or the call is
// stopped, as the arguments say: {"mode": "block", "gate": g}, {"mode": "fail"},
// {"mode": "abnormal"}, else {"value": v} (answered with v, or with {"ok": true}). A "fraction"
// is reported as the work's progress first.
class FakeTools {
public:
  // The returned function holds `this`, so the FakeTools object must outlive the server that uses
  // it. The fixture's `m_tools` does: each server is a local of the test body, and its destructor
  // joins the server thread before the fixture goes.
  ToolRunner runner() {
    return [this](const std::string& name, const Json& arguments, const ToolCallContext& context) {
      return run(name, arguments, context);
    };
  }

  // A gate stays open once it is in the set, so opening it before its call arrives is not lost:
  // that call finds its condition true and does not wait. All waiters share one condition
  // variable, so all must be woken to recheck their own condition.
  void open_gate(const std::string& gate) {
    std::lock_guard lock(m_mutex);
    m_open_gates.insert(gate);
    m_changed.notify_all();
  }

  // Waits until `count` calls have reached their gates.
  bool wait_blocked(int count) {
    // `m_blocked` only rises, so `count` is the total of arrivals since the test began, not the
    // number waiting now. The result is false when the deadline passes, which fails a test instead
    // of hanging it.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, testing::kMcpTestDeadline, [&] { return m_blocked >= count; });
  }

  // Waits until `count` blocked calls have seen their stop request.
  bool wait_stopped(int count) {
    // The count rises just before the blocked call throws, so true means that the tool saw its
    // stop, not that the server has finished with the call.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, testing::kMcpTestDeadline, [&] { return m_stopped >= count; });
  }

  int stopped() {
    std::lock_guard lock(m_mutex);
    return m_stopped;
  }

  // Returns a copy made under the lock, because server threads may still be adding entries.
  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

private:
  // Each call is logged first, so failing ones are recorded too. "fail" and "abnormal" leave
  // before a fraction is looked at, while "block" reports its fraction before it waits.
  Json run(const std::string& name, const Json& arguments, const ToolCallContext& context) {
    // A mode that is not text counts as "", so arguments of `{}` match none of the modes and end
    // in the plain answer.
    const Json& mode_value = json_member(arguments, "mode");
    const std::string mode = mode_value.is_string() ? mode_value.get<std::string>() : "";
    {
      // The lock ends with this block, because the "block" mode below locks the same mutex again,
      // and a std::mutex must not be locked twice by one thread.
      std::lock_guard lock(m_mutex);
      m_calls.push_back(name + " " + to_compact_json(arguments) +
                        " scope=" + context.project_id.value_or("none"));
    }
    if (mode == "fail") {
      // Throwing inside the try gives `rethrow_with_context` a current exception to wrap. The
      // failure then has an inner and an outer message, and the test can check that only the outer
      // one is sent.
      try {
        throw Error("磁盘已满");
      } catch (...) {
        rethrow_with_context("保存项目失败");
      }
    }
    // An int is no std::exception, so a handler for that type does not catch it. This is how the
    // abnormal end differs from an ordinary tool failure.
    if (mode == "abnormal")
      throw 42;
    if (const Json& fraction = json_member(arguments, "fraction"); fraction.is_number())
      report_work_progress(fraction.get<double>());
    if (mode == "block") {
      const std::string gate = json_member(arguments, "gate").get<std::string>();
      std::unique_lock lock(m_mutex);
      // Counted under the lock that the wait below releases, so once a test sees the new count,
      // this call is already waiting at its gate or has found it open.
      ++m_blocked;
      m_changed.notify_all();
      // The wait that takes a stop token needs std::condition_variable_any. It returns the value
      // of the condition, so false means a stop with the gate still shut; if the gate is open as
      // well, the call counts as opened.
      bool opened = m_changed.wait(lock, context.stop, [&] { return m_open_gates.contains(gate); });
      if (!opened) {
        ++m_stopped;
        m_changed.notify_all();
        throw Error("任务已取消");
      }
      return Json{{"gate", gate}};
    }
    if (arguments.contains("value"))
      return arguments["value"];
    return Json{{"ok", true}};
  }

  std::mutex m_mutex; // guards everything below
  std::condition_variable_any m_changed;
  std::set<std::string> m_open_gates;
  int m_blocked = 0;
  int m_stopped = 0;
  std::vector<std::string> m_calls;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})";

// `id`, `arguments` and `token` are pasted in as raw JSON, so a text value brings its own quotes:
// "\"tok\"" gives the token "tok", while "9" gives the number 9. With an empty token `_meta` is
// left out, and the call asks for no progress.
std::string call_line(const std::string& id, const std::string& arguments,
                      const std::string& token = "") {
  std::string meta = token.empty() ? "" : R"(,"_meta":{"progressToken":)" + token + "}";
  return R"({"jsonrpc":"2.0","id":)" + id +
         R"(,"method":"tools/call","params":{"name":"get_project","arguments":)" + arguments +
         meta + "}}";
}

// Unlike `id` and `token`, `gate` gets its quotes here and must hold nothing that JSON would have
// to escape.
std::string block_line(const std::string& id, const std::string& gate,
                       const std::string& token = "") {
  return call_line(id, R"({"mode":"block","gate":")" + gate + "\"}", token);
}

// `id` is raw JSON again, so 5 and "5" name different requests. The line has no id of its own,
// being a notification, and so gets no reply.
std::string cancel_line(const std::string& id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id +
         R"(,"reason":"user"}})";
}

std::string ping_line(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
}

std::string ping_reply(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})";
}

// The one progress notification of a call, sent when it starts.
std::string progress_line(const std::string& token) {
  // The text has progress 0, so it fits calls whose tool tells no fraction. The test with a
  // fraction parses its notifications instead.
  return R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)" +
         token + R"(,"progress":0,"total":1,"message":"正在执行工具"}})";
}

// The tool's JSON travels inside a JSON string, so the caller passes it already escaped:
// {"ok":true} is written as {\"ok\":true}.
std::string text_result(const std::string& id, const std::string& escaped_text) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":")" +
         escaped_text + R"("}],"isError":false}})";
}

// Initializes with 2025-03-26 (results without structured content) and checks the reply.
void initialize(McpPipeServer& server) {
  // Reading the reply here also takes it out of the stream, so the next line a test reads belongs
  // to its own requests.
  ASSERT_TRUE(server.send_line(kInitialize));
  auto reply = server.read_line();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(
      reply->starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26")"))
      << *reply;
}

// A media child as an export would register it, to see whether shut-down kills it.
struct MediaChild {
  // `child` is declared before `guard` because members are built in that order and the
  // registration needs a spawned child. The sleep of 600 seconds is far longer than the 60 second
  // deadline, so an end within the deadline means that the child was killed.
  MediaChild()
      : child(ChildProcess::spawn({.program = "sleep", .args = {"600"}})),
        guard(register_media_child(new_uuid(), child)) {}

  // Polls without blocking, so a child that was not killed gives false at the deadline instead of
  // holding the test for the whole sleep.
  bool ended_within_deadline() {
    const auto until = std::chrono::steady_clock::now() + testing::kMcpTestDeadline;
    while (std::chrono::steady_clock::now() < until) {
      if (child.try_wait())
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  ChildProcess child;
  MediaProcessGuard guard;
};

// `m_home` is built from the path of `m_dir`, so `m_dir` must stay declared first. GoogleTest
// makes a new fixture for each test, so gates, counts and logs start empty.
class McpServerTest : public ::testing::Test {
protected:
  testing::TempDir m_dir;
  testing::ScopedEnv m_home{"VANTORY_HOME", (m_dir / "home").string()};
  FakeTools m_tools;
};

TEST_F(McpServerTest, TranscriptOfInitializeListAndACallWithProgress) {
  McpPipeServer server(m_tools.runner());
  // Four lines go in but three replies are due, since the "initialized" notification has no id.
  // The ids mix text and numbers to check that each comes back in its own type.
  ASSERT_TRUE(server.send_line(
      R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18"}})"));
  ASSERT_TRUE(server.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  ASSERT_TRUE(server.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  // The value 2.0 must keep its decimal point in both the escaped text and the structured content.
  ASSERT_TRUE(server.send_line(call_line("3", R"({"value":{"name":"片段","n":2.0}})", "\"tok\"")));

  // A call slower than the progress delay (a loaded machine) reports progress before its reply.
  std::vector<std::string> lines;
  // A progress line is skipped only after two replies, where the call's own reply is due. Anywhere
  // else it is kept and fails the comparison.
  while (lines.size() < 3) {
    auto line = server.read_line();
    ASSERT_TRUE(line) << "line " << lines.size();
    if (lines.size() == 2 && *line == progress_line("\"tok\""))
      continue;
    lines.push_back(*line);
  }
  EXPECT_TRUE(lines[0].starts_with(
      R"({"jsonrpc":"2.0","id":"init","result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"vantory","version":"0.10.10"},"instructions":"Use project/revision checks.)"));
  Json listed = parse_json(lines[1]);
  EXPECT_EQ(to_compact_json(listed["id"]), "2");
  // The tool count, like the server version above, is a literal that must change together with the
  // server.
  EXPECT_EQ(listed["result"]["tools"].size(), 64u);
  EXPECT_TRUE(listed["result"]["tools"][0].contains("outputSchema"));
  // Nothing follows the reply.
  EXPECT_EQ(
      lines[2],
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"name\":\"片段\",\"n\":2.0}"}],"isError":false,"structuredContent":{"result":{"name":"片段","n":2.0}}}})");
  server.close_input();
  EXPECT_EQ(server.outcome(), "");
  EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
}

TEST_F(McpServerTest, LinesAreCutAtNewlinesWhateverTheWritesAre) {
  McpPipeServer server(m_tools.runner(), "project-1");
  initialize(server);
  ASSERT_TRUE(server.send_line(call_line("7", "{}")));
  EXPECT_EQ(server.read_line(), text_result("7", R"({\"ok\":true})"));
  // The scope in the log shows that the project id given to the server reaches the tool.
  EXPECT_EQ(m_tools.calls(), std::vector<std::string>{"get_project {} scope=project-1"});
  // Three requests in one write, a request in two pieces, an empty line, a CRLF line, and a last
  // request without its newline before the end of input.
  ASSERT_TRUE(server.send(ping_line("2") + "\n" + ping_line("3") + "\n" + ping_line("4") + "\n"));
  // This piece has no newline, so the server must keep it until the rest arrives.
  ASSERT_TRUE(server.send(R"({"jsonrpc":"2.0","id":5,)"));
  // The reply to 2 proves that the server has taken in the first write before the rest of request
  // 5 is sent.
  EXPECT_EQ(server.read_line(), ping_reply("2"));
  // The first newline ends request 5 and the second makes an empty line, which is answered with a
  // parse error and a null id. The "\r" before the newline of request 6 does no harm, as JSON
  // allows it as white space.
  ASSERT_TRUE(server.send(R"("method":"ping"})"
                          "\n\n" +
                          ping_line("6") + "\r\n" + ping_line("8")));
  server.close_input();
  EXPECT_EQ(server.remaining_lines(),
            (std::vector<std::string>{
                ping_reply("3"), ping_reply("4"), ping_reply("5"),
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
                ping_reply("6"), ping_reply("8")}));
  EXPECT_EQ(server.outcome(), "");
}

TEST_F(McpServerTest, LineLimitCountsTheNewlineAndIsEnforcedWhileReading) {
  // `bytes` is the size of everything sent, with the newline counted when there is one.
  struct Case {
    const char* name;
    std::size_t bytes;
    bool newline;
    bool close_input;
    bool answered;
  };
  // The last case leaves the input open without a newline, so only the limit itself can make the
  // server return.
  const std::vector<Case> cases = {
      {"exactly the limit with its newline", kMaxMcpLineBytes, true, true, true},
      {"one byte more", kMaxMcpLineBytes + 1, true, true, false},
      {"exactly the limit as a last line without newline", kMaxMcpLineBytes, false, true, true},
      {"over the limit without newline, input left open", kMaxMcpLineBytes + 1, false, false,
       false},
  };
  // The padding goes into a text parameter of a ping, so the line is valid JSON at any length and
  // only its size can get it refused.
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"p":")";
  const std::string tail = "\"}}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = head;
    // The head has 55 bytes and the tail 3, so the padding is `bytes` - 58, or `bytes` - 59 when a
    // newline follows.
    line.append(c.bytes - head.size() - tail.size() - (c.newline ? 1 : 0), 'x');
    line += tail;
    if (c.newline)
      line += '\n';
    ASSERT_EQ(line.size(), c.bytes);

    McpPipeServer server(m_tools.runner());
    // The result is not checked, because a server that gives up on the line may close its end
    // before all of it is written.
    server.send(line);
    if (c.close_input)
      server.close_input();
    std::optional<std::string> outcome = server.outcome();
    // Must come before `*outcome` is read, which is empty when the deadline has passed.
    ASSERT_TRUE(outcome) << "the server did not stop";
    if (c.answered) {
      EXPECT_EQ(*outcome, "");
      EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{ping_reply("1")});
    } else {
      EXPECT_EQ(*outcome, "MCP 消息过大");
      EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
    }
  }
}

// A call that runs on is reported while it runs; its reply ends its progress.
TEST_F(McpServerTest, ProgressIsReportedWhileACallRunsAndNeverAfterItsReply) {
  McpPipeServer server(m_tools.runner());
  initialize(server);
  ASSERT_TRUE(server.send_line(block_line("4", "g", "\"p\"")));
  // The gate is still shut, so the reply cannot overtake this line; opening the gate before
  // reading would leave the order to chance.
  EXPECT_EQ(server.read_line(), progress_line("\"p\""));
  m_tools.open_gate("g");
  EXPECT_EQ(server.read_line(), text_result("4", R"({\"gate\":\"g\"})"));
  server.close_input();
  EXPECT_EQ(server.outcome(), "");
  EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
}

// A call that runs on is reported every few seconds with a progress that rises each time: the
// fraction its tool told, then higher, never reaching the end before the reply.
TEST_F(McpServerTest, ARunningCallIsReportedAgainWithARisingProgress) {
  McpPipeServer server(m_tools.runner());
  initialize(server);
  ASSERT_TRUE(
      server.send_line(call_line("4", R"({"mode":"block","gate":"g","fraction":0.25})", "\"p\"")));
  std::vector<double> seen;
  // The gate stays shut during all three reads, so each of these lines has to be a progress
  // report.
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> line = server.read_line();
    ASSERT_TRUE(line);
    const Json notification = parse_json(*line);
    ASSERT_EQ(notification["method"], "notifications/progress") << *line;
    EXPECT_EQ(notification["params"]["progressToken"], "p");
    EXPECT_EQ(notification["params"]["total"], 1);
    seen.push_back(notification["params"]["progress"].get<double>());
  }
  // The first report may come before the tool has told anything.
  EXPECT_TRUE(seen[0] == 0 || seen[0] == 0.25) << seen[0];
  // By the second report the fraction must count: 0, 0.25 and something higher passes, and so does
  // 0.25 followed by two rising values below 1.
  EXPECT_GE(seen[1], 0.25);
  EXPECT_GT(seen[1], seen[0]);
  EXPECT_GT(seen[2], seen[1]);
  EXPECT_LT(seen[2], 1);
  m_tools.open_gate("g");
  // Progress notifications that went out before the gate opened may come first.
  std::optional<std::string> reply;
  // The loop also ends when no line comes; `reply` is then empty and the comparison below fails.
  while ((reply = server.read_line()) &&
         reply->find("notifications/progress") != std::string::npos) {
  }
  EXPECT_EQ(reply, text_result("4", R"({\"gate\":\"g\"})"));
  server.close_input();
  EXPECT_EQ(server.outcome(), "");
  EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
}

TEST_F(McpServerTest, ACancelledCallIsStoppedAndNeverAnswered) {
  McpPipeServer server(m_tools.runner());
  initialize(server);
  ASSERT_TRUE(server.send_line(block_line("5", "g", "9")));
  EXPECT_EQ(server.read_line(), progress_line("9"));
  // Makes sure the call is inside its gate, so that a stop would be seen and counted by the tool.
  ASSERT_TRUE(m_tools.wait_blocked(1));
  // A cancellation of a request that is not running writes nothing.
  ASSERT_TRUE(server.send_line(cancel_line("\"5\"")));
  ASSERT_TRUE(server.send_line(ping_line("6")));
  // The ping was sent after the cancellation of "5", so its reply shows that the server has got
  // past that line. The stop count is still 0 because the text "5" is not the number 5.
  EXPECT_EQ(server.read_line(), ping_reply("6"));
  EXPECT_EQ(m_tools.stopped(), 0);

  ASSERT_TRUE(server.send_line(cancel_line("5")));
  ASSERT_TRUE(m_tools.wait_stopped(1));
  // The next lines are the next call's: the cancelled one gets no reply, now or later.
  ASSERT_TRUE(server.send_line(call_line("7", R"({"value":1})")));
  EXPECT_EQ(server.read_line(), text_result("7", "1"));
  server.close_input();
  EXPECT_EQ(server.outcome(), "");
  EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
}

TEST_F(McpServerTest, RunningIdsAreRefusedAndAtMostEightCallsRun) {
  McpPipeServer server(m_tools.runner());
  initialize(server);
  // Request 10 + i waits at gate g<i>, so the ids are 10 to 17 and each call can be released
  // alone.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(server.send_line(block_line(std::to_string(10 + i), "g" + std::to_string(i))));
  ASSERT_TRUE(m_tools.wait_blocked(8));
  // A ping is refused as well, so an id in use is closed to every kind of request tried here, not
  // only to tool calls.
  ASSERT_TRUE(server.send_line(ping_line("10")));
  EXPECT_EQ(
      server.read_line(),
      R"({"jsonrpc":"2.0","id":10,"error":{"code":-32600,"message":"Duplicate active request id"}})");
  // The text "10" differs from the number 10. The answer also shows that a ping is served while
  // eight calls run.
  ASSERT_TRUE(server.send_line(R"({"jsonrpc":"2.0","id":"10","method":"ping"})"));
  EXPECT_EQ(server.read_line(), ping_reply("\"10\""));
  ASSERT_TRUE(server.send_line(call_line("30", "{}")));
  EXPECT_EQ(
      server.read_line(),
      R"({"jsonrpc":"2.0","id":30,"error":{"code":-32000,"message":"Too many active requests"}})");

  // Gate g3 belongs to request 13. Its reply is read before 30 is sent again, so a place is free
  // by then, and the refused id 30 can be used anew.
  m_tools.open_gate("g3");
  EXPECT_EQ(server.read_line(), text_result("13", R"({\"gate\":\"g3\"})"));
  ASSERT_TRUE(server.send_line(call_line("30", "{}")));
  EXPECT_EQ(server.read_line(), text_result("30", R"({\"ok\":true})"));
  for (int i : {0, 1, 2, 4, 5, 6, 7})
    m_tools.open_gate("g" + std::to_string(i));
  // The seven calls end in no fixed order, so their replies are gathered in a set and one is
  // looked up: request 17 at gate g7.
  std::set<std::string> rest;
  for (int i = 0; i < 7; ++i) {
    auto line = server.read_line();
    ASSERT_TRUE(line);
    rest.insert(*line);
  }
  EXPECT_TRUE(rest.contains(text_result("17", R"({\"gate\":\"g7\"})")));
  server.close_input();
  EXPECT_EQ(server.outcome(), "");
  EXPECT_EQ(m_tools.stopped(), 0);
}

TEST_F(McpServerTest, EndOfInputAbandonsRunningCallsAndKillsMediaProcesses) {
  MediaChild media;
  McpPipeServer server(m_tools.runner());
  initialize(server);
  ASSERT_TRUE(server.send_line(block_line("2", "a", "\"t\"")));
  ASSERT_TRUE(server.send_line(block_line("3", "b")));
  // Only request 2 has a token, so this is the one line expected before the input ends.
  EXPECT_EQ(server.read_line(), progress_line("\"t\""));
  ASSERT_TRUE(m_tools.wait_blocked(2));
  server.close_input();
  EXPECT_EQ(server.outcome(), "");
  EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
  // Read without waiting: both tools must have seen their stop by the time the server returned.
  EXPECT_EQ(m_tools.stopped(), 2);
  EXPECT_TRUE(media.ended_within_deadline());
}

TEST_F(McpServerTest, OversizedLineWhileCallsRunStopsWithoutRepliesOrMediaKill) {
  MediaChild media;
  McpPipeServer server(m_tools.runner());
  initialize(server);
  ASSERT_TRUE(server.send_line(block_line("2", "a", "\"t\"")));
  EXPECT_EQ(server.read_line(), progress_line("\"t\""));
  ASSERT_TRUE(m_tools.wait_blocked(1));
  // Blanks without a newline, with the input left open, so the size alone stops the server.
  server.send(std::string(kMaxMcpLineBytes + 1, ' '));
  EXPECT_EQ(server.outcome(), "MCP 消息过大");
  EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
  EXPECT_EQ(m_tools.stopped(), 1);
  // Unlike the end of input, this failure leaves media children running. A single look that does
  // not block is enough, as the server has already returned.
  EXPECT_FALSE(media.child.try_wait()) << "the media child was killed";
}

TEST_F(McpServerTest, ToolFailuresAreResultsButAnAbnormalEndStopsTheServer) {
  McpPipeServer server(m_tools.runner());
  initialize(server);
  ASSERT_TRUE(server.send_line(call_line("2", R"({"mode":"fail"})")));
  // In a failure `isError` comes before `content`, the reverse of a success, and the inner message
  // does not appear.
  EXPECT_EQ(
      server.read_line(),
      R"({"jsonrpc":"2.0","id":2,"result":{"isError":true,"content":[{"type":"text","text":"保存项目失败"}]}})");
  ASSERT_TRUE(server.send_line(call_line("3", R"({"mode":"abnormal"})")));
  // Request 3 gets no reply; the exception ends the whole server with this error.
  EXPECT_EQ(server.outcome(), "工具调用异常结束");
  EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
}

TEST_F(McpServerTest, ReadAndWriteFailuresStopTheServerWithTheSystemText) {
  // Only fills the runner parameter, since neither part below sends a tool call. Both run
  // `serve_mcp` on the test's own thread with descriptors they choose.
  FakeTools tools;
  {
    SCOPED_TRACE("reading a folder");
    // A folder can be opened for reading, but reading bytes from it fails with EISDIR, which is 21
    // on Linux.
    UniqueFd folder(::open(m_dir.path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(testing::error_of(
                  [&] { serve_mcp(std::nullopt, folder.get(), out.get(), tools.runner()); }),
              "Is a directory (os error 21)");
  }
  {
    SCOPED_TRACE("writing to a closed pipe");
    testing::write_file(m_dir / "input", ping_line("1") + "\n" + ping_line("2") + "\n");
    UniqueFd in(::open((m_dir / "input").c_str(), O_RDONLY | O_CLOEXEC));
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    // With no reader left, writing fails with EPIPE, 32 on Linux, instead of filling the pipe.
    read_end.reset();
    EXPECT_EQ(testing::error_of(
                  [&] { serve_mcp(std::nullopt, in.get(), write_end.get(), tools.runner()); }),
              "Broken pipe (os error 32)");
  }
}

} // namespace
} // namespace vantory
