// "highlightCaptions" end to end: the hosted route against the fake cloud on 127.0.0.1 and the
// ACP route against the fake ACP agent started as the "kimi" adapter.
#include "agent/acp_test_support.h"
#include "services/fake_cloud.h"
#include "shell/dispatcher_fixture.h"

#include "services/cloud.h"
#include "services/hosted_chat.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// The stored prompts are compared whole, so any change of wording or caption layout in a prompt
// needs its fixture updated too.
std::string golden(const std::string& name) {
  return read_file(std::filesystem::path(VANTORY_FIXTURES) / "caption_highlights" / name);
}

// Every caption gets the same one-second span; these tests depend on ids and texts only.
Json caption(const std::string& id, const std::string& text) {
  return Json{{"id", id}, {"start", 0.0}, {"end", 1.0}, {"text", text}};
}

// Member order matters: `cloud` has to exist before cloud_url reads its address, and `temporary`
// before tmpdir reads its path. Destruction runs in reverse, so the variables go before the server
// and the folder they point to.
class HighlightCaptions : public DispatcherTest {
protected:
  FakeCloud cloud;
  ScopedEnv cloud_url{"VANTORY_CLOUD_URL", cloud.base_url()};
  ScopedEnv cloud_token{"VANTORY_CLOUD_TOKEN", "highlight-token"};
  // The agent's scratch folders go here, where nothing else puts any.
  TempDir temporary;
  ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};
  std::string id;

  void SetUp() override {
    // Cleared before and after each test, so a token cached by one test cannot log in the next.
    forget_cached_cloud_tokens();
    write_file(home.path() / "settings.json",
               to_pretty_json(Json::object({{"kimiPath", fake_agent_program().string()}})));
    // Revision 2 with the captions of the golden prompts.
    id = project_at(1)["id"];
    // The change expects revision 1 and produces 2, which is why the tests pass 2 as the current
    // revision and 1 as a stale one. Caption c3 is empty, and the text of c4 is 21 characters
    // long, one more than a phrase may have.
    change_project(
        ChangeRequest{id, 1, "字幕", RecordUndo::No, Normalise::None}, [](Json& project) {
          project["timeline"]["captions"] = Json::array(
              {caption("c1", "大家好，今天聊聊核心观点"), caption("c2", "第一点：\n时间就是金钱"),
               caption("c3", ""), caption("c4", "一二三四五六七八九十一二三四五六七八九十一")});
        });
  }
  void TearDown() override { forget_cached_cloud_tokens(); }

  // `revision` is a Json value so that a test can also send text, a fraction or null. A missing
  // agent leaves the key out, which is a different request from an empty string.
  Json args(const Json& revision, const std::optional<std::string>& agent) const {
    Json args{{"id", id}, {"revision", revision}};
    if (agent)
      args["agent"] = *agent;
    return args;
  }

  // The hosted model's next answer.
  void model_answers(const std::string& content) {
    // The reply is scripted once and serves later calls as well, until another script replaces it;
    // the first test runs the operation twice on one script.
    Json reply{{"choices", Json::array({Json{{"message", {{"content", content}}}}})}};
    cloud.script(std::string(kHostedChatPath), {200, to_compact_json(reply)});
  }

  // A fake agent whose prompt is answered with `content` as one message chunk.
  static Json agent_answering(const std::string& content) {
    Json steps = Json::array({update_step(text_chunk("agent_message_chunk", content))});
    return Json{{"methods", {{"session/prompt", {{"steps", steps}}}}}};
  }

  // Runs the operation with the agent's variables in place; returns the reply or the error.
  Json run_with(const FakeAgent& agent, const Json& arguments, std::string* error = nullptr) {
    // The variables stay in place until this function returns, so they cover the whole run,
    // including the start of the agent process.
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const EnvChange& change : agent.environment())
      environment.push_back(std::make_unique<ScopedEnv>(change.name, change.value));
    // Passing `error` means that a failure is expected: its message is stored and null returned.
    // Without it an exception fails the test. If the run succeeds, `error` stays untouched, so a
    // caller that compares it with a message still notices.
    try {
      return run("highlightCaptions", arguments);
    } catch (const std::exception& failed) {
      if (error)
        *error = failed.what();
      else
        ADD_FAILURE() << failed.what();
      return nullptr;
    }
  }

  // The agents' folders left in the temporary folder (the fake agents' own folders lie there too).
  std::vector<std::string> agent_folders() const {
    std::vector<std::string> left;
    for (const std::string& name : names_in(temporary.path())) {
      if (name.starts_with("vantory-agent-"))
        left.push_back(name);
    }
    return left;
  }

  // One entry per request, in call order: the text of the first message sent to the hosted model.
  std::vector<std::string> chat_prompts() {
    std::vector<std::string> prompts;
    for (const CloudCall& call : cloud.calls_to(std::string(kHostedChatPath)))
      prompts.push_back(parse_json(call.body)["messages"][0]["content"]);
    return prompts;
  }
};

TEST_F(HighlightCaptions, TheHostedModelChoosesAndTheProjectIsSaved) {
  // The array sits inside prose and a code fence, so it has to be found in the answer first. The
  // phrases of c2 come in a different order from the caption's text, and the model's order is the
  // one kept.
  model_answers("好的：\n```json\n[{\"id\":\"c1\",\"phrases\":[\"核心观点\"]},"
                "{\"id\":\"c2\",\"phrases\":[\"时间就是金钱\",\"第一点\"]},"
                "{\"id\":\"c4\",\"phrases\":[\"一二三四五六七八九十一二三四五六七八九十一\","
                "\"一二三四五六七八九十一二三四五六七八九十\"]}]\n```");
  // No agent and an empty agent both mean the hosted model.
  for (const std::optional<std::string>& agent :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    // Read afresh in each round because the first round saves: revision 2 becomes 3, then 3
    // becomes 4.
    std::uint64_t revision = stored(id)["revision"];
    Json saved = run("highlightCaptions", args(revision, agent));
    EXPECT_EQ(saved["revision"], revision + 1);
    EXPECT_EQ(saved["lastAction"], "自动画重点");
    EXPECT_TRUE(json_equal(saved, stored(id)));
    Json captions = saved["timeline"]["captions"];
    EXPECT_EQ(captions[0]["highlights"], Json::array({"核心观点"}));
    EXPECT_EQ(captions[1]["highlights"], Json::array({"时间就是金钱", "第一点"}));
    // The model did not mention c3, so the key is absent, not an empty array.
    EXPECT_FALSE(captions[2].contains("highlights"));
    // 21 characters are one too many; the 20 that follow are kept.
    EXPECT_EQ(captions[3]["highlights"], Json::array({"一二三四五六七八九十一二三四五六七八九十"}));
  }
  std::vector<std::string> prompts = chat_prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], golden("hosted_prompt.txt"));
  EXPECT_EQ(cloud.calls_to(std::string(kHostedChatPath))[0].authorization,
            "Bearer highlight-token");
  // The operation sends no event of its own: the interface takes the reply.
  EXPECT_TRUE(events().empty());
}

TEST_F(HighlightCaptions, UnusableHostedAnswersSaveNothing) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
  };
  // More than one array is a format error. No array, an empty one, or one whose phrases are all
  // rejected gives the other message. In the last case the only phrase has 21 characters, so
  // nothing usable remains.
  const Case cases[] = {
      {"two arrays",
       R"([{"id":"c1","phrases":["核心观点"]}] 或 [{"id":"c2","phrases":["第一点"]}])",
       "模型返回格式无效，请重试"},
      {"empty array", "[]", "模型未返回有效重点，请重试"},
      {"no array", "这些字幕都很好。", "模型未返回有效重点，请重试"},
      {"21 characters", R"([{"id":"c4","phrases":["一二三四五六七八九十一二三四五六七八九十一"]}])",
       "模型未返回有效重点，请重试"},
  };
  std::string before = stored_bytes(id);
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    model_answers(item.answer);
    // Revision 2 stays valid through all the cases because none of them saves. "rig" leads to the
    // hosted model, as "api" and "builtin" do in the tests below.
    EXPECT_EQ(failure("highlightCaptions", args(2, "rig")), item.expected);
    EXPECT_EQ(stored_bytes(id), before);
  }
}

TEST_F(HighlightCaptions, AStaleRevisionIsNoticedAfterTheModelHasAnswered) {
  model_answers(R"([{"id":"c1","phrases":["核心观点"]}])");
  std::string before = stored_bytes(id);
  EXPECT_EQ(failure("highlightCaptions", args(1, "api")),
            "项目已被其他操作更新，请刷新后重试（当前版本为 2）");
  // The one recorded prompt shows that the model was asked first and the revision compared only
  // when saving, so a stale request still costs a model call.
  EXPECT_EQ(chat_prompts().size(), 1u);
  EXPECT_EQ(stored_bytes(id), before);
}

TEST_F(HighlightCaptions, TheRevisionMustBeANonNegativeInteger) {
  // Text, a negative number, a fraction and null. Each is refused before the model is asked, hence
  // the empty call list below; a well-formed but outdated number gets as far as the save.
  for (const Json& revision : {Json("2"), Json(-1), Json(2.5), Json()}) {
    SCOPED_TRACE(revision.dump());
    EXPECT_EQ(failure("highlightCaptions", args(revision, "rig")), "版本无效");
  }
  EXPECT_TRUE(cloud.calls().empty());
}

TEST_F(HighlightCaptions, WithoutALoginTheHostedRouteAsksNothing) {
  // Both sources of a token are emptied: the variable set by the fixture and the cached entry for
  // this cloud address.
  ScopedEnv no_token{"VANTORY_CLOUD_TOKEN", std::nullopt};
  cache_cloud_token(cloud.base_url(), std::nullopt);
  EXPECT_EQ(failure("highlightCaptions", args(2, "builtin")), "请先登录 Vantory 账户");
  EXPECT_TRUE(cloud.calls().empty());
}

TEST_F(HighlightCaptions, AnExternalAgentChoosesInAFolderOfItsOwn) {
  // Prose around the array, and a fifth phrase after three accepted ones.
  FakeAgent agent(agent_answering("以下是结果\n[{\"id\":\"c1\",\"phrases\":[\"大家\",\"今天\","
                                  "\"无关\",\"聊聊\",\"核心观点\"]}]"));
  Json saved = run_with(agent, args(2, "kimi"));
  EXPECT_EQ(saved["revision"], 3);
  EXPECT_EQ(saved["lastAction"], "自动画重点");
  // Traced for c1, "大家好，今天聊聊核心观点": "大家" and "今天" occur in the text and are kept, "无关" does not and
  // is dropped, "聊聊" is the third accepted phrase. "核心观点" would match as well but comes after the
  // limit of three.
  EXPECT_EQ(saved["timeline"]["captions"][0]["highlights"], Json::array({"大家", "今天", "聊聊"}));
  EXPECT_TRUE(json_equal(saved, stored(id)));

  std::vector<Json> lines = agent.client_lines();
  // Guards the fixed indexes below: the second line the client sent opens the session and the
  // third carries the prompt.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2]["method"], "session/prompt");
  EXPECT_EQ(lines[2]["params"]["prompt"][0]["text"], golden("agent_prompt.txt"));
  // The session is opened without any MCP servers, so the agent is given no tools of the program
  // through them.
  EXPECT_EQ(lines[1]["params"]["mcpServers"], Json::array());
  std::filesystem::path cwd = lines[1]["params"]["cwd"].get<std::string>();
  // The working folder is created directly under TMPDIR and must be gone once the request has
  // returned.
  EXPECT_EQ(cwd.parent_path(), temporary.path());
  EXPECT_FALSE(std::filesystem::exists(cwd));
  // No process and no folder outlive the request.
  EXPECT_TRUE(agent_processes_gone(agent));
  EXPECT_EQ(agent_folders(), std::vector<std::string>{});
  EXPECT_TRUE(cloud.calls().empty());
}

TEST_F(HighlightCaptions, AnExternalAgentsAnswerIsCheckedAsStrictly) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
  };
  // The objects in the first case have no phrases at all, yet the format message is expected: the
  // second array is noticed before the contents are judged.
  const Case cases[] = {
      {"two arrays", "[{\"id\":\"c1\"}]\n[{\"id\":\"c2\"}]", "模型返回格式无效，请重试"},
      {"empty array", "[]", "模型未返回有效重点，请重试"},
  };
  std::string before = stored_bytes(id);
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // A new agent for each case, since its answer is fixed on construction. Its processes must be
    // gone before the next case starts.
    FakeAgent agent(agent_answering(item.answer));
    std::string error;
    run_with(agent, args(2, "kimi"), &error);
    EXPECT_EQ(error, item.expected);
    EXPECT_TRUE(agent_processes_gone(agent));
    EXPECT_EQ(stored_bytes(id), before);
  }
  EXPECT_EQ(agent_folders(), std::vector<std::string>{});
}

TEST_F(HighlightCaptions, AStaleRevisionIsNoticedAfterTheAgentHasAnswered) {
  FakeAgent agent(agent_answering(R"([{"id":"c1","phrases":["核心观点"]}])"));
  std::string before = stored_bytes(id);
  std::string error;
  run_with(agent, args(1, "kimi"), &error);
  EXPECT_EQ(error, "项目已被其他操作更新，请刷新后重试（当前版本为 2）");
  // Shows that the prompt really reached the agent, so the refusal came from the save and not from
  // an early check of the revision.
  EXPECT_TRUE(agent.wait_for_client_line(
      [](const Json& line) { return line["method"] == "session/prompt"; }));
  EXPECT_TRUE(agent_processes_gone(agent));
  EXPECT_EQ(stored_bytes(id), before);
  EXPECT_EQ(agent_folders(), std::vector<std::string>{});
}

TEST_F(HighlightCaptions, AgentKindsAreComparedExactly) {
  FakeAgent agent(agent_answering(R"([{"id":"c1","phrases":["核心观点"]}])"));
  // Other case, an added character and the protocol's own name. None is mapped to a known agent,
  // and none falls back to the hosted model: no process starts and the cloud receives no call.
  for (const char* kind : {"Codex", "KIMI", "goose2", "acp"}) {
    SCOPED_TRACE(kind);
    std::string error;
    run_with(agent, args(2, kind), &error);
    EXPECT_EQ(error, "不支持的 Agent");
  }
  EXPECT_FALSE(agent.started());
  EXPECT_TRUE(cloud.calls().empty());
}

} // namespace
} // namespace vantory::testing
