// No agent process outlives the program that started it, whether the program ends normally or
// is killed. The program here is this test binary run again as a host that keeps a connection in
// the cache.
#include "agent/acp_start.h"
#include "agent/acp_test_support.h"
#include "agent/agent_connections.h"
#include "agent/agent_events.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace vantory::testing {
namespace {

constexpr const char* kHostTest = "AgentHost.DISABLED_KeepsAnAgentCached";

// The host: starts the fake agent, caches its connection, says so in the file named by
// AGENT_HOST_READY, and then returns (AGENT_HOST_MODE "return") or waits to be killed ("wait").
TEST(AgentHost, DISABLED_KeepsAnAgentCached) {
  const char* mode = std::getenv("AGENT_HOST_MODE");
  const char* ready = std::getenv("AGENT_HOST_READY");
  if (!mode || !ready)
    GTEST_SKIP() << "run only as the host of AgentProcessesEnd";
  std::string project_id = new_uuid();
  AgentEventContext context = new_agent_event_context(project_id);
  AcpConnection connection = start_acp_agent(project_id, "kimi", context.request_id, std::nullopt,
                                             context, {}, patient_timeouts());
  {
    AgentConnections table = lock_agent_connections();
    put_agent_connection(table, agent_connection_key(project_id, "kimi"), std::move(connection));
  }
  write_file(ready, "ready");
  if (std::string(mode) == "wait") {
    for (;;)
      ::pause();
  }
}

TEST(AgentProcessesEnd, NoAgentOutlivesTheProgram) {
  struct Case {
    const char* name;
    const char* mode;
    Json script;
  };
  const Case cases[] = {
      // The agent's own child goes with it: the whole process group is killed.
      {"the program returns", "return", Json::parse(R"({"startup":[{"spawnChild":true}]})")},
      {"the program is killed", "wait", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    write_file(data / "settings.json",
               to_pretty_json(Json::object({{"kimiPath", fake_agent_program().string()}})));
    FakeAgent agent(c.script);
    SpawnOptions host;
    host.program = std::filesystem::read_symlink("/proc/self/exe");
    host.args = {std::string("--gtest_filter=") + kHostTest, "--gtest_also_run_disabled_tests"};
    host.env = agent.environment();
    host.env.push_back({"VANTORY_HOME", data.path().string()});
    host.env.push_back({"AGENT_HOST_MODE", c.mode});
    host.env.push_back({"AGENT_HOST_READY", (data / "ready").string()});
    host.output = ChildOutput::Null;
    host.error = ChildOutput::Null;
    ChildProcess program = ChildProcess::spawn(host);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(data / "ready"); }));
    ASSERT_FALSE(agent.pids().empty());
    if (std::string(c.mode) == "wait")
      ::kill(program.pid(), SIGKILL);
    ExitStatus status = program.wait();
    EXPECT_EQ(status.success(), std::string(c.mode) == "return");
    EXPECT_TRUE(agent_processes_gone(agent));
  }
}

} // namespace
} // namespace vantory::testing
