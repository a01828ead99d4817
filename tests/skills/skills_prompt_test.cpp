/*
 * Builds skill prompts on a temporary machine and checks their text. Each test writes skill
 * folders into the roots of the fixture, calls `build_skills_prompt` with an optional skill id, an
 * agent and an optional project, and compares the result with the discovery listing for the same
 * agent. One test compares a whole prompt with a stored file after masking what changes between
 * runs. The others take the catalogue line apart as JSON or look for single sentences, so they do
 * not depend on that file.
 */
#include "skills/skill_tools.h"
#include "skills/skills_fixture.h"
#include "skills/skills_prompt.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_file;
using testing::replace_all;
using testing::SkillsTest;
using testing::write_file;

constexpr const char* kCatalogueStart = "Skills discovered from disk for this Agent: ";

// Adds a reader for the catalogue line. The array starts right behind the fixed opening text and
// ends at the first newline, which works because JSON writes a newline inside a string as an
// escape.
class SkillsPromptTest : public SkillsTest {
protected:
  // The summaries array of a prompt.
  static Json summaries(const std::string& prompt) {
    EXPECT_TRUE(prompt.starts_with(kCatalogueStart));
    const std::size_t start = std::string_view(kCatalogueStart).size();
    return Json::parse(prompt.substr(start, prompt.find('\n') - start));
  }
};

// The prompt with the temporary folder and the path hashes of identifiers masked, so that it
// can be compared with a file.
std::string masked(std::string prompt, const fs::path& temp, const Json& skills) {
  for (const Json& skill : skills) {
    const std::string id = skill["id"].get<std::string>();
    // An id with a colon ends in 12 characters that depend on the path of the skill. They are cut
    // off and replaced, while an id without a colon is the same in every run and stays.
    if (id.find(':') != std::string::npos)
      prompt = replace_all(prompt, id, id.substr(0, id.size() - 12) + "<hash>");
  }
  // The canonical path goes first because it can contain the plain one. With /private/var/x and
  // /var/x, the other order would leave "/private<temp>" in the text.
  prompt = replace_all(prompt, fs::canonical(temp).string(), "<temp>");
  return replace_all(prompt, temp.string(), "<temp>");
}

TEST_F(SkillsPromptTest, PromptMatchesTheGoldenFile) {
  write_skill(shipped_root() / "cut-review",
              manifest("name: cut-review\ndescription: Check a rough cut before export.\n",
                       "# Cut review\n\nWatch the cut once and list the jumps.\n"));
  write_skill(user_root() / "captions",
              named("captions", "metadata:\n  display-name: 字幕 \"校对\"\n"
                                "disable-model-invocation: true\n"));
  // A project folder of the claude agent, found only because the prompt is built for "claude" and
  // "p1".
  write_skill(workspace("p1") / ".claude/skills/plan", named("plan"));
  write_skill(user_root() / "broken", "no front matter\n"); // an issue, not in the prompt

  const std::string prompt = build_skills_prompt("cut-review", "claude", "p1");
  const Json skills = list_discovered_skills("claude", "p1", SkillListForm::SkillsOnly);
  const std::string text = masked(prompt, temp.path(), skills);
  const fs::path golden = fs::path(VANTORY_FIXTURES) / "skills" / "skills_prompt.golden.txt";
  // Set VANTORY_UPDATE_GOLDEN=1 to rewrite the file on purpose; review the diff before keeping it.
  if (std::getenv("VANTORY_UPDATE_GOLDEN"))
    write_file(golden, text);
  EXPECT_EQ(text, read_file(golden));

  // The pieces that matter, checked on their own so that a wrongly blessed file cannot hide them.
  EXPECT_EQ(summaries(prompt).size(), 3u);
  // Comes from the hyphenated disable-model-invocation line of "captions".
  EXPECT_NE(prompt.find("\"allowAutomatic\":false"), std::string::npos);
  EXPECT_NE(prompt.find("The user explicitly selected skill \"cut-review\" (\"cut-review\") for "
                        "THIS turn."),
            std::string::npos);
  // The block closes the prompt and holds the manifest file unchanged, front matter included.
  EXPECT_TRUE(prompt.ends_with("\n<selected-skill>\n" +
                               read_file(shipped_root() / "cut-review/SKILL.md") +
                               "\n</selected-skill>\n"));
}

TEST_F(SkillsPromptTest, CatalogueIsWrittenWithoutSkills) {
  const std::string prompt = build_skills_prompt(std::nullopt, "rig", std::nullopt);
  EXPECT_EQ(summaries(prompt), Json::array());
  EXPECT_EQ(prompt.find("selected-skill"), std::string::npos);
  // The locations are taken from the diagnostic listing, so the test holds for whatever paths the
  // temporary machine has.
  const Json locations =
      list_discovered_skills("rig", std::nullopt, SkillListForm::WithDiagnostics)["locations"];
  EXPECT_TRUE(prompt.ends_with("\nSkill locations: " + to_compact_json(locations) + "\n"));
}

TEST_F(SkillsPromptTest, SummariesAreCutToSixtyFourAndThreeHundredCharacters) {
  std::string chinese_500;
  // Each character takes three bytes in UTF-8, so a limit counted in bytes would show. The text
  // has 1500 bytes, and 300 characters of it are 900 bytes.
  for (int i = 0; i < 500; ++i)
    chinese_500 += "述";
  // Six more skills than the prompt takes. The two-digit numbers make name order equal to number
  // order, so the last one kept is skill-63.
  for (int i = 0; i < 70; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "skill-%02d", i);
    write_skill(shipped_root() / name,
                manifest(std::string("name: ") + name + "\ndescription: " + chinese_500 + "\n" +
                         (i == 1 ? "disableModelInvocation: true\n" : "")));
  }
  const Json listed = summaries(build_skills_prompt(std::nullopt, "rig", std::nullopt));
  // Stops the test here on a wrong size, since the lines below index into the array.
  ASSERT_EQ(listed.size(), kMaxPromptSkills);
  EXPECT_EQ(listed.front()["id"], "skill-00");
  EXPECT_EQ(listed.back()["id"], "skill-63");
  EXPECT_EQ(listed[0]["description"], chinese_500.substr(0, 300 * 3));
  EXPECT_EQ(listed[1]["allowAutomatic"], false);
  EXPECT_EQ(testing::keys_of(listed[0]),
            (std::vector<std::string>{"id", "name", "description", "source", "allowAutomatic"}));
}

TEST_F(SkillsPromptTest, SelectedSkillBlockIsAllOrNothing) {
  write_skill(user_root() / "quoted", named("quoted", "metadata:\n  displayName: 'say \"hi\"'\n"));
  write_skill(home() / ".claude/skills/claude-only", named("claude-only"));
  const Json skills = list_discovered_skills("rig", std::nullopt, SkillListForm::SkillsOnly);
  // The id is read from the listing and not spelled out, so the test does not depend on how ids
  // are formed.
  const std::string id = skills[0]["id"].get<std::string>();
  const std::string prompt = build_skills_prompt(id, "rig", std::nullopt);
  EXPECT_NE(
      prompt.find("selected skill " + to_compact_json(id) + " (\"say \\\"hi\\\"\") for THIS turn"),
      std::string::npos);

  const Json claude = list_discovered_skills("claude", std::nullopt, SkillListForm::SkillsOnly);
  // The second entry is the skill from the home folder's .claude, behind the one from the data
  // folder. Asked for as codex, it must give an error and not a prompt that lacks the block.
  const std::string claude_id = claude[1]["id"].get<std::string>();
  EXPECT_EQ(error_of([&] { build_skills_prompt(claude_id, "codex", std::nullopt); }),
            "Skill 不存在、已移除或不属于当前 Agent");
  EXPECT_EQ(error_of([&] { build_skills_prompt(std::nullopt, "other", std::nullopt); }),
            "未知 Agent：other");
  EXPECT_EQ(error_of([&] { build_skills_prompt(std::nullopt, "kimi", "a/b"); }), "无效项目 ID");
  // "goose" is the built-in agent, which never looks at project folders.
  EXPECT_NO_THROW(build_skills_prompt(std::nullopt, "goose", "a/b"));
}

} // namespace
} // namespace vantory
