/*
 * Checks which folders are scanned for skills, which skills and issues the scan yields, and in
 * what order. The fixture tests build folder trees below a temporary home, run the discovery for
 * an agent kind and an optional project, and flatten the JSON listing into short strings, so one
 * comparison covers content and order together. Environment variables steer the data folder, the
 * agent homes and the default kind, so they must be set before the discovery is run. The last two
 * tests cover how the folder of the shipped skills is chosen, first as a plain lookup and then
 * from the running test program.
 */
#include "skills/skill_discovery.h"
#include "skills/skill_tools.h"
#include "skills/skills_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::column;
using testing::error_of;
using testing::ScopedEnv;
using testing::SkillsTest;
using testing::TempDir;
using testing::write_file;

// Holds the JSON form of the message, quotes included, because it is spliced into compact JSON
// text below rather than compared with a decoded string.
const std::string kTooManyEntries = "\"技能目录超过扫描上限 4096 项\"";

// The helpers turn a listing into rows of text, so a failing comparison shows the whole order at
// once and a missing, extra or moved entry fails it.
class DiscoveryTest : public SkillsTest {
protected:
  // An absent kind and an empty one differ: with nullopt the discovery falls back to
  // VANTORY_AGENT_KIND, while "" is refused as an unknown agent.
  Json discover(const std::optional<std::string>& kind,
                const std::optional<std::string>& project = std::nullopt) {
    return list_discovered_skills(kind, project, SkillListForm::WithDiagnostics);
  }

  // Each location as "source|label|path relative to the temporary folder|exists".
  std::vector<std::string> locations(const Json& listing) {
    std::vector<std::string> rows;
    for (const Json& location : listing["locations"]) {
      std::string path = location["path"].get<std::string>();
      // Paths outside the temporary folder, such as /etc/codex/skills, keep their full text, so a
      // row still tells them from the ones starting with "~".
      if (path.starts_with(temp.path().string()))
        path = "~" + path.substr(temp.path().string().size());
      rows.push_back(location["source"].get<std::string>() + "|" +
                     location["label"].get<std::string>() + "|" + path + "|" +
                     (location["exists"].get<bool>() ? "yes" : "no"));
    }
    return rows;
  }

  // Each skill as "source:skillName", in discovery order.
  static std::vector<std::string> skills(const Json& listing) {
    std::vector<std::string> rows;
    for (const Json& skill : listing["skills"])
      rows.push_back(skill["source"].get<std::string>() + ":" +
                     skill["skillName"].get<std::string>());
    return rows;
  }

  // Each issue as "path relative to `root`: error".
  static std::vector<std::string> issues(const Json& listing, const fs::path& root) {
    std::vector<std::string> rows;
    for (const Json& issue : listing["issues"]) {
      // The relative path is worked out from the text alone, so links are not resolved and an
      // issue outside `root` gets leading ".." parts instead of failing.
      const fs::path path = issue["path"].get<std::string>();
      rows.push_back(path.lexically_relative(root).string() + ": " +
                     issue["error"].get<std::string>());
    }
    return rows;
  }

  void copy_fixture_roots(const fs::path& target) {
    // The target must exist first because the copy puts the contents of the fixture folder
    // straight into it, making the target itself the scanned root.
    fs::create_directories(target);
    fs::copy(VANTORY_FIXTURES "/skills/roots", target, fs::copy_options::recursive);
  }
};

// The fixture folders in the user root and in an agent's own root: which become skills, which
// issues they give, and the locations of the scan.
TEST_F(DiscoveryTest, FixtureFoldersGiveSkillsIssuesAndLocations) {
  copy_fixture_roots(user_root());
  copy_fixture_roots(home() / ".claude/skills");
  copy_fixture_roots(home() / ".kimi-code/skills");
  // A link back to the root is listed once and not followed again (the refused manifests would
  // otherwise be reported again below it); a link to itself is no folder.
  fs::create_directories(user_root() / "group");
  // A relative link target is read from the folder that holds the link, so ".." inside "group"
  // leads back to the user root.
  fs::create_symlink("..", user_root() / "group/back-to-root");
  fs::create_symlink("self", user_root() / "self");
  // In a root that takes standalone files, a looping link named like one is an issue.
  fs::create_symlink("loop.md", home() / ".kimi-code/skills/loop.md");

  // The rows are in path order, the order in which issues are reported. The kimi case picks them
  // by index to slot its own issues between them, so a new entry here must keep the order and
  // those indexes.
  const std::vector<std::string> refused_everywhere = {
      "description-4097-bytes/SKILL.md: 技能 description 过长",
      "name-129-bytes/SKILL.md: 技能 name 无效",
      "type-capital-prompt/SKILL.md: 此技能类型 Prompt 需要原生 Agent 执行，暂不作为文本指导加载",
  };

  {
    SCOPED_TRACE("claude: its own root is lenient about a missing name");
    const Json listing = discover("claude");
    EXPECT_EQ(skills(listing),
              (std::vector<std::string>{"user:quoted-flag", "user:manual-only", "user:review",
                                        "agent-user:quoted-flag", "agent-user:missing-name",
                                        "agent-user:manual-only", "agent-user:review"}));
    // These values line up with the skill rows above: places 1 and 5 are the two copies of
    // manual-only, the ones an agent may not use by itself.
    EXPECT_EQ(column(listing["skills"], "allowAutomatic"),
              (std::vector<std::string>{"true", "false", "true", "true", "true", "false", "true"}));
    // Row 4 is the agent root's missing-name skill, which the user root refuses; its description
    // keeps the "#" of the heading.
    EXPECT_EQ(listing["skills"][4]["description"], "# Caption proofreading");
    EXPECT_EQ(listing["skills"][2]["name"], "剪辑复查");
    // The user root gives four issues, as it also refuses the missing name; the agent root adds
    // just the three shared ones after them.
    std::vector<std::string> expected_issues = {
        "data/skills/description-4097-bytes/SKILL.md: 技能 description 过长",
        "data/skills/missing-name/SKILL.md: 技能缺少 name",
        "data/skills/name-129-bytes/SKILL.md: 技能 name 无效",
        "data/skills/type-capital-prompt/SKILL.md: "
        "此技能类型 Prompt 需要原生 Agent 执行，暂不作为文本指导加载",
    };
    for (const std::string& issue : refused_everywhere)
      expected_issues.push_back("home/.claude/skills/" + issue);
    EXPECT_EQ(issues(listing, temp.path()), expected_issues);
    EXPECT_EQ(locations(listing), (std::vector<std::string>{
                                      "builtin|应用内置|~/app/skills|yes",
                                      "user|Vantory 用户|~/data/skills|yes",
                                      "agent-user|Claude · .claude|~/home/.claude/skills|yes",
                                  }));
  }
  {
    SCOPED_TRACE("kimi: standalone files directly in its roots");
    const Json listing = discover("kimi");
    EXPECT_EQ(skills(listing),
              (std::vector<std::string>{"user:quoted-flag", "user:manual-only", "user:review",
                                        "agent-user:quoted-flag", "agent-user:notes",
                                        "agent-user:manual-only", "agent-user:review"}));
    const Json& notes = listing["skills"][4];
    EXPECT_EQ(notes["description"], "Notes kept as one Markdown file.");
    // A standalone file has no folder of its own, so its directory is the root that holds it and
    // its manifest is the file itself. Both are reported with links resolved, hence the canonical
    // paths.
    EXPECT_EQ(notes["directory"], fs::canonical(home() / ".kimi-code/skills").string());
    EXPECT_EQ(notes["manifest"], fs::canonical(home() / ".kimi-code/skills/notes.md").string());
    const std::vector<std::string> kimi_issues(issues(listing, home() / ".kimi-code/skills"));
    // The first four issues belong to the user root, which is scanned earlier and was checked in
    // the claude case. A further refused fixture would shift this offset.
    const std::vector<std::string> own_root(kimi_issues.begin() + 4, kimi_issues.end());
    EXPECT_EQ(own_root, (std::vector<std::string>{
                            refused_everywhere[0],
                            "loop.md: Too many levels of symbolic links (os error 40)",
                            "missing-name/SKILL.md: 技能缺少 name",
                            refused_everywhere[1],
                            refused_everywhere[2],
                        }));
    EXPECT_EQ(locations(listing), (std::vector<std::string>{
                                      "builtin|应用内置|~/app/skills|yes",
                                      "user|Vantory 用户|~/data/skills|yes",
                                      "agent-user|Kimi · .kimi-code|~/home/.kimi-code/skills|yes",
                                      "agent-user|Kimi · .agents|~/home/.agents/skills|no",
                                  }));
  }
}

// Runs a table of kinds and projects against the exact list of roots. The built-in and user roots
// lead in each case, and agent roots follow with the user's before the project's.
TEST_F(DiscoveryTest, RootsFollowTheAgentKind) {
  // Ends in an open "|" because the last field depends on the machine running the test and is
  // filled in below.
  const std::string codex_roots_tail = "agent-system|codex · 系统|/etc/codex/skills|";
  struct Case {
    std::string label;
    std::optional<std::string> kind;
    std::optional<std::string> project;
    std::vector<std::string> roots;
  };
  const std::vector<std::string> own = {"builtin|应用内置|~/app/skills|yes",
                                        "user|Vantory 用户|~/data/skills|yes"};
  // Extends a copy, so `own` stays the plain two-root list for the cases that use it directly.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> roots = own;
    roots.insert(roots.end(), more.begin(), more.end());
    return roots;
  };
  const std::string etc = fs::is_directory("/etc/codex/skills") ? "yes" : "no";
  // The goose case shows that a project ID is not checked for a kind without project roots:
  // "../not-checked" passes here, though the same sort of ID fails for claude. An empty project
  // counts as none, so claude then gets no project root.
  const std::vector<Case> cases = {
      {"no kind", std::nullopt, "p1", own},
      {"goose", "goose", "../not-checked", own},
      {"builtin", "builtin", "p1", own},
      {"codex", "codex", "p1",
       with({"agent-user|Codex · .agents|~/home/.agents/skills|no",
             "agent-user|Codex · .codex|~/home/.codex/skills|no", codex_roots_tail + etc,
             "agent-project|codex · 项目|~/data/agent-workspaces/p1/.agents/skills|no"})},
      {"claude without project", "claude", "",
       with({"agent-user|Claude · .claude|~/home/.claude/skills|no"})},
      {"kimi", "kimi", "p1",
       with({"agent-user|Kimi · .kimi-code|~/home/.kimi-code/skills|no",
             "agent-user|Kimi · .agents|~/home/.agents/skills|no",
             "agent-project|kimi · 项目|~/data/agent-workspaces/p1/.kimi-code/skills|no",
             "agent-project|kimi · 项目|~/data/agent-workspaces/p1/.agents/skills|no"})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(locations(discover(test.kind, test.project)), test.roots);
  }

  {
    SCOPED_TRACE("the process's agent kind");
    ScopedEnv kind("VANTORY_AGENT_KIND", "claude");
    EXPECT_EQ(locations(discover(std::nullopt)),
              with({"agent-user|Claude · .claude|~/home/.claude/skills|no"}));
    // The byte FF cannot occur in UTF-8, and such a value is treated as if no kind were set. A
    // readable but unknown value fails the run instead, as the next test shows.
    ScopedEnv invalid("VANTORY_AGENT_KIND", "cl\xFF");
    EXPECT_EQ(locations(discover(std::nullopt)), own);
  }
  {
    SCOPED_TRACE("agent homes from the environment");
    ScopedEnv codex("CODEX_HOME", (temp / "codex-home").string());
    // The label of an agent home is normally its folder name, like "codex-home" above. The path
    // "/" has no last part to use, so a general label takes its place.
    ScopedEnv kimi("KIMI_CODE_HOME", "/");
    // Rows 0 and 1 are the built-in and user roots and row 2 is the .agents root, which leaves row
    // 3 for the folder named by CODEX_HOME.
    EXPECT_EQ(locations(discover("codex"))[3],
              "agent-user|Codex · codex-home|~/codex-home/skills|no");
    EXPECT_EQ(locations(discover("kimi"))[2], "agent-user|Kimi · 用户|/skills|no");
  }
}

// Kinds are matched exactly, so "Codex" is not "codex". These errors end the whole call, unlike a
// bad skill, which becomes an issue in the listing.
TEST_F(DiscoveryTest, UnknownKindsAndInvalidProjectsFailTheRun) {
  EXPECT_EQ(error_of([&] { discover("Codex"); }), "未知 Agent：Codex");
  EXPECT_EQ(error_of([&] { discover(""); }), "未知 Agent：");
  {
    ScopedEnv kind("VANTORY_AGENT_KIND", "other");
    EXPECT_EQ(error_of([&] { discover(std::nullopt); }), "未知 Agent：other");
  }
  // The last ID is built with an explicit length of 3 to keep its zero byte; without it the string
  // would end at "p" and be a valid ID.
  for (const std::string& project :
       std::vector<std::string>{"../p1", "a/b", "..", ".", "/abs", std::string("p\0x", 3)}) {
    SCOPED_TRACE(project);
    EXPECT_EQ(error_of([&] { discover("claude", project); }), "无效项目 ID");
  }
}

TEST_F(DiscoveryTest, ProjectRootsClimbToTheRepositoryTop) {
  // The data folder is the top of a repository; the workspace lies two levels below it.
  const fs::path repository = temp / "repo";
  fs::create_directories(repository / ".git");
  ScopedEnv data("VANTORY_HOME", repository.string());
  const std::vector<std::string> roots = locations(discover("kimi", "p1"));
  // The climb covers p1, agent-workspaces and repo, and kimi has two folders at each level, which
  // makes 3 x 2 = 6 rows at the end. The nearest level comes first.
  const std::vector<std::string> project_roots(roots.end() - 6, roots.end());
  EXPECT_EQ(project_roots,
            (std::vector<std::string>{
                "agent-project|kimi · 项目|~/repo/agent-workspaces/p1/.kimi-code/skills|no",
                "agent-project|kimi · 项目|~/repo/agent-workspaces/p1/.agents/skills|no",
                "agent-project|kimi · 项目|~/repo/agent-workspaces/.kimi-code/skills|no",
                "agent-project|kimi · 项目|~/repo/agent-workspaces/.agents/skills|no",
                "agent-project|kimi · 项目|~/repo/.kimi-code/skills|no",
                "agent-project|kimi · 项目|~/repo/.agents/skills|no",
            }));

  // A ".git" file counts as well, and the project's skills are found.
  fs::remove_all(repository / ".git");
  // This marker sits one level lower than the removed one, so the climb now ends at
  // agent-workspaces, which is itself still searched.
  write_file(repository / "agent-workspaces/.git", "gitdir: elsewhere\n");
  write_skill(repository / "agent-workspaces/p1/.claude/skills/plan", named("plan"));
  write_skill(repository / "agent-workspaces/.claude/skills/shared", named("shared"));
  const Json listing = discover("claude", "p1");
  EXPECT_EQ(skills(listing),
            (std::vector<std::string>{"agent-project:plan", "agent-project:shared"}));
  EXPECT_EQ(listing["skills"][0]["sourceLabel"], "claude · 项目");
}

TEST_F(DiscoveryTest, WalkStaysWithinItsEntryAndDepthLimits) {
  {
    SCOPED_TRACE("a folder of 5000 entries");
    // Entries are taken in name order, so "a-first" falls inside the limit of 4096 and "zz-late",
    // the last of 1 + 4998 + 1 = 5000, falls beyond it.
    write_skill(user_root() / "a-first", named("first"));
    for (int i = 0; i < 4998; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d", i);
      write_file(user_root() / name, "");
    }
    write_skill(user_root() / "zz-late", named("late"));
    const Json listing = discover("rig");
    EXPECT_EQ(skills(listing), std::vector<std::string>{"user:first"});
    // Comparing the whole array proves that passing the limit is reported once, against the root,
    // while the skill found before it is kept.
    EXPECT_EQ(to_compact_json(listing["issues"]),
              "[{\"path\":" + to_compact_json(user_root().string()) +
                  ",\"error\":" + kTooManyEntries + "}]");
    // Clears the root, as the leftover files would use up the entry limit for the next block too.
    fs::remove_all(user_root());
  }
  {
    SCOPED_TRACE("depth and nesting");
    // The skill folder "five" lies five levels below the root and is still found; "six" lies one
    // level deeper and is not.
    write_skill(user_root() / "1/2/3/4/five", named("five-below"));
    write_skill(user_root() / "1/2/3/4/5/six", named("six-below"));
    write_skill(user_root() / "outer", named("outer"));
    // A folder that is a skill is not searched further, so this nested one must not show up in the
    // result.
    write_skill(user_root() / "outer/inner", named("inner"));
    write_skill(user_root() / "node_modules/hidden", named("hidden"));
    write_skill(user_root() / ".git/hidden", named("hidden-in-git"));
    write_file(user_root() / "notes.md", manifest("description: d\n")); // no standalone files here
    // Here SKILL.md is a folder, which does not make its parent a skill and gives no issue either.
    write_file(user_root() / "not-a-skill/SKILL.md/readme", "a folder named SKILL.md\n");
    // A skill folder is taken when its parent is listed, before the walk goes deeper.
    EXPECT_EQ(skills(discover("rig")), (std::vector<std::string>{"user:outer", "user:five-below"}));
    // Unlike the entry limit, the depth limit and the skipped folders leave no trace in the
    // issues.
    EXPECT_TRUE(discover("rig")["issues"].empty());
  }
}

TEST_F(DiscoveryTest, StandaloneFilesAndSharedFolders) {
  const fs::path kimi_root = home() / ".kimi-code/skills";
  write_file(kimi_root / "notes.md", manifest("description: Standalone notes.\n"));
  // Shares its base name with notes.md, and the folder wins: the file is left out, although the
  // folder's manifest carries another name.
  write_skill(kimi_root / "notes", named("notes-folder"));
  write_file(kimi_root / "deeper/inner.md", manifest("description: Not directly in the root.\n"));
  write_file(kimi_root / "upper.MD", manifest("description: The extension is exact.\n"));
  write_file(kimi_root / "alone.md", "No front matter: named after the file.\n");
  const Json listing = discover("kimi");
  EXPECT_EQ(skills(listing),
            (std::vector<std::string>{"agent-user:alone", "agent-user:notes-folder"}));
  EXPECT_EQ(listing["skills"][0]["description"], "No front matter: named after the file.");

  // One folder reached from the user root and from ".agents/skills" is listed under the first.
  write_skill(user_root() / "shared", named("shared"));
  fs::create_directories(home() / ".agents");
  // The codex scan meets this folder twice, first as the user root and then through the link. It
  // has to recognise the resolved folder, since the two paths differ as text.
  fs::create_symlink(user_root(), home() / ".agents/skills");
  EXPECT_EQ(skills(discover("codex")), std::vector<std::string>{"user:shared"});
}

// A root that is simply absent gives no issue, as the .agents folder in the kimi case shows. One
// that is present but is not a folder gives an issue and still counts as not existing.
TEST_F(DiscoveryTest, RootsThatCannotBeScannedGiveIssues) {
  fs::remove_all(user_root());
  write_file(user_root(), "a file where the user's skills should be\n");
  const Json listing = discover("rig");
  EXPECT_EQ(to_compact_json(listing["issues"]),
            "[{\"path\":" + to_compact_json(user_root().string()) +
                ",\"error\":\"Not a directory (os error 20)\"}]");
  EXPECT_EQ(listing["locations"][1]["exists"], false);
}

// Folders are created from the lowest rank to the highest and earlier ones stay in place, so each
// check proves that the new folder outranks those before it. Changing the order of the steps would
// lose that proof. The results are compared as written, with ".." left unresolved.
TEST(ShippedSkills, FolderIsLookedUpInOrder) {
  TempDir temp;
  const fs::path exe = temp / "app/bin";
  fs::create_directories(exe);
  EXPECT_EQ(shipped_skills_dir(std::nullopt, exe), exe / "skills"); // whether it exists or not
  EXPECT_EQ(shipped_skills_dir(std::nullopt, std::nullopt), fs::path("./skills"));
  fs::create_directories(exe / "../lib/vantory/skills");
  EXPECT_EQ(shipped_skills_dir(std::nullopt, exe), exe / "../lib/vantory/skills");
  fs::create_directories(exe / "resources/skills");
  EXPECT_EQ(shipped_skills_dir(std::nullopt, exe), exe / "resources/skills");
  fs::create_directories(exe / "skills");
  EXPECT_EQ(shipped_skills_dir(std::nullopt, exe), exe / "skills");
  fs::create_directories(exe / "../skills");
  EXPECT_EQ(shipped_skills_dir(std::nullopt, exe), exe / "../skills");
  fs::create_directories(exe / "../Resources/skills");
  EXPECT_EQ(shipped_skills_dir(std::nullopt, exe), exe / "../Resources/skills");
  // The desktop shell's resource folder comes first, when it holds a skills folder.
  EXPECT_EQ(shipped_skills_dir(temp / "shell", exe), exe / "../Resources/skills");
  // The shell folder was passed in the check before this too, but lost because it had no skills
  // folder yet.
  fs::create_directories(temp / "shell/skills");
  EXPECT_EQ(shipped_skills_dir(temp / "shell", exe), temp / "shell/skills");
}

TEST(ShippedSkills, BuildPlacesTheFolderBesideTheExecutable) {
  const fs::path executable = VANTORY_EXECUTABLE;
  EXPECT_TRUE(fs::is_directory(executable.parent_path() / "skills"));

  // Without a desktop shell, this test program finds that folder from its own place.
  TempDir data;
  ScopedEnv home("VANTORY_HOME", data.path().string());
  const Json listing = list_discovered_skills("rig", std::nullopt, SkillListForm::WithDiagnostics);
  // Linux offers the running program as this link; its target gives the folder of the test
  // program, from which the lookup starts.
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(fs::canonical(listing["locations"][0]["path"].get<std::string>()),
            fs::canonical(executable.parent_path() / "skills"));
  // The check above compares resolved folders; this one pins which candidate was used, the
  // "../skills" one. It therefore relies on the test program lying one level below the
  // executable's folder.
  EXPECT_EQ(listing["locations"][0]["path"], (self / "../skills").string());
}

} // namespace
} // namespace vantory
