/*
 * Checks how a skill manifest on disk becomes either a JSON skill object or an issue that carries
 * a message. The tests write files under the fixture's roots, run the parser on a manifest and
 * compare the outcome: front matter rules and fallbacks, the policy file, identifiers, links, and
 * the limits on the text itself. A helper gives each parse its own result and its own set of seen
 * manifests, so cases do not affect one another. The test for repeated manifests calls the parser
 * directly, because there the set has to last over two calls.
 */
#include "skills/skill_manifest.h"
#include "skills/skills_fixture.h"
#include "support/error.h"
#include "support/sha256.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::keys_of;
using testing::SkillsTest;
using testing::write_file;

// One parse: the skill's JSON object, or the issue's message.
struct Parsed {
  std::optional<Json> skill;
  std::string error;
};

// The same text can be judged differently under each root. A manifest under user must give its own
// name and description, one under claude may leave them out and gets fallbacks, and one under
// shipped takes its folder name as identifier.
class ManifestTest : public SkillsTest {
protected:
  // The base class is complete before these initialisers run, so they may call user_root(), home()
  // and shipped_root(). The label, agent and source given here come back as sourceLabel, agent and
  // source in the skill object, with an absent agent turning into null.
  SkillRoot user{user_root(), "Vantory 用户", std::nullopt, "user", false};
  SkillRoot claude{home() / ".claude/skills", "Claude · .claude", "claude", "agent-user", false};
  SkillRoot shipped{shipped_root(), "应用内置", std::nullopt, "builtin", false};

  // Runs the parser with a fresh discovery and a fresh seen set, so the same manifest can be
  // parsed again in one test without being dropped as a repeat.
  static Parsed parse(const SkillRoot& root, const fs::path& manifest,
                      ManifestLayout layout = ManifestLayout::InFolder) {
    SkillDiscovery discovery;
    std::set<fs::path> seen;
    parse_skill_manifest(root, manifest, layout, seen, discovery);
    // One manifest must give one skill or one issue, not both and not neither. This is an EXPECT
    // because the ASSERT macros leave the function with a plain return, which does not compile
    // where a value is returned.
    EXPECT_EQ(discovery.skills.size() + discovery.issues.size(), 1u);
    Parsed parsed;
    if (!discovery.skills.empty())
      parsed.skill = discovery.skills.front().json;
    if (!discovery.issues.empty()) {
      // A path may hold bytes that are not UTF-8, as with the folder "bad\xFFname" below, so the
      // expected value goes through the same clean-up before the comparison.
      EXPECT_EQ(discovery.issues[0]["path"], sanitize_utf8(manifest.string())); // as passed
      parsed.error = discovery.issues[0]["error"].get<std::string>();
    }
    return parsed;
  }
};

// Both texts sit exactly on their limit: 128 and 4096 characters are accepted, and the rows that
// append one more letter expect an error.
const std::string kName128(128, 'n');
const std::string kDescription4096(4096, 'd');

TEST_F(ManifestTest, FrontMatterKeysLimitsAndMessages) {
  enum Root { User, Claude };
  // The label is also the folder name, which the claude rows expect back as fallback for a missing
  // name or description. Two labels occur twice, once for each root, so their folders do not
  // collide.
  struct Case {
    std::string label;
    Root root;
    std::string text;
    // Either the issue's message, or the skill's skillName, name, description, allowAutomatic.
    std::string error;
    std::string skill_name = {};
    std::string name = {};
    std::string description = {};
    bool allow_automatic = true;
  };
  // Each character takes three bytes in UTF-8, so this is 300 characters but 900 bytes, which
  // tells a limit in characters from one in bytes.
  const std::string chinese_300 = [] {
    std::string text;
    for (int i = 0; i < 300; ++i)
      text += "字";
    return text;
  }();
  // A description taken from the body is cut to 240 characters. That is 240 * 3 = 720 bytes here,
  // so the cut falls between two characters.
  const std::string chinese_240 = chinese_300.substr(0, 240 * 3);
  // The rows come in pairs or groups around one rule. Without front matter, the user root reports
  // a missing name, while the claude root takes the folder name and the first body line that is
  // not blank, keeping its spaces but not its carriage return. Repeated byte order marks and
  // trailing blanks after the closing marker are accepted, but a space before the opening marker
  // makes the whole text body. A type that is not text, such as 5, is ignored, while Prompt and
  // native are refused by name.
  const std::vector<Case> cases = {
      // Front matter.
      {"no-front-matter", User, "# Title\n\nBody\n", "技能缺少 name"},
      {"no-front-matter", Claude, "\n\t\n   First line  \r\nSecond\n", "", "no-front-matter",
       "no-front-matter", "   First line  "},
      {"bom-crlf", User,
       "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: bom\r\ndescription: With CRLF\r\n--- \r\nBody\r\n", "",
       "bom", "bom", "With CRLF"},
      {"unclosed", User, "---\nname: x\ndescription: y\n", "YAML frontmatter 未闭合"},
      {"only-marker", User, "---", "YAML frontmatter 未闭合"},
      {"dots-close", User, "---\nname: dots\ndescription: closed by dots\n...\t\nBody", "", "dots",
       "dots", "closed by dots"},
      {"marker-after-blank", User, " ---\nname: x\ndescription: y\n---\n", "技能缺少 name"},
      {"bad-yaml", User, SkillsTest::manifest("name: [\n"), "技能 YAML 格式无效"},
      {"list-front-matter", User, SkillsTest::manifest("- name\n"), "技能缺少 name"},
      {"list-front-matter", Claude, SkillsTest::manifest("- name\n"), "", "list-front-matter",
       "list-front-matter", "Body."},
      // Name.
      {"name-128", User, SkillsTest::named(kName128), "", kName128, kName128,
       "About " + kName128 + "."},
      {"name-129", User, SkillsTest::named(kName128 + "n"), "技能 name 无效"},
      {"name-slash", User, SkillsTest::named("a/b"), "技能 name 无效"},
      {"name-quote", User, SkillsTest::named("'say \"hi\"'"), "技能 name 无效"},
      {"name-tab", User, SkillsTest::named("\"a\\tb\""), "技能 name 无效"},
      {"name-c1-control", User, SkillsTest::named("\"a\\u0085b\""), "技能 name 无效"},
      {"name-markup", User, SkillsTest::named("\"<b>\""), "技能 name 无效"},
      {"name-blanks-kept", User, SkillsTest::manifest("name: '  spaced: name  '\ndescription: d\n"),
       "", "  spaced: name  ", "  spaced: name  ", "d"},
      {"name-blank", User, SkillsTest::manifest("name: '   '\ndescription: d\n"), "技能缺少 name"},
      {"name-number", User, SkillsTest::manifest("name: 123\ndescription: d\n"), "技能缺少 name"},
      // Description.
      {"description-4096", User,
       SkillsTest::manifest("name: d\ndescription: " + kDescription4096 + "\n"), "", "d", "d",
       kDescription4096},
      {"description-4097", User,
       SkillsTest::manifest("name: d\ndescription: " + kDescription4096 + "d\n"),
       "技能 description 过长"},
      {"description-missing", User, SkillsTest::manifest("name: x\n"), "技能缺少 description"},
      {"description-from-body", Claude,
       SkillsTest::manifest("name: x\n", "\n \n" + chinese_300 + "\n"), "", "x", "x", chinese_240},
      {"description-from-folder", Claude, SkillsTest::manifest("name: x\n", " \n"), "", "x", "x",
       "description-from-folder"},
      {"display-description-no-escape", User,
       SkillsTest::manifest("name: d\ndescription: " + kDescription4096 +
                            "d\nmetadata:\n  display-description: short\n"),
       "技能 description 过长"},
      // Type.
      {"type-capital", User, SkillsTest::named("t", "type: Prompt\n"),
       "此技能类型 Prompt 需要原生 Agent 执行，暂不作为文本指导加载"},
      {"type-native", User, SkillsTest::named("t", "type: native\n"),
       "此技能类型 native 需要原生 Agent 执行，暂不作为文本指导加载"},
      {"type-number", User, SkillsTest::named("t", "type: 5\n"), "", "t", "t", "About t."},
      {"type-inline", User, SkillsTest::named("t", "type: inline\n"), "", "t", "t", "About t."},
      // Model invocation: only the plain boolean true closes the skill.
      {"disable-quoted", User, SkillsTest::named("q", "disable-model-invocation: \"true\"\n"), "",
       "q", "q", "About q.", true},
      {"disable-yes", User, SkillsTest::named("q", "disable-model-invocation: yes\n"), "", "q", "q",
       "About q.", true},
      {"disable-false", User, SkillsTest::named("q", "disable-model-invocation: false\n"), "", "q",
       "q", "About q.", true},
      {"disable-camel", User, SkillsTest::named("q", "disableModelInvocation: true\n"), "", "q",
       "q", "About q.", false},
      {"disable-snake", User, SkillsTest::named("q", "disable_model_invocation: TRUE\n"), "", "q",
       "q", "About q.", false},
      // Display texts.
      {"display-name", User, SkillsTest::named("m", "metadata:\n  displayName: Shown\n"), "", "m",
       "Shown", "About m."},
      {"display-name-blank-first", User,
       SkillsTest::named("m", "metadata:\n  display-name: '  '\n  displayName: Shown\n"), "", "m",
       "m", "About m."},
      {"display-name-number-first", User,
       SkillsTest::named("m", "metadata:\n  display-name: 5\n  displayName: Shown\n"), "", "m",
       "Shown", "About m."},
      {"display-description", User,
       SkillsTest::named("m", "metadata:\n  display-description: Shown description\n"), "", "m",
       "m", "Shown description"},
      {"metadata-list", User, SkillsTest::named("m", "metadata:\n  - displayName\n"), "", "m", "m",
       "About m."},
  };
  for (const Case& test : cases) {
    // The root belongs in the trace because a label alone does not identify a row.
    SCOPED_TRACE(test.label + (test.root == User ? " (user)" : " (claude)"));
    const SkillRoot& root = test.root == User ? user : claude;
    write_skill(root.path / test.label, test.text);
    const Parsed parsed = parse(root, root.path / test.label / "SKILL.md");
    // This comparison also catches the wrong kind of outcome, so the early continue below hides
    // nothing: a skill refused by mistake already fails here on its message.
    EXPECT_EQ(parsed.error, test.error);
    if (!parsed.skill)
      continue;
    EXPECT_EQ((*parsed.skill)["skillName"], test.skill_name);
    // The name shown can differ from skillName. A display-name of blanks is text, so it is chosen
    // before displayName and, being blank, leaves the name at "m". A display-name of 5 is not
    // text, so the search goes on and finds "Shown".
    EXPECT_EQ((*parsed.skill)["name"], test.name);
    // A display-description replaces the description only after that has passed its own check:
    // 4097 letters stay an error even when a short display text is given.
    EXPECT_EQ((*parsed.skill)["description"], test.description);
    // The value TRUE counts as the boolean, but yes and a quoted "true" are plain text and leave
    // automatic use on. The key is accepted in its camel and snake spellings too.
    EXPECT_EQ((*parsed.skill)["allowAutomatic"], test.allow_automatic);
  }
}

TEST_F(ManifestTest, PolicyFileClosesAutomaticUseOnlyWithTheBooleanFalse) {
  struct Case {
    std::string label;
    std::string policy;
    std::string error;
    bool allow_automatic = true;
  };
  // A policy that can be read but says nothing usable, such as an empty file or a policy that is
  // not a mapping, leaves automatic use on. One that cannot be parsed or is not UTF-8 costs the
  // whole skill, which then becomes an issue.
  const std::vector<Case> cases = {
      {"boolean-false", "policy:\n  allow_implicit_invocation: false\n", "", false},
      {"capital-false", "policy:\n  allow_implicit_invocation: FALSE\n", "", false},
      {"text-false", "policy:\n  allow_implicit_invocation: \"false\"\n", "", true},
      {"yaml-1-1-no", "policy:\n  allow_implicit_invocation: no\n", "", true},
      {"boolean-true", "policy:\n  allow_implicit_invocation: true\n", "", true},
      {"policy-not-mapping", "policy: false\n", "", true},
      {"empty", "", "", true},
      {"bad-yaml", "policy: [\n", "openai.yaml 格式无效"},
      {"not-utf8", "policy: \xFF\n", "无法读取技能文本"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const fs::path folder = user_root() / test.label;
    // The manifest itself is valid and does not restrict automatic use, so what each row sees
    // comes from the policy file alone.
    write_skill(folder, named("p"));
    write_file(folder / "agents/openai.yaml", test.policy);
    const Parsed parsed = parse(user, folder / "SKILL.md");
    EXPECT_EQ(parsed.error, test.error);
    if (parsed.skill) {
      EXPECT_EQ((*parsed.skill)["allowAutomatic"], test.allow_automatic);
    }
  }

  // A folder of that name is no policy file.
  write_skill(user_root() / "policy-folder", named("p"));
  // The directory takes the place where the policy file would be, and the skill must load as if
  // there were none.
  fs::create_directories(user_root() / "policy-folder/agents/openai.yaml");
  EXPECT_EQ(parse(user, user_root() / "policy-folder/SKILL.md").skill.value()["allowAutomatic"],
            true);

  // A standalone skill takes the policy file of its root.
  const SkillRoot kimi{temp / "kimi", "Kimi · kimi", "kimi", "agent-user", true};
  // The front matter has no name, so the skill takes it from the file: notes.md gives "notes",
  // checked at the end.
  write_file(kimi.path / "notes.md", manifest("description: d\n"));
  // The manifest lies directly in the root, so the agents folder beside it is the root's own.
  write_file(kimi.path / "agents/openai.yaml", "policy:\n  allow_implicit_invocation: false\n");
  Parsed standalone = parse(kimi, kimi.path / "notes.md", ManifestLayout::Standalone);
  EXPECT_EQ(standalone.skill.value()["allowAutomatic"], false);
  EXPECT_EQ(standalone.skill.value()["skillName"], "notes");
}

TEST_F(ManifestTest, SkillObjectMembersAndIdentifiers) {
  // Folder and front matter name differ on purpose: the identifier "cut-review" can then only come
  // from the folder, and skillName "review" only from the text.
  write_skill(shipped_root() / "cut-review", named("review"));
  const Parsed builtin = parse(shipped, shipped_root() / "cut-review" / "SKILL.md");
  ASSERT_TRUE(builtin.skill);
  // The expected list is not alphabetical, so this fixes the order of the members as well as their
  // names.
  EXPECT_EQ(keys_of(*builtin.skill),
            (std::vector<std::string>{"id", "name", "skillName", "description", "version", "source",
                                      "sourceLabel", "agent", "allowAutomatic", "directory",
                                      "manifest"}));
  const fs::path canonical_folder = fs::canonical(shipped_root() / "cut-review");
  // The canonical paths are spliced into the JSON text without escaping, so the temporary folder's
  // path must not contain a quote or a backslash.
  EXPECT_EQ(*builtin.skill,
            Json::parse(R"({"id": "cut-review", "name": "review", "skillName": "review",
                            "description": "About review.", "version": 1, "source": "builtin",
                            "sourceLabel": "应用内置", "agent": null, "allowAutomatic": true,
                            "directory": ")" +
                        canonical_folder.string() + R"(", "manifest": ")" +
                        (canonical_folder / "SKILL.md").string() + R"("})"));
  // JSON numbers compare by value, so 1.0 would pass the comparison above; the type needs its own
  // check.
  EXPECT_TRUE((*builtin.skill)["version"].is_number_integer());

  // Elsewhere the identifier is source, agent kind, name and a hash of the canonical manifest.
  auto id_for = [](const std::string& prefix, const fs::path& manifest) {
    // The first 12 hex digits stand for 6 bytes of the digest. fs::canonical throws if the path
    // does not exist, so the manifest must be in place when this is called.
    return prefix + hex_lower(sha256_digest(fs::canonical(manifest).string())).substr(0, 12);
  };
  // Without options, fs::copy takes the files directly in the folder but not its subfolders, which
  // is enough for a lone SKILL.md.
  fs::copy(shipped_root() / "cut-review", user_root() / "cut-review");
  const Parsed copied = parse(user, user_root() / "cut-review" / "SKILL.md");
  // This has to be worked out before the rename below, while the old path can still be resolved. A
  // root without an agent has "vantory" in the agent's place.
  const std::string user_id = id_for("user:vantory:review:", user_root() / "cut-review/SKILL.md");
  EXPECT_EQ(copied.skill.value()["id"], user_id);
  EXPECT_EQ(copied.skill.value()["agent"], nullptr);

  // The content stays the same and only the path changes, so a new identifier shows that the hash
  // covers the path.
  fs::rename(user_root() / "cut-review", user_root() / "renamed");
  const Parsed moved = parse(user, user_root() / "renamed" / "SKILL.md");
  EXPECT_NE(moved.skill.value()["id"], user_id);
  EXPECT_EQ(moved.skill.value()["id"],
            id_for("user:vantory:review:", user_root() / "renamed/SKILL.md"));

  write_skill(claude.path / "helper", named("helper"));
  const Parsed agent = parse(claude, claude.path / "helper" / "SKILL.md");
  EXPECT_EQ(agent.skill.value()["id"],
            id_for("agent-user:claude:helper:", claude.path / "helper/SKILL.md"));
  EXPECT_EQ(agent.skill.value()["agent"], "claude");
  EXPECT_EQ(agent.skill.value()["sourceLabel"], "Claude · .claude");
}

TEST_F(ManifestTest, LinksAndFolderNames) {
  // A SKILL.md that links to a file elsewhere is refused.
  write_file(temp / "elsewhere/SKILL.md", named("outside"));
  // Here the folder is real and only the file in it is a link, unlike the linked folder further
  // down, which is accepted.
  fs::create_directories(user_root() / "linked");
  fs::create_symlink(temp / "elsewhere/SKILL.md", user_root() / "linked/SKILL.md");
  EXPECT_EQ(parse(user, user_root() / "linked/SKILL.md").error, "SKILL.md 指向技能目录之外");

  // A broken link gives the system's error.
  fs::create_directories(user_root() / "broken");
  fs::create_symlink(temp / "missing", user_root() / "broken/SKILL.md");
  EXPECT_EQ(parse(user, user_root() / "broken/SKILL.md").error,
            "No such file or directory (os error 2)");

  // A policy file that leads out of the folder is refused.
  write_skill(user_root() / "policy-link", named("p"));
  // The content would be harmless as a policy, so the refusal can only come from where the link
  // leads.
  write_file(temp / "elsewhere/openai.yaml", "policy: {}\n");
  fs::create_directories(user_root() / "policy-link/agents");
  fs::create_symlink(temp / "elsewhere/openai.yaml",
                     user_root() / "policy-link/agents/openai.yaml");
  EXPECT_EQ(parse(user, user_root() / "policy-link/SKILL.md").error, "技能 policy 指向目录之外");

  // A skill folder that is itself a link is taken, under its canonical paths.
  fs::create_symlink(temp / "elsewhere", user_root() / "folder-link");
  // The link is resolved for the folder as well as the file, so SKILL.md still lies inside its
  // folder and no issue arises.
  const Parsed through_link = parse(user, user_root() / "folder-link/SKILL.md");
  EXPECT_EQ(through_link.skill.value()["directory"], fs::canonical(temp / "elsewhere").string());

  // The folder name must be valid Unicode, even when the front matter names the skill.
  write_skill(user_root() / "bad\xFFname", named("fine"));
  // The hex escape ends at "n", which is not a hex digit, so the name holds the single byte FF,
  // which cannot occur in UTF-8. The file system must accept such names for this to run.
  EXPECT_EQ(parse(user, user_root() / "bad\xFFname/SKILL.md").error, "技能名称无效");

  // A bare file name has no parent path from which a skill folder could be taken.
  EXPECT_EQ(parse(user, "SKILL.md").error, "缺少技能目录");
}

TEST_F(ManifestTest, SeenManifestsAreDroppedSilently) {
  write_skill(user_root() / "once", named("once"));
  // Both paths resolve to the same SKILL.md although they differ as text, so the repeat is only
  // noticed if the canonical path is compared.
  fs::create_symlink(user_root() / "once", temp / "alias");
  SkillDiscovery discovery;
  std::set<fs::path> seen;
  parse_skill_manifest(user, user_root() / "once/SKILL.md", ManifestLayout::InFolder, seen,
                       discovery);
  // The second call runs under another root and must add neither a skill nor an issue.
  parse_skill_manifest(claude, temp / "alias/SKILL.md", ManifestLayout::InFolder, seen, discovery);
  ASSERT_EQ(discovery.skills.size(), 1u);
  EXPECT_EQ(discovery.skills[0].json["source"], "user"); // the first root keeps it
  EXPECT_TRUE(discovery.issues.empty());
}

TEST_F(ManifestTest, SkillTextIsBoundedRegularUtf8) {
  const std::string too_large = "技能文件不是文本文件或超过 512 KiB";
  // The limit is inclusive: a file of exactly this size is read in full, and one more byte is
  // refused.
  write_file(temp / "limit.md", std::string(kMaxSkillTextBytes, 'a'));
  EXPECT_EQ(read_skill_text(temp / "limit.md").size(), kMaxSkillTextBytes);
  write_file(temp / "over.md", std::string(kMaxSkillTextBytes + 1, 'a'));
  EXPECT_EQ(error_of([&] { read_skill_text(temp / "over.md"); }), too_large);
  write_file(temp / "600k.md", std::string(600 * 1024, 'a'));
  EXPECT_EQ(error_of([&] { read_skill_text(temp / "600k.md"); }), too_large);
  // A directory is refused with the same message as a file that is too large.
  EXPECT_EQ(error_of([&] { read_skill_text(temp.path()); }), too_large);
  // A FIFO is refused by its type instead of blocking on a writer that never comes.
  ASSERT_EQ(::mkfifo((temp / "fifo.md").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { read_skill_text(temp / "fifo.md"); }), too_large);

  // E9 opens a three-byte sequence in UTF-8, but the text ends there, so the file is not valid
  // even though it is short and regular.
  write_file(temp / "latin1.md", "caf\xE9");
  EXPECT_EQ(error_of([&] { read_skill_text(temp / "latin1.md"); }), "无法读取技能文本");
  EXPECT_EQ(error_of([&] { read_skill_text(temp / "absent.md"); }),
            "No such file or directory (os error 2)");
  write_file(temp / "text.md", "中文\n");
  EXPECT_EQ(read_skill_text(temp / "text.md"), "中文\n");

  // A manifest over the limit is an issue of its own.
  write_skill(user_root() / "huge", named("huge", "x: " + std::string(600 * 1024, 'x') + "\n"));
  // The parser passes on the reader's message unchanged, and the file is refused for its size
  // before its long front matter value matters.
  EXPECT_EQ(parse(user, user_root() / "huge/SKILL.md").error, too_large);
}

} // namespace
} // namespace vantory
