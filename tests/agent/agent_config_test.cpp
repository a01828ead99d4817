// Configuration options of the external agents outside a turn, against the fake agent launched
// as the "claude" and "codex" adapters: quiet starts kept for the next user, the model refresh,
// changes over ACP and the choices kept in the session record.
#include "agent/agent_config.h"

#include "agent/acp_test_support.h"
#include "agent/agent_connections.h"
#include "store/project.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// `current` is a Json and not a string, so a case can offer a model whose value is the number 7.
Json model_option(const Json& current = "m1") {
  return Json::object({{"id", "model"},
                       {"name", "Model"},
                       {"category", "model"},
                       {"type", "select"},
                       {"currentValue", current},
                       {"options", Json::array()}});
}
// The category matters more than the id here: an option of "thought_level" beside the model stops
// the repeated model choice, and its value is one that the session record keeps.
Json effort_option() {
  return Json::object({{"id", "effort"}, {"category", "thought_level"}, {"currentValue", "high"}});
}

// An agent whose session offers `options` and whose "session/set_config_option" answers `set`.
Json config_script(const Json& options, const Json& set) {
  // The script answers by method name. "session/new" gives the session id "s1", which the tests
  // look for again in the saved record and in the request's params. `set` is the whole answer
  // object, so a caller can hand in a "result" or an "error".
  return Json::object(
      {{"methods",
        Json::object({{"session/new",
                       Json::object({{"result", Json::object({{"sessionId", "s1"},
                                                              {"configOptions", options}})}})},
                      {"session/set_config_option", set}})}});
}
Json answer_with(const Json& options) {
  return Json::object({{"result", Json::object({{"configOptions", options}})}});
}

// Both adapter settings name the same fake program, so the kind alone does not tell two agents
// apart. Which script a process plays is decided by the environment it is started with, hence
// `use()` has to come before the first call that may launch one.
class AgentConfig : public ::testing::Test {
protected:
  // Has to stay above `home`, whose initializer reads this path; members are built in declaration
  // order.
  TempDir data;
  ScopedEnv home{"VANTORY_HOME", data.path().string()};
  std::string project_id;

  AgentConfig() {
    write_file(data / "settings.json",
               to_pretty_json(Json::object({{"claudeAcpPath", fake_agent_program().string()},
                                            {"codexAcpPath", fake_agent_program().string()}})));
    // Runs in the constructor body, when VANTORY_HOME already points into the temporary folder, so
    // the project is created there.
    project_id = new_project("Talk")["id"].get<std::string>();
  }
  ~AgentConfig() override {
    // Declared before `table` and therefore destroyed after it: the lock is released first and
    // only then do the connections end their agents. The loop moves them out, so `clear()` drops
    // nothing but emptied entries.
    std::vector<AcpConnection> left;
    AgentConnections table = lock_agent_connections();
    for (auto& [key, connection] : *table)
      left.push_back(std::move(connection));
    table->clear();
  }

  // The caller keeps the returned vector alive for as long as a call may start an agent, because
  // the variables last only as long as their guards.
  std::vector<std::unique_ptr<ScopedEnv>> use(const FakeAgent& agent) const {
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const EnvChange& change : agent.environment())
      environment.push_back(std::make_unique<ScopedEnv>(change.name, change.value));
    return environment;
  }
  Json record(std::string_view kind) const {
    return read_json_file(data / "agent-workspaces" / project_id /
                          (std::string(kind) + "-session.json"));
  }
};

// A line without a "method" is compared as empty text and adds 0; a match adds 1.
std::size_t set_requests(const FakeAgent& agent) {
  std::size_t count = 0;
  for (const Json& line : agent.client_lines())
    count += line.value("method", "") == "session/set_config_option";
  return count;
}

TEST_F(AgentConfig, TheOptionsComeFromOneQuietlyStartedAgentThatStaysCached) {
  const Json options = Json::array({model_option(), effort_option()});
  FakeAgent agent(config_script(options, answer_with(options)));
  auto environment = use(agent);
  EXPECT_EQ(agent_config_options(project_id, "claude", patient_timeouts()), options);
  EXPECT_EQ(agent_config_options(project_id, "claude", patient_timeouts()), options);
  // Two calls and one noted pid: the second call was served by the agent that the first one
  // started.
  EXPECT_EQ(agent.pids().size(), 1u);
  EXPECT_EQ(set_requests(agent), 0u);
  // No event reached the log: it was never even opened.
  EXPECT_FALSE(std::filesystem::exists(data / "agent-workspaces" / project_id / "ui-stream"));
  AgentConnections table = lock_agent_connections();
  EXPECT_EQ(table->count(agent_connection_key(project_id, "claude")), 1u);
}

// `per_call` is the number of extra requests a repeated call causes, measured as a difference.
// With the model alone, n requests after the first call become n + 1 after the second; with a
// reasoning level, or with 7 as the model's value, the count stays at n.
TEST_F(AgentConfig, AModelWithoutAReasoningLevelIsChosenAgainOnEveryCall) {
  struct Case {
    const char* name;
    Json options;
    std::size_t per_call;
  };
  const Case cases[] = {
      {"model only", Json::array({model_option()}), 1},
      {"model and reasoning level", Json::array({model_option(), effort_option()}), 0},
      {"a model whose value is no text", Json::array({model_option(7)}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new project gives each case its own connection key, so no case is served by the agent of
    // the one before.
    project_id = new_project("Talk")["id"].get<std::string>();
    FakeAgent agent(config_script(c.options, answer_with(c.options)));
    auto environment = use(agent);
    agent_config_options(project_id, "claude", patient_timeouts());
    std::size_t after_first = set_requests(agent);
    agent_config_options(project_id, "claude", patient_timeouts());
    EXPECT_EQ(set_requests(agent), after_first + c.per_call);
    if (c.per_call) {
      // The value sent is the model's own current value, so the request repeats the choice and
      // does not change it.
      Json sent = agent.client_lines().back();
      EXPECT_EQ(sent["method"], "session/set_config_option");
      EXPECT_EQ(sent["params"],
                Json::object({{"sessionId", "s1"}, {"configId", "model"}, {"value", "m1"}}));
    }
    // Ends the agent while the folder with its script and log still exists; `agent` removes that
    // folder at the end of the loop body.
    close_project_agents(project_id);
  }
}

TEST_F(AgentConfig, AnEmptyOptionIdStartsNoAgent) {
  FakeAgent agent(Json::object());
  // Set although no start is expected: an agent launched by mistake would then write this fake's
  // pid file, and `started()` would show it.
  auto environment = use(agent);
  EXPECT_EQ(error_of([&] { set_agent_config_option(project_id, "codex", "", "x"); }),
            "配置项 ID 不能为空");
  EXPECT_FALSE(agent.started());
}

TEST_F(AgentConfig, AChangeKeepsTheChoicesOfTheSavedCategoriesAndCodexsFastMode) {
  // Only some entries reach the record. "fast-mode" has no category and is kept for codex alone,
  // its true stored as "on". The model with the value 5, the "custom" category, the entry with an
  // empty id and the plain text are all left out.
  const Json reported = Json::parse(R"([
      {"id": "fast-mode", "currentValue": true},
      {"id": "model", "category": "model", "currentValue": 5},
      {"id": "custom", "category": "custom", "currentValue": "x"},
      {"id": "mode", "category": "mode", "currentValue": "auto"},
      {"id": "effort", "category": "thought_level", "currentValue": "high"},
      {"id": "", "category": "mode", "currentValue": "none"},
      "not an option"])");
  struct Case {
    const char* kind;
    Json selection;
  };
  const Case cases[] = {
      {"codex", Json::object({{"fast-mode", "on"}, {"mode", "auto"}, {"effort", "high"}})},
      {"claude", Json::object({{"mode", "auto"}, {"effort", "high"}})},
  };
  // Both cases share one project. The kind is part of the connection key and of the record's file
  // name, so each still gets its own agent and its own file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The session itself offers no options, so whatever is saved must come from the answer to the
    // change.
    FakeAgent agent(config_script(Json::array(), answer_with(reported)));
    auto environment = use(agent);
    // The caller gets the agent's list back whole, including the entries that the record omits.
    EXPECT_EQ(set_agent_config_option(project_id, c.kind, "mode", "auto", patient_timeouts()),
              reported);
    Json saved = record(c.kind);
    EXPECT_EQ(keys_of(saved),
              (std::vector<std::string>{"sessionId", "identity", "selectedConfig"}));
    EXPECT_EQ(saved["selectedConfig"], c.selection);
    EXPECT_EQ(saved["sessionId"], "s1");
  }
}

// An answer that succeeds but carries no "configOptions" is an error just like a refusal.
TEST_F(AgentConfig, ARefusedOrEmptyAnswerSavesNothingAndKeepsTheAgent) {
  struct Case {
    const char* name;
    Json set;
    std::string error_start;
  };
  const Case cases[] = {
      // The agent's refusal in its own words.
      {"agent error",
       Json::object({{"error", Json::object({{"code", -32000}, {"message", "不行"}})}}), "不行"},
      {"no options", Json::object({{"result", Json::object()}}), "Agent 未返回更新后的配置项"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project_id = new_project("Talk")["id"].get<std::string>();
    FakeAgent agent(config_script(Json::array({effort_option()}), c.set));
    auto environment = use(agent);
    std::string error = error_of([&] {
      set_agent_config_option(project_id, "claude", "effort", "low", patient_timeouts());
    });
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    // The record has been written by then, but its selection is still empty: the refused "low" is
    // not in it.
    EXPECT_EQ(record("claude")["selectedConfig"], Json::object());
    // The same agent answers the next call.
    EXPECT_EQ(agent_config_options(project_id, "claude", patient_timeouts()),
              Json::array({effort_option()}));
    // Still one pid after the failed change and the call that followed, so the failure did not
    // cost the agent its connection.
    EXPECT_EQ(agent.pids().size(), 1u);
    close_project_agents(project_id);
  }
}

} // namespace
} // namespace vantory::testing
