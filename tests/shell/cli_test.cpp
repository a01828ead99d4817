#include "common/test_support.h"
#include "support/json.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::run_vantory;
using testing::TempDir;

TEST(CommandLine, VersionCreatesTheDataFolderFirst) {
  TempDir dir;
  auto home = dir / "h";
  auto result = run_vantory({"--version"}, {{"VANTORY_HOME", home.string()}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "vantory 0.10.10\n");
  EXPECT_EQ(result.err, "");
  for (const char* name : {"projects", "jobs", "agent-workspaces", "models", "skills"})
    EXPECT_TRUE(std::filesystem::is_directory(home / name)) << name;
}

TEST(CommandLine, HelpPrintsTwoUsageLines) {
  TempDir dir;
  for (const char* word : {"help", "--help"}) {
    SCOPED_TRACE(word);
    auto result = run_vantory({word, "ignored", "words"}, {{"VANTORY_HOME", (dir / "h").string()}});
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
    EXPECT_EQ(
        result.out.substr(0, result.out.find('\n')),
        "vantory tools | doctor | list | tool <name> '<JSON arguments>' | mcp [--project UUID]");
  }
}

TEST(CommandLine, UncreatableDataFolderFailsWithOneErrorLine) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  for (const char* word : {"--version", "help"}) {
    SCOPED_TRACE(word);
    auto result = run_vantory({word}, {{"VANTORY_HOME", (dir / "file" / "h").string()}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "{\"error\":\"无法创建 Vantory 数据目录\"}\n");
  }
}

TEST(CommandLine, WordsAreComparedExactly) {
  TempDir dir;
  auto result = run_vantory({"--Version"}, {{"VANTORY_HOME", (dir / "h").string()}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  Json error = parse_json(result.err);
  EXPECT_TRUE(error["error"].is_string());
}

} // namespace
} // namespace vantory
