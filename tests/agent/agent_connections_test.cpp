// Connections kept between uses, their session slots, and closing a project's agents.
#include "agent/agent_connections.h"

#include "agent/acp_test_support.h"
#include "agent/agent_events.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/uuid.h"
#include "tools/tool_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

class AgentConnectionCache : public ::testing::Test {
protected:
  TempDir data;
  ScopedEnv home{"VANTORY_HOME", data.path().string()};
  std::string project_id = new_uuid();

  AgentConnectionCache() {
    write_file(data / "settings.json",
               to_pretty_json(Json::object({{"kimiPath", fake_agent_program().string()}})));
  }
  ~AgentConnectionCache() override {
    // Nothing cached by one test may reach the next.
    std::vector<AcpConnection> left;
    AgentConnections table = lock_agent_connections();
    for (auto& [key, connection] : *table)
      left.push_back(std::move(connection));
    table->clear();
  }

  // A user of the project's "kimi" connection, as a configuration operation is; the caller holds
  // the key's slot.
  pid_t use_cached(const FakeAgent& agent) {
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const EnvChange& change : agent.environment())
      environment.push_back(std::make_unique<ScopedEnv>(change.name, change.value));
    AgentEventContext context = new_agent_event_context(project_id);
    AcpConnection connection =
        ensure_acp_connection(project_id, "kimi", context, {}, patient_timeouts());
    pid_t pid = connection.child.pid();
    AgentConnections table = lock_agent_connections();
    EXPECT_FALSE(put_agent_connection(table, key(), std::move(connection)));
    return pid;
  }
  pid_t use_connection(const FakeAgent& agent) {
    AgentSessionGuard slot = lock_agent_session_slot(agent_session_slot(key()));
    return use_cached(agent);
  }
  std::string key() const { return agent_connection_key(project_id, "kimi"); }
};

// The agent's pid is also what the fake notes first.
TEST_F(AgentConnectionCache, ALiveConnectionIsReusedAndADeadOneReplaced) {
  FakeAgent agent(Json::object());
  pid_t first = use_connection(agent);
  EXPECT_EQ(use_connection(agent), first);
  EXPECT_EQ(agent.pids().size(), 1u);

  ::kill(first, SIGKILL);
  // Until every thread of the agent has ended, its exit cannot be collected and it counts as
  // running.
  ASSERT_TRUE(wait_until([&] {
    siginfo_t info{};
    return ::waitid(P_PID, first, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == first;
  }));
  pid_t second = use_connection(agent);
  EXPECT_NE(second, first);
  EXPECT_EQ(agent.pids().size(), 2u);
}

// The second user asks while the first holds the slot; once let in, it finds the connection the
// first one put back instead of starting an agent of its own.
TEST_F(AgentConnectionCache, UsersOfOneKeyTakeTurnsAndShareOneAgent) {
  FakeAgent agent(Json::object());
  pid_t second_pid = 0;
  std::thread second;
  pid_t first_pid;
  {
    AgentSessionGuard held = lock_agent_session_slot(agent_session_slot(key()));
    second = std::thread([&] { second_pid = use_connection(agent); });
    first_pid = use_cached(agent);
  }
  second.join();
  EXPECT_EQ(second_pid, first_pid);
  EXPECT_EQ(agent.pids().size(), 1u);
}

TEST_F(AgentConnectionCache, APutDisplacesTheConnectionStoredUnderItsKey) {
  FakeAgent first(Json::object());
  FakeAgent second(Json::object());
  AcpConnection first_connection = first.connect();
  AcpConnection second_connection = second.connect();
  ASSERT_TRUE(wait_until([&] { return first.started() && second.started(); }));
  AgentConnections table = lock_agent_connections();
  EXPECT_FALSE(put_agent_connection(table, "k", std::move(first_connection)));
  std::optional<AcpConnection> displaced =
      put_agent_connection(table, "k", std::move(second_connection));
  ASSERT_TRUE(displaced);
  displaced.reset();
  EXPECT_TRUE(agent_processes_gone(first));
  EXPECT_FALSE(process_gone(second.pids().at(0)));
}

TEST_F(AgentConnectionCache, ClosingAProjectsAgentsSparesTheOtherProjects) {
  const std::string longer = project_id + "x";
  const std::string other = new_uuid();
  // The project's first agent is busy with a request that nobody waits for any more.
  FakeAgent busy(Json::parse(R"({"methods":{"session/prompt":{"steps":[{"hang":true}]}}})"));
  FakeAgent idle(Json::parse(R"({"startup":[{"spawnChild":true}]})"));
  FakeAgent same_prefix(Json::object());
  FakeAgent other_project(Json::object());
  AcpConnection busy_connection = busy.connect();
  write_acp_line(busy_connection,
                 acp_request_message(1, "session/prompt", Json{{"sessionId", "fake-session"}}));
  ASSERT_TRUE(busy.wait_for_client_line(
      [](const Json& line) { return line.value("method", "") == "session/prompt"; }));
  {
    AgentConnections table = lock_agent_connections();
    put_agent_connection(table, project_id + ":kimi", std::move(busy_connection));
    put_agent_connection(table, project_id + ":codex", idle.connect());
    put_agent_connection(table, longer + ":kimi", same_prefix.connect());
    put_agent_connection(table, other + ":kimi", other_project.connect());
  }
  ASSERT_TRUE(wait_until(
      [&] { return idle.pids().size() == 2 && same_prefix.started() && other_project.started(); }));

  close_project_agents(project_id);
  EXPECT_TRUE(agent_processes_gone(busy));
  EXPECT_TRUE(agent_processes_gone(idle)); // the agent and the process it started
  EXPECT_FALSE(process_gone(same_prefix.pids().at(0)));
  EXPECT_FALSE(process_gone(other_project.pids().at(0)));
  AgentConnections table = lock_agent_connections();
  std::vector<std::string> keys;
  for (const auto& [key, connection] : *table)
    keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> expected = {longer + ":kimi", other + ":kimi"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
}

TEST_F(AgentConnectionCache, ClosingAProjectWithoutAgentsDoesNothing) {
  close_project_agents(project_id);
  EXPECT_TRUE(lock_agent_connections()->empty());
}

// The tool executor's slot, installed as each role installs it.
TEST_F(AgentConnectionCache, DeletingAProjectClosesItsAgentsThroughTheInstalledCloser) {
  ensure_data_dirs();
  Json project = new_project("删");
  std::string id = project["id"].get<std::string>();
  FakeAgent agent(Json::object());
  {
    AgentConnections table = lock_agent_connections();
    put_agent_connection(table, agent_connection_key(id, "kimi"), agent.connect());
  }
  ASSERT_TRUE(wait_until([&] { return agent.started(); }));
  set_project_agents_closer(close_project_agents);
  execute_tool("delete_project", Json{{"projectId", id}, {"expectedRevision", 1u}});
  set_project_agents_closer({});
  EXPECT_TRUE(agent_processes_gone(agent));
  EXPECT_TRUE(lock_agent_connections()->empty());
}

} // namespace
} // namespace vantory::testing
