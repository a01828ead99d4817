// Agent kinds, their launch commands, the Node runtime probe and the agent process's
// environment, on real files in a temporary data folder, home folder and search path.
#include "agent/agent_kinds.h"

#include "agent/acp_test_support.h"
#include "platform/program_discovery.h"
#include "support/error.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantory::testing {
namespace {

// The three places searched for programs, data folder, home and PATH, all lie below one temporary
// root, so a case decides by the files it creates what can be found.
class AgentKinds : public ::testing::Test {
protected:
  std::filesystem::path data() const { return m_root / "data"; }
  std::filesystem::path home() const { return m_root / "home"; }
  std::filesystem::path bin() const { return m_root / "bin"; }
  // The place where npm puts the commands of packages installed with `--prefix <data>/agents`, the
  // folder that the "not found" message for codex names.
  std::filesystem::path installed(const std::string& program) const {
    return data() / "agents/node_modules/.bin" / program;
  }

  void write_settings(const Json& settings) const {
    write_file(data() / "settings.json", to_pretty_json(settings));
  }
  // An executable shell script.
  std::filesystem::path script(const std::filesystem::path& path, const std::string& body) const {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    // Returned so that a caller can put the path straight into a setting.
    return path;
  }

  // First of the members, because the guards below build their values from it.
  TempDir m_root;
  ScopedEnv m_data{"VANTORY_HOME", (m_root / "data").string()};
  ScopedEnv m_home{"HOME", (m_root / "home").string()};
  ScopedEnv m_path{"PATH", (m_root / "bin").string()};
  // Unset here, like CODEX_PATH below, so that a value from the machine running the tests cannot
  // change a result.
  ScopedEnv m_node{"VANTORY_NODE", std::nullopt};
  ScopedEnv m_codex{"CODEX_PATH", std::nullopt};
};

// The match is exact: "goose" becomes "rig" but "Goose" is returned unchanged, as is every other
// kind in the list.
TEST_F(AgentKinds, NormalizeMapsOnlyTheBuiltinAliases) {
  for (const auto& [kind, normalized] :
       std::vector<std::pair<std::string, std::string>>{{"builtin", "rig"},
                                                        {"goose", "rig"},
                                                        {"rig", "rig"},
                                                        {"codex", "codex"},
                                                        {"api", "api"},
                                                        {"Goose", "Goose"}}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(normalize_agent_kind(kind), normalized);
  }
}

// A usable setting wins, then kimi's candidate in the home folder, then the install under the data
// folder, then PATH. A setting that is non-empty text but names no file is an error and does not
// fall back to the later places.
TEST_F(AgentKinds, ResolveFollowsTheLaunchTable) {
  struct Case {
    std::string name;
    std::string kind;
    Json settings;
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
    // The program chosen, or the error.
    std::string expected;
    std::vector<std::string> args;
  };
  // The built-in kinds launch the running program itself with "acp". Here that is the test binary,
  // which is only resolved and never started.
  const std::string exe = current_executable_path().string();
  // Many cases also create a file that a later step would pick, so a wrong order shows up as a
  // different program. "kimi's home candidate first" creates all three candidates, and "setting
  // naming a folder" has an installed codex-acp that must not be used.
  const std::vector<Case> cases = {
      {"capitalised kind",
       "Codex",
       Json::object(),
       {installed("codex-acp")},
       {},
       "不支持的 Agent",
       {}},
      {"kind with a blank",
       " codex",
       Json::object(),
       {installed("codex-acp")},
       {},
       "不支持的 Agent",
       {}},
      {"rig", "rig", Json::object(), {}, {}, exe, {"acp"}},
      {"builtin", "builtin", Json::object(), {}, {}, exe, {"acp"}},
      {"goose", "goose", Json::object(), {}, {}, exe, {"acp"}},
      {"empty setting passes on",
       "codex",
       Json::object({{"codexAcpPath", ""}}),
       {installed("codex-acp")},
       {},
       installed("codex-acp").string(),
       {}},
      {"setting that is not text passes on",
       "codex",
       Json::object({{"codexAcpPath", 7}}),
       {installed("codex-acp")},
       {},
       installed("codex-acp").string(),
       {}},
      {"setting naming a folder",
       "codex",
       Json::object({{"codexAcpPath", (m_root / "folder").string()}}),
       {installed("codex-acp")},
       {m_root / "folder"},
       "配置的 ACP 程序不存在",
       {}},
      {"setting naming a missing file",
       "claude",
       Json::object({{"claudeAcpPath", (m_root / "missing").string()}}),
       {installed("claude-agent-acp")},
       {},
       "配置的 ACP 程序不存在",
       {}},
      {"setting naming a file",
       "claude",
       Json::object({{"claudeAcpPath", (m_root / "mine").string()}}),
       {m_root / "mine", installed("claude-agent-acp")},
       {},
       (m_root / "mine").string(),
       {}},
      {"kimi's home candidate first",
       "kimi",
       Json::object(),
       {home() / ".kimi-code/bin/kimi", installed("kimi"), bin() / "kimi"},
       {},
       (home() / ".kimi-code/bin/kimi").string(),
       {"acp"}},
      {"kimi installed under the data folder",
       "kimi",
       Json::object(),
       {installed("kimi"), bin() / "kimi"},
       {},
       installed("kimi").string(),
       {"acp"}},
      {"tool search",
       "claude",
       Json::object(),
       {bin() / "claude-agent-acp"},
       {},
       (bin() / "claude-agent-acp").string(),
       {}},
      // What is missing and how to install it, the data folder written out.
      {"nothing found",
       "codex",
       Json::object(),
       {},
       {},
       "未找到 codex-acp。在终端运行 npm install --prefix " +
           quote_for_shell((data() / "agents").string()) +
           " @zed-industries/codex-acp @openai/codex 安装，或在设置中选择可执行文件",
       {}},
      {"kimi not found",
       "kimi",
       Json::object(),
       {},
       {},
       "未找到 Kimi CLI：按 https://github.com/MoonshotAI/kimi-code 的说明安装 Kimi Code "
       "CLI（Vantory 以 kimi acp 启动它），或在设置中选择可执行文件",
       {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // The fixture is built once for the whole table, so the files of the previous case have to go;
    // otherwise "nothing found" would find them. What lies directly under the root, such as
    // "mine", may stay, since it counts only when a setting names it.
    std::filesystem::remove_all(data());
    std::filesystem::remove_all(home());
    std::filesystem::remove_all(bin());
    // Only after the cleanup, because settings.json lies in the data folder that was just removed.
    write_settings(item.settings);
    for (const auto& file : item.files)
      script(file, "exit 0\n");
    for (const auto& folder : item.folders)
      std::filesystem::create_directories(folder);

    // Lives outside the lambda, since `error_of` hands back only the error's text.
    AgentCommand command;
    std::string outcome = error_of([&] { command = resolve_agent_command(item.kind); });
    // `expected` holds a path or an error message, and both branches compare against it. A success
    // where an error was due compares a path with a message and fails, and so does the reverse.
    if (outcome == "<no error>") {
      EXPECT_EQ(command.program.string(), item.expected);
      EXPECT_EQ(command.args, item.args);
    } else {
      EXPECT_EQ(outcome, item.expected);
    }
  }
}

// Candidates are tried in order, the configured node before the one on PATH. The folder of the
// first that works is put in front of PATH for the agent process.
TEST_F(AgentKinds, NodeProbePutsTheFirstWorkingNodeFirst) {
  struct Case {
    std::string name;
    std::string kind;
    // Bodies of the "agentNodePath" script and of "node" on the search path; empty for none.
    std::string configured;
    std::string on_path;
    // The folder PATH must start with; empty when PATH must stay as inherited.
    std::filesystem::path leading;
  };
  // The exit status decides, not the output: this script prints no version and is accepted, while
  // the next one prints a version, exits with 1 and is refused.
  const std::string silent = "exit 0\n";
  const std::string fails = "echo v20.0.0\nexit 1\n";
  // In the first case PATH becomes "<root>/configured:<root>/bin". In the second the node on PATH
  // wins, and its folder is put in front although PATH already has it: "<root>/bin:<root>/bin".
  const std::vector<Case> cases = {
      {"silent exit 0 is accepted before the node on PATH", "codex", silent, silent,
       m_root / "configured"},
      {"exit 1 with a version is refused", "claude", fails, silent, bin()},
      // A failing node on the path, so that the search never reaches the fixed folders, where
      // the machine may have a node of its own.
      {"every candidate fails", "codex", fails, fails, ""},
      {"kimi never probes", "kimi", silent, silent, ""},
      {"rig never probes", "rig", silent, silent, ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Also removes the "probed" mark of the previous case, which would otherwise count as a probe
    // in this one.
    std::filesystem::remove_all(m_root / "configured");
    std::filesystem::remove_all(bin());
    Json settings = Json::object();
    if (!item.configured.empty()) {
      std::filesystem::path node = m_root / "configured" / "node";
      // The mark is made before the body runs, so a node that then fails still shows that it was
      // tried. `touch` is called by its full path because PATH holds only the test's own folder.
      script(node,
             "/usr/bin/touch " + (m_root / "configured/probed").string() + "\n" + item.configured);
      settings["agentNodePath"] = node.string();
    }
    if (!item.on_path.empty())
      script(bin() / "node", item.on_path);
    write_settings(settings);

    SpawnOptions process;
    // An entry set beforehand shows that the search adds to the environment and does not replace
    // it; PATH is therefore expected at index 1.
    process.env = {{"KEPT", "1"}};
    find_node_runtime(item.kind, process);
    // Just the entry set above: with no PATH change listed, the agent keeps the inherited one.
    if (item.leading.empty()) {
      EXPECT_EQ(process.env.size(), 1u);
    } else {
      ASSERT_EQ(process.env.size(), 2u);
      EXPECT_EQ(process.env[1].name, "PATH");
      EXPECT_EQ(process.env[1].value, item.leading.string() + ":" + bin().string());
    }
    // For kimi and rig a working node is configured all the same, so a missing mark means that it
    // was never run.
    bool probes = item.kind != "kimi" && item.kind != "rig";
    EXPECT_EQ(std::filesystem::exists(m_root / "configured/probed"), probes);
  }
}

TEST_F(AgentKinds, AHangingProbeIsKilledWithItsChildren) {
  std::filesystem::path marks = m_root / "marks";
  std::filesystem::create_directories(marks);
  // The script notes the pid of a background child and its own. `exec` then replaces the shell
  // with `sleep` under the same pid, so "self" still names the process that hangs. Killing only
  // that one would leave the child running for the rest of its 30 seconds.
  std::filesystem::path node =
      script(m_root / "hang/node", "/bin/sleep 30 &\necho $! > " + (marks / "child").string() +
                                       "\necho $$ > " + (marks / "self").string() +
                                       "\nexec /bin/sleep 30\n");
  // The next candidate works, so the call ends normally after giving up on the hanging one.
  script(bin() / "node", "exit 0\n");
  write_settings(Json::object({{"agentNodePath", node.string()}}));

  SpawnOptions process;
  find_node_runtime("codex", process);
  ASSERT_EQ(process.env.size(), 1u);
  // Both halves are the same folder: the first was put in front for the node found there, the
  // second is the inherited PATH.
  EXPECT_EQ(process.env[0].value, bin().string() + ":" + bin().string());
  for (const char* name : {"self", "child"}) {
    SCOPED_TRACE(name);
    // `stoi` stops at the line feed that `echo` wrote after the number.
    pid_t pid = std::stoi(read_file(marks / name));
    // Polls, because a killed process does not have to be gone the moment the call returns.
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
  }
}

TEST_F(AgentKinds, APathThatCannotBeJoinedFailsTheProbe) {
  // A colon separates the entries of PATH, so this folder would be read as two, one ending in
  // "odd" and one named "folder". The node itself works; what fails is putting its folder into
  // PATH, and that error reaches the caller.
  std::filesystem::path node = script(m_root / "odd:folder/node", "exit 0\n");
  write_settings(Json::object({{"agentNodePath", node.string()}}));
  SpawnOptions process;
  EXPECT_EQ(error_of([&] { find_node_runtime("claude", process); }),
            "path segment contains separator `:`");
}

TEST_F(AgentKinds, TheAgentProcessEnvironment) {
  struct Case {
    std::string name;
    std::string kind;
    bool codex_shim;
    // `inherited` is CODEX_PATH in the test's own process, and `codex_path` the value expected
    // among the changes for the child; nullopt there means no entry at all.
    std::optional<std::string> inherited;
    std::optional<std::string> codex_path;
  };
  const std::string shim = installed("codex").string();
  // In the third case the shim is installed too, yet no entry is added: the child simply inherits
  // "/elsewhere". The last case has the same shim but another kind, so it gets none either.
  const std::vector<Case> cases = {
      {"codex with the shim", "codex", true, std::nullopt, shim},
      {"codex without the shim", "codex", false, std::nullopt, std::nullopt},
      {"an inherited CODEX_PATH passes through", "codex", true, "/elsewhere", std::nullopt},
      {"other kinds get none", "claude", true, std::nullopt, std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Without this the shim of the first case would still be there for "codex without the shim".
    std::filesystem::remove_all(data());
    if (item.codex_shim)
      script(installed("codex"), "exit 0\n");
    ScopedEnv inherited("CODEX_PATH", item.inherited);
    AgentCommand command{"/bin/true", {"x"}};
    // Nothing is started here; the call only fills in the options, so the command need not be an
    // agent.
    SpawnOptions process = describe_agent_process(item.kind, command, m_root.path(), "proj", "req");
    EXPECT_EQ(process.program, "/bin/true");
    EXPECT_EQ(process.args, (std::vector<std::string>{"x"}));
    EXPECT_EQ(process.working_dir, m_root.path());
    EXPECT_EQ(process.input, ChildInput::Pipe);
    EXPECT_EQ(process.output, ChildOutput::Pipe);
    EXPECT_EQ(process.error, ChildOutput::Pipe);
    // Flattened to "NAME=value" so that one comparison covers names, values, order and number of
    // the changes. A variable that is to be removed would show as "<unset>".
    std::vector<std::string> names;
    for (const EnvChange& change : process.env)
      names.push_back(change.name + "=" + change.value.value_or("<unset>"));
    std::vector<std::string> expected = {"VANTORY_PROJECT=proj", "VANTORY_AGENT_REQUEST_ID=req",
                                         "VANTORY_AGENT_KIND=" + item.kind};
    if (item.codex_path)
      expected.push_back("CODEX_PATH=" + *item.codex_path);
    EXPECT_EQ(names, expected);
  }
}

// A program that cannot be executed is reported by the start itself, as an exception, and not
// later through the exit of a child.
TEST_F(AgentKinds, AProcessThatCannotStart) {
  SpawnOptions process;
  process.program = m_root / "missing";
  try {
    start_agent_process(process);
    // Reached only when nothing was thrown; without it the test would pass on a start that
    // succeeded.
    ADD_FAILURE() << "started";
  } catch (const Error& error) {
    // The chain runs from the outside in: first what was being attempted, then the system's reason
    // for the failure.
    EXPECT_EQ(error_chain(error), (std::vector<std::string>{
                                      "启动 ACP 失败", "No such file or directory (os error 2)"}));
  }
}

} // namespace
} // namespace vantory::testing
