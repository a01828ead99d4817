// One-shot text requests against the fake agent, launched as the "kimi" adapter through the
// "kimiPath" setting.
#include "agent/acp_one_shot.h"

#include "agent/acp_test_support.h"
#include "support/text.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

class OneShot : public ::testing::Test {
protected:
  OneShot() {
    write_file(m_data / "settings.json",
               to_pretty_json(Json::object({{"kimiPath", fake_agent_program().string()}})));
  }

  // Runs `acp_prompt_text` against an agent with `script`; returns its answer or error. The
  // limits are generous unless a case shortens the one wait it provokes: a slow start of the
  // agent on a loaded machine must not read as a silent agent.
  std::string ask(const FakeAgent& agent, std::string_view prompt, std::string_view kind = "kimi",
                  const AcpTimeouts& timeouts = patient_timeouts()) {
    // These variables tell the fake where its script, log and pid file are. `acp_prompt_text`
    // takes no environment, so they are set in the test's own process and have to last until the
    // call returns.
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const EnvChange& change : agent.environment())
      environment.push_back(std::make_unique<ScopedEnv>(change.name, change.value));
    std::string answer;
    // `error_of` gives "<no error>" when nothing was thrown, so one returned string can stand for
    // either outcome and a case has a single value to compare.
    std::string error = error_of([&] { answer = acp_prompt_text(kind, prompt, timeouts); });
    return error == "<no error>" ? answer : error;
  }

  // Declared before `m_home`, whose initializer reads this path. The constructor body runs after
  // both, so the settings file is in place before a test asks anything.
  TempDir m_data;
  ScopedEnv m_home{"VANTORY_HOME", m_data.path().string()};
};

// `reply` holds the fields that go beside the steps, such as "result", "error" or "noReply". No
// steps with {"noReply":true} become {"noReply":true,"steps":[]} under "session/prompt".
Json prompt_script(const Json& steps, const Json& reply = Json::object()) {
  Json prompt = reply;
  prompt["steps"] = steps;
  return Json::object({{"methods", Json::object({{"session/prompt", prompt}})}});
}

// Only the two "agent_message_chunk" texts count, "A" and then "B"; the thought and the tool call
// add nothing. The raw response carries the text "3" where the prompt's id is the number 3. Had it
// been accepted, the request would have ended as cancelled before "B".
TEST_F(OneShot, AnswersWithTheStreamedMessageText) {
  Json steps = Json::array({
      update_step(text_chunk("agent_thought_chunk", "thinking")),
      update_step(text_chunk("agent_message_chunk", "A")),
      update_step(Json::parse(R"({"sessionUpdate":"tool_call","toolCallId":"t1"})")),
      Json::parse(R"({"permission":{"toolCall":{"toolCallId":"t1"},
          "options":[{"optionId":"allow","name":"Allow","kind":"allow_once"}]},"await":true})"),
      Json::parse(R"({"request":{"method":"fs/read_text_file",
          "params":{"sessionId":"fake-session","path":"/etc/hostname"}},"await":true})"),
      // The right digits as text are not the prompt's response.
      Json::object({{"raw", R"({"jsonrpc":"2.0","id":"3","result":{"stopReason":"cancelled"}})"
                            "\n"}}),
      update_step(text_chunk("agent_message_chunk", "B")),
  });
  FakeAgent agent(prompt_script(steps));
  EXPECT_EQ(ask(agent, "question"), "AB");
  EXPECT_TRUE(agent_processes_gone(agent));

  std::vector<std::string> lines = agent.raw_client_lines();
  // Three requests with the client's ids 1 to 3, then two replies to requests the agent made. Each
  // side numbers its own requests, so id 1 in the last line has nothing to do with `initialize`.
  ASSERT_EQ(lines.size(), 5u);
  // Compared as text, so the order of the keys counts too. The empty capabilities agree with the
  // last line, where the agent's file request is turned down.
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                      R"({"protocolVersion":1,"clientCapabilities":{},)"
                      R"("clientInfo":{"name":"vantory","version":")" VANTORY_VERSION R"("}}})");
  Json created = Json::parse(lines[1]);
  EXPECT_EQ(created["id"], 2);
  EXPECT_EQ(created["params"]["mcpServers"], Json::array());
  // The agent worked in a folder of its own, not in the data folder, and it is gone.
  std::filesystem::path cwd = created["params"]["cwd"].get<std::string>();
  EXPECT_NE(cwd, m_data.path());
  EXPECT_FALSE(std::filesystem::exists(cwd));
  EXPECT_EQ(lines[2],
            R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":)"
            R"({"sessionId":"fake-session","prompt":[{"type":"text","text":"question"}]}})");
  // The permission request is cancelled even though "allow" was among its options.
  EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","id":0,"result":{"outcome":{"outcome":"cancelled"}}})");
  EXPECT_EQ(lines[4], R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,)"
                      R"("message":"Client capability not supported"}})");
}

TEST_F(OneShot, PromptsUpTo48000Bytes) {
  FakeAgent agent(prompt_script(Json::parse(R"([{"echoPrompt":true}])")));
  // Exactly at the limit, with one byte per character. `Failures` covers the same prompt with one
  // byte more, which is refused.
  std::string prompt(kMaxOneShotPromptBytes, 'q');
  EXPECT_EQ(ask(agent, prompt), prompt);
  EXPECT_TRUE(agent_processes_gone(agent));
}

// The cap is tested before a chunk is added, and a chunk is not split. The first leaves the text
// one byte short, so the second still goes in whole: cap - 1 + 10 = cap + 9. The third finds the
// cap passed and is dropped.
TEST_F(OneShot, TheAnswerStopsGrowingPastItsCap) {
  Json steps = Json::array(
      {update_step(text_chunk("agent_message_chunk", std::string(kOneShotTextCap - 1, 'x'))),
       update_step(text_chunk("agent_message_chunk", "0123456789")),
       update_step(text_chunk("agent_message_chunk", "dropped"))});
  FakeAgent agent(prompt_script(steps));
  std::string answer = ask(agent, "question");
  EXPECT_EQ(answer.size(), kOneShotTextCap + 9);
  EXPECT_TRUE(answer.ends_with("0123456789"));
}

TEST_F(OneShot, Failures) {
  // The fields with defaults come last so that most rows can stop after `expected`. Rows are
  // positional: one that changes `timeouts` must also spell out the prompt, the kind and
  // `started`.
  struct Case {
    std::string name;
    Json script;
    std::string expected;
    std::string prompt = "question";
    std::string kind = "kimi";
    // Whether the agent is started at all.
    bool started = true;
    AcpTimeouts timeouts = patient_timeouts();
  };
  AcpTimeouts silent_initialize = patient_timeouts();
  // Each of the two silent cases shortens just its own wait. The 300 ms below start to matter only
  // after a handshake that still has the patient limits, so a slow launch cannot be mistaken for a
  // silent prompt.
  silent_initialize.request = 1'500ms;
  AcpTimeouts silent_prompt = patient_timeouts();
  silent_prompt.one_shot_prompt = 300ms;
  const Json chunk = update_step(text_chunk("agent_message_chunk", "some text"));
  Json new_without_id = Json::parse(R"({"methods":{"session/new":{"result":{"id":"x"}}}})");
  // Written raw: the library would print 1.0 as 1.
  auto initialize_answer = [](const std::string& version) {
    // The handwritten line answers id 1, the client's first request, and "noReply" keeps the fake
    // from adding a reply of its own. `version` is pasted in as text, so "1.0" reaches the client
    // with its decimal point.
    Json raw = Json::object(
        {{"raw", R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":)" + version + "}}\n"}});
    Json initialize = Json::object({{"steps", Json::array({raw})}, {"noReply", true}});
    return Json::object({{"methods", Json::object({{"initialize", initialize}})}});
  };
  // "busy" and the login case share the code -32000, so the message text alone leads to the
  // sign-in hint. In the case that is not JSON, the escape is decoded by the JSON parser and the
  // agent writes an empty line.
  const std::vector<Case> cases = {
      {"stop reason cancelled",
       prompt_script(Json::array({chunk}), Json::parse(R"({"result":{"stopReason":"cancelled"}})")),
       "Agent 已停止"},
      {"no text", prompt_script(Json::array()), "Agent 未返回内容"},
      {"only white space",
       prompt_script(Json::array({update_step(text_chunk("agent_message_chunk", " \n\u3000"))})),
       "Agent 未返回内容"},
      {"protocol version 2", initialize_answer("2"),
       "Agent 使用的 ACP 协议版本 2 不受支持（Vantory 支持版本 1）"},
      {"protocol version 1.0", initialize_answer("1.0"),
       "Agent 使用的 ACP 协议版本 1.0 不受支持（Vantory 支持版本 1）"},
      {"session without an id", new_without_id, "缺少字段 sessionId"},
      {"silent initialize", Json::parse(R"({"methods":{"initialize":{"noReply":true}}})"),
       "ACP initialize 超时，请检查 Agent 登录和连接", "question", "kimi", true, silent_initialize},
      {"silent prompt", prompt_script(Json::array(), Json::parse(R"({"noReply":true})")),
       "ACP session/prompt 超时，请检查 Agent 登录和连接", "question", "kimi", true, silent_prompt},
      {"early exit", prompt_script(Json::parse(R"([{"stderr":"quota used up\n"},{"exit":1}])")),
       "ACP 进程提前退出：quota used up"},
      {"a line that is not JSON", prompt_script(Json::parse(R"([{"raw":"\n"}])")),
       "ACP 输出不是合法 JSON"},
      {"an error response",
       prompt_script(Json::array(), Json::parse(R"({"error":{"code":-32000,"message":"busy"}})")),
       "busy"},
      {"a login asked for",
       prompt_script(
           Json::array(),
           Json::parse(R"({"error":{"code":-32000,"message":"Authentication required"}})")),
       // Kimi's own sign-in, through the program it was started as.
       "Kimi 需要登录后才能使用：在终端运行 " + quote_for_shell(fake_agent_program().string()) +
           " login"},
      {"a kind that is not external", Json::object(), "不支持的 Agent", "question", "rig", false},
      {"a capitalised kind", Json::object(), "不支持的 Agent", "question", "Kimi", false},
      {"a prompt of 48,001 bytes", Json::object(), "消息为空或过长",
       std::string(kMaxOneShotPromptBytes + 1, 'q'), "kimi", false},
      {"a blank prompt", Json::object(), "消息为空或过长", " \t\u3000", "kimi", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    FakeAgent agent(item.script);
    EXPECT_EQ(ask(agent, item.prompt, item.kind, item.timeouts), item.expected);
    // `agent_processes_gone` is false for an agent without noted pids, so it can be asked only
    // about one that started. The refused kinds and prompts must fail before a process is
    // launched.
    if (!item.started) {
      EXPECT_FALSE(agent.started());
    } else if (agent.started()) {
      // (An agent killed before it noted its pid has nothing to check.)
      EXPECT_TRUE(agent_processes_gone(agent));
    }
  }
}

} // namespace
} // namespace vantory::testing
