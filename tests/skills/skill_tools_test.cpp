/*
 * Checks the two skill tools through their JSON arguments: one lists the skills that an agent and
 * project can use, the other returns a skill's text and the names of its reference files. The
 * fixture sets up one shipped skill, one for a single agent and one in each of two projects, so
 * that the listed names show which roots were searched. Identifiers are mostly looked up through
 * the listing and then passed to the reading tool with the same or another agent and project. The
 * remaining tests cover resource paths, links, standalone files and the limit on the folder walk.
 */
#include "skills/skill_tools.h"
#include "skills/skills_fixture.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::column;
using testing::error_of;
using testing::keys_of;
using testing::ScopedEnv;
using testing::SkillsTest;
using testing::write_file;

// Each test gets the same starting set of skills and adds its own files to it. Changing the set
// affects the exact lists expected in the tests below.
class SkillToolsTest : public SkillsTest {
protected:
  // The shipped skill cut-review has a script, and links to a file and a folder outside it.
  SkillToolsTest() {
    write_skill(shipped_root() / "cut-review", named("cut-review"));
    write_file(shipped_root() / "cut-review/scripts/cut.sh", "#!/bin/sh\necho cut\n");
    write_file(temp / "outside/secret.txt", "not part of the skill\n");
    fs::create_symlink(temp / "outside/secret.txt", shipped_root() / "cut-review/secret-link.txt");
    fs::create_symlink(temp / "outside", shipped_root() / "cut-review/outside-folder");
    // These three skills are seen only with the claude agent, and the last two only with their own
    // project as well, so a wrong agent or project shows up as a missing or extra name.
    write_skill(home() / ".claude/skills/claude-only", named("claude-only"));
    write_skill(workspace("p1") / ".claude/skills/in-p1", named("in-p1"));
    write_skill(workspace("p2") / ".claude/skills/in-p2", named("in-p2"));
  }

  // Keeps the order of the listing, so the comparisons also check that shipped skills come first,
  // then the agent's, then the project's.
  static std::vector<std::string> names(const Json& skills) {
    std::vector<std::string> values;
    for (const Json& skill : skills)
      values.push_back(skill["skillName"].get<std::string>());
    return values;
  }

  // The id of the first skill listed for the arguments with this skillName.
  static std::string id_of(const std::string& skill_name, const Json& arguments = Json::object()) {
    // No session project is passed, so a project skill is found only if the arguments name its
    // projectId.
    for (const Json& skill : list_skills_tool(arguments, std::nullopt)) {
      if (skill["skillName"] == skill_name)
        return skill["id"].get<std::string>();
    }
    // A function that returns a value cannot use ASSERT, so the failure is recorded and the test
    // goes on with an id that matches nothing useful.
    ADD_FAILURE() << "no skill " << skill_name;
    return {};
  }
};

TEST_F(SkillToolsTest, ListSkillsReadsItsArguments) {
  struct Case {
    std::string label;
    Json arguments;
    std::optional<std::string_view> scope;
    std::vector<std::string> skills;
  };
  // A value of the wrong type counts as absent, not as an error. When both projects are given the
  // session's wins: projectId "p2" with the session's "p1" lists in-p1 and not in-p2.
  const std::vector<Case> cases = {
      {"no arguments: the built-in agent, no project",
       Json::object(),
       std::nullopt,
       {"cut-review"}},
      {"not an object", Json::array({1}), std::nullopt, {"cut-review"}},
      {"agent and project",
       {{"agent", "claude"}, {"projectId", "p1"}},
       std::nullopt,
       {"cut-review", "claude-only", "in-p1"}},
      {"non-text agent and project are absent",
       {{"agent", 3}, {"projectId", 5}},
       std::nullopt,
       {"cut-review"}},
      {"the session's project replaces projectId",
       {{"agent", "claude"}, {"projectId", "p2"}},
       "p1",
       {"cut-review", "claude-only", "in-p1"}},
      {"the session's project without projectId",
       {{"agent", "claude"}},
       "p2",
       {"cut-review", "claude-only", "in-p2"}},
      {"the built-in agent never reaches project roots", {{"agent", "rig"}}, "p1", {"cut-review"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const Json listing = list_skills_tool(test.arguments, test.scope);
    ASSERT_TRUE(listing.is_array());
    EXPECT_EQ(names(listing), test.skills);
  }

  {
    SCOPED_TRACE("the process's agent kind when none is given");
    // The variable must be back to its former state when this block ends, because the diagnostics
    // check below expects the built-in agent's single skill.
    ScopedEnv kind("VANTORY_AGENT_KIND", "claude");
    EXPECT_EQ(names(list_skills_tool(Json::object(), std::nullopt)),
              (std::vector<std::string>{"cut-review", "claude-only"}));
    EXPECT_EQ(names(list_skills_tool(Json::object(), "p1")),
              (std::vector<std::string>{"cut-review", "claude-only", "in-p1"}));
  }

  // None of these values is the boolean true, so the result stays a plain array; only true turns
  // it into an object.
  for (const Json& flag : {Json("true"), Json(1), Json(nullptr), Json(false)}) {
    SCOPED_TRACE("diagnostics " + flag.dump());
    EXPECT_TRUE(list_skills_tool({{"diagnostics", flag}}, std::nullopt).is_array());
  }
  const Json diagnostics = list_skills_tool({{"diagnostics", true}}, std::nullopt);
  EXPECT_EQ(keys_of(diagnostics), (std::vector<std::string>{"skills", "issues", "locations"}));
  EXPECT_EQ(names(diagnostics["skills"]), std::vector<std::string>{"cut-review"});
  EXPECT_EQ(keys_of(diagnostics["locations"][0]),
            (std::vector<std::string>{"path", "source", "label", "exists"}));

  // Agent names are case-sensitive: "codex" is accepted further down, while "Codex" is an error
  // and does not fall back to the built-in agent.
  EXPECT_EQ(error_of([] {
              list_skills_tool({{"agent", "Codex"}}, std::nullopt);
            }),
            "未知 Agent：Codex");
  // The project id is checked for its form, so a value that would climb out of a folder is an
  // error and not an empty listing.
  EXPECT_EQ(error_of([] {
              list_skills_tool({{"agent", "claude"}, {"projectId", "../x"}}, std::nullopt);
            }),
            "无效项目 ID");
}

TEST_F(SkillToolsTest, ReadSkillReturnsTheManifestAndTheFolderTextFiles) {
  const fs::path folder = shipped_root() / "cut-review";
  write_file(folder / "guide.md", "# Guide\n");
  // The length is given because the bytes contain zeros, at which a plain literal would end: 8
  // bytes of signature, 4 of length and 4 of "IHDR" make 16.
  write_file(folder / "assets/frame.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  // One byte over the text limit, so the file is left out of the references without failing the
  // whole read.
  write_file(folder / "assets/big.txt", std::string(kMaxSkillTextBytes + 1, 'a'));
  // The walk goes four folders deep: this file is listed, and the one below it, with five folders
  // before its name, is not.
  write_file(folder / "a/b/c/d/four.txt", "four folders before the name\n");
  write_file(folder / "a/b/c/d/e/five.txt", "five folders before the name\n");
  // A link to a file inside the folder is listed under its own name, but one that leads to
  // SKILL.md is left out, as the manifest is already returned as content.
  fs::create_symlink("guide.md", folder / "guide-alias.md");
  fs::create_symlink("SKILL.md", folder / "manifest-alias.md");
  // The link points back to its own folder, so a walk that followed it would list the same files
  // again under "loop/".
  fs::create_symlink(".", folder / "loop");

  const Json skill = read_skill_tool({{"id", "cut-review"}}, std::nullopt);
  // The members of a listed skill come first, in the same order, followed by the three that
  // reading adds.
  EXPECT_EQ(keys_of(skill),
            (std::vector<std::string>{"id", "name", "skillName", "description", "version", "source",
                                      "sourceLabel", "agent", "allowAutomatic", "directory",
                                      "manifest", "resource", "content", "references"}));
  EXPECT_EQ(skill["resource"], "SKILL.md");
  EXPECT_EQ(skill["content"], named("cut-review"));
  // The list is sorted by bytes, which puts "guide-alias.md" before "guide.md" because "-" sorts
  // before ".". The links out of the folder made by the fixture are missing from it.
  EXPECT_EQ(skill["references"],
            Json::parse(R"(["a/b/c/d/four.txt", "guide-alias.md", "guide.md", "scripts/cut.sh"])"));

  const Json script =
      read_skill_tool({{"id", "cut-review"}, {"resource", "scripts/cut.sh"}}, std::nullopt);
  EXPECT_EQ(script["resource"], "scripts/cut.sh");
  EXPECT_EQ(script["content"], "#!/bin/sh\necho cut\n");
  // A doubled slash is tolerated and reaches the same file.
  EXPECT_EQ(read_skill_tool({{"id", "cut-review"}, {"resource", "scripts//cut.sh"}},
                            std::nullopt)["content"],
            script["content"]);
  // A resource that is not text counts as absent, and the manifest is read instead.
  EXPECT_EQ(read_skill_tool({{"id", "cut-review"}, {"resource", 5}}, std::nullopt)["resource"],
            "SKILL.md");
}

TEST_F(SkillToolsTest, ReadSkillRefusesPathsOutsideTheSkillFolder) {
  const fs::path folder = shipped_root() / "cut-review";
  write_file(folder / "picture.png", "\xFF\xD8\xFF");
  // The target leaves the folder and comes back into it, so the link is accepted only if the
  // resolved path is judged and not its text.
  fs::create_symlink("../cut-review/scripts/cut.sh", folder / "roundabout.sh");

  struct Case {
    std::string resource;
    std::string error;
  };
  // The form of the path is judged first, so "." and ".." are refused even where they would stay
  // inside, as in "scripts/../SKILL.md". Links are judged by where they lead, and the last rows
  // reach the text reader, which refuses a folder and bytes that are not UTF-8. The length 10
  // keeps the zero byte and the "x" after it, which would otherwise be cut off.
  const std::vector<Case> cases = {
      {"../x", "技能资源路径无效"},
      {"scripts/../SKILL.md", "技能资源路径无效"},
      {"./SKILL.md", "技能资源路径无效"},
      {"scripts/./cut.sh", "技能资源路径无效"},
      {"..", "技能资源路径无效"},
      {"/etc/passwd", "技能资源路径无效"},
      {(temp / "outside/secret.txt").string(), "技能资源路径无效"},
      {"scripts\\cut.sh", "技能资源路径无效"},
      {"", "技能资源路径无效"},
      {std::string("SKILL.md\0x", 10), "技能资源路径无效"},
      {"secret-link.txt", "技能资源指向目录之外"},
      {"outside-folder/secret.txt", "技能资源指向目录之外"},
      {"missing.md", "技能资源不存在"},
      {"scripts", "技能文件不是文本文件或超过 512 KiB"},
      {"picture.png", "无法读取技能文本"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.resource);
    EXPECT_EQ(error_of([&] {
                read_skill_tool({{"id", "cut-review"}, {"resource", test.resource}}, std::nullopt);
              }),
              test.error);
  }
  // A link that stays inside the folder is followed.
  EXPECT_EQ(read_skill_tool({{"id", "cut-review"}, {"resource", "roundabout.sh"}},
                            std::nullopt)["content"],
            "#!/bin/sh\necho cut\n");
}

TEST_F(SkillToolsTest, ReadSkillFindsOnlySkillsOfThisAgentAndProject) {
  EXPECT_EQ(error_of([] { read_skill_tool(Json::object(), std::nullopt); }), "缺少字段 id");
  EXPECT_EQ(error_of([] { read_skill_tool({{"id", 7}}, std::nullopt); }), "缺少字段 id");
  const std::string not_found = "Skill 不存在、已移除或不属于当前 Agent";
  EXPECT_EQ(error_of([] { read_skill_tool({{"id", "missing"}}, std::nullopt); }), not_found);

  // The identifier contains a hash of the path, so it has to be looked up in a listing for the
  // same agent.
  const std::string claude_id = id_of("claude-only", {{"agent", "claude"}});
  EXPECT_EQ(read_skill_tool({{"id", claude_id}, {"agent", "claude"}}, std::nullopt)["skillName"],
            "claude-only");
  // The skill exists, but neither another agent nor the default one may read it by its id. The
  // message is the same as for an unknown id.
  EXPECT_EQ(error_of([&] {
              read_skill_tool({{"id", claude_id}, {"agent", "codex"}}, std::nullopt);
            }),
            not_found);
  EXPECT_EQ(error_of([&] { read_skill_tool({{"id", claude_id}}, std::nullopt); }), not_found);

  const std::string p1_id = id_of("in-p1", {{"agent", "claude"}, {"projectId", "p1"}});
  EXPECT_EQ(read_skill_tool({{"id", p1_id}, {"agent", "claude"}}, "p1")["skillName"], "in-p1");
  // The session's project replaces projectId here as in the listing, so naming "p1" does not open
  // its skill to a session of "p2".
  EXPECT_EQ(error_of([&] {
              read_skill_tool({{"id", p1_id}, {"agent", "claude"}, {"projectId", "p1"}}, "p2");
            }),
            not_found);
  // The skill is available to every agent tried above, so this shows that a wrong agent name is
  // reported as such and not as a missing skill.
  EXPECT_EQ(error_of([&] {
              read_skill_tool({{"id", "cut-review"}, {"agent", "Claude"}}, std::nullopt);
            }),
            "未知 Agent：Claude");
}

TEST_F(SkillToolsTest, StandaloneSkillsHaveOnlyTheirOwnFile) {
  const fs::path kimi_root = home() / ".kimi-code/skills";
  write_file(kimi_root / "notes.md", manifest("description: Standalone notes.\n"));
  // This file really exists beside the skill, so the refusal below is not about a missing file.
  write_file(kimi_root / "other.txt", "next to the standalone file\n");
  const std::string id = id_of("notes", {{"agent", "kimi"}});
  const Json skill = read_skill_tool({{"id", id}, {"agent", "kimi"}}, std::nullopt);
  EXPECT_EQ(skill["content"], manifest("description: Standalone notes.\n"));
  // The member is present as an empty array, so callers need no special case for standalone
  // skills.
  EXPECT_EQ(skill["references"], Json::array());
  EXPECT_EQ(
      error_of([&] {
        read_skill_tool({{"id", id}, {"agent", "kimi"}, {"resource", "other.txt"}}, std::nullopt);
      }),
      "技能资源路径无效");
}

TEST_F(SkillToolsTest, ReferencesWalkStopsAtTheEntryLimit) {
  // "SKILL.md" sorts first and counts as an entry, so 4095 of the 5000 files are walked.
  const fs::path folder = shipped_root() / "cut-review";
  // The numbers are padded to four digits so that the order by name is the order by number. The
  // fixture's own scripts and links begin with "o" and "s" and sort after all of these files.
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    // Empty files count as text and are listed like others.
    write_file(folder / name, "");
  }
  const Json references = read_skill_tool({{"id", "cut-review"}}, std::nullopt)["references"];
  // With 4096 entries in all and one used by SKILL.md, 4095 files remain, f0000 to f4094. This is
  // an ASSERT because front() and back() need a list that is not empty.
  ASSERT_EQ(references.size(), 4095u);
  EXPECT_EQ(references.front(), "f0000.txt");
  EXPECT_EQ(references.back(), "f4094.txt");
}

} // namespace
} // namespace vantory
