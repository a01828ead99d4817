// The skills shipped beside the executable: the real program lists them as built-in skills with
// no scan issue, and every tool and argument they name in code spans exists in its tool catalog.
//
// The skills follow one convention for what they name: a code span that is a bare name, like
// `get_project`, names a tool; one written `tool(argument, argument.member)` names a tool and
// arguments of it, a member path reaching into the argument's schema. Other code spans (JSON
// examples, quoted values) are literal text and are not checked.
#include "common/test_support.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

fs::path shipped_folder() {
  return fs::path(VANTORY_EXECUTABLE).parent_path() / "skills";
}

const fs::path kSourceFolder = fs::path(VANTORY_SOURCE_DIR) / "src/skills/shipped";

// The tool records of `vantory tools`, by name.
std::map<std::string, Json> tool_catalog() {
  RunResult result = run_vantory({"tools"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::map<std::string, Json> tools;
  for (const Json& tool : Json::parse(result.out))
    tools.emplace(tool.at("name").get<std::string>(), tool);
  return tools;
}

bool is_name_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool is_name(const std::string& text) {
  return !text.empty() && std::islower(static_cast<unsigned char>(text[0])) &&
         std::all_of(text.begin(), text.end(), is_name_character);
}

// The schemas a member path may continue in: `schema` itself, the items of an array and the
// branches of an anyOf or oneOf.
void collect_objects(const Json& schema, std::vector<const Json*>& into) {
  if (!schema.is_object())
    return;
  into.push_back(&schema);
  if (schema.contains("items"))
    collect_objects(schema["items"], into);
  for (const char* branches : {"anyOf", "oneOf"})
    if (schema.contains(branches))
      for (const Json& branch : schema[branches])
        collect_objects(branch, into);
}

// The schema of member `name` of `schema`, or null when no branch of it has one. A map of
// records (an object whose additionalProperties is a schema) takes any key.
const Json* member_schema(const Json& schema, const std::string& name) {
  std::vector<const Json*> candidates;
  collect_objects(schema, candidates);
  for (const Json* candidate : candidates) {
    if (candidate->contains("properties") && (*candidate)["properties"].contains(name))
      return &(*candidate)["properties"][name];
  }
  return nullptr;
}

// What is wrong with the tool names and arguments that `text` names, one line per fault.
std::vector<std::string> naming_faults(const std::string& text,
                                       const std::map<std::string, Json>& tools,
                                       std::set<std::string>& named_tools) {
  std::vector<std::string> faults;
  std::size_t pos = 0;
  while ((pos = text.find('`', pos)) != std::string::npos) {
    std::size_t end = text.find('`', pos + 1);
    if (end == std::string::npos) {
      faults.push_back("an unclosed code span");
      break;
    }
    std::string span = text.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    std::replace(span.begin(), span.end(), '\n', ' ');
    std::size_t open = span.find('(');
    const std::string name = span.substr(0, open);
    if (!is_name(name) || (open != std::string::npos && span.back() != ')'))
      continue;
    auto tool = tools.find(name);
    if (tool == tools.end()) {
      faults.push_back("no tool " + name);
      continue;
    }
    named_tools.insert(name);
    if (open == std::string::npos)
      continue;
    std::string arguments = span.substr(open + 1, span.size() - open - 2);
    std::size_t start = 0;
    while (start <= arguments.size()) {
      std::size_t comma = arguments.find(',', start);
      std::string argument =
          arguments.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      argument.erase(0, argument.find_first_not_of(' '));
      argument.erase(argument.find_last_not_of(' ') + 1);
      const Json* schema = &tool->second.at("inputSchema");
      std::size_t member_start = 0;
      while (schema) {
        std::size_t dot = argument.find('.', member_start);
        std::string member = argument.substr(
            member_start, dot == std::string::npos ? std::string::npos : dot - member_start);
        schema = member_schema(*schema, member);
        if (dot == std::string::npos)
          break;
        member_start = dot + 1;
      }
      if (!schema)
        faults.push_back(name + " has no argument " + argument);
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
  }
  return faults;
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kShippedSkills = {"captions-highlights", "covers", "cut-talk",
                                                 "motion-graphics"};

TEST(ShippedSkills, TheExecutableShipsTheSkillsOfTheSources) {
  ASSERT_EQ(folder_names(kSourceFolder), kShippedSkills);
  ASSERT_EQ(folder_names(shipped_folder()), kShippedSkills);
  for (const std::string& skill : kShippedSkills) {
    SCOPED_TRACE(skill);
    EXPECT_EQ(read_file(shipped_folder() / skill / "SKILL.md"),
              read_file(kSourceFolder / skill / "SKILL.md"));
  }
}

TEST(ShippedSkills, ListSkillsListsThemAsBuiltInWithoutScanIssues) {
  TempDir home;
  RunResult result = run_vantory({"tool", "list_skills", R"({"diagnostics": true})"},
                                 {{"VANTORY_HOME", (home / "data").string()},
                                  {"HOME", (home / "home").string()},
                                  {"VANTORY_AGENT_KIND", std::nullopt}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const Json listing = Json::parse(result.out);
  EXPECT_EQ(listing.at("issues"), Json::array());
  std::vector<std::string> ids;
  for (const Json& skill : listing.at("skills")) {
    SCOPED_TRACE(skill.dump());
    EXPECT_EQ(skill.at("source"), "builtin");
    EXPECT_EQ(skill.at("sourceLabel"), "应用内置");
    EXPECT_TRUE(skill.at("allowAutomatic").get<bool>());
    EXPECT_EQ(skill.at("directory").get<std::string>(),
              fs::canonical(shipped_folder() / skill.at("id").get<std::string>()).string());
    // The display texts of the metadata are shown; the manifest name stays the folder's.
    EXPECT_EQ(skill.at("skillName"), skill.at("id"));
    EXPECT_NE(skill.at("name"), skill.at("skillName"));
    ids.push_back(skill.at("id").get<std::string>());
  }
  EXPECT_EQ(ids, kShippedSkills);

  RunResult read = run_vantory({"tool", "read_skill", R"({"id": "covers"})"},
                               {{"VANTORY_HOME", (home / "data").string()},
                                {"HOME", (home / "home").string()},
                                {"VANTORY_AGENT_KIND", std::nullopt}});
  ASSERT_EQ(read.exit_status, 0) << read.err;
  EXPECT_EQ(Json::parse(read.out).at("content"),
            read_file(shipped_folder() / "covers" / "SKILL.md"));
}

TEST(ShippedSkills, EverySkillNamesOnlyToolsAndArgumentsOfTheCatalog) {
  const std::map<std::string, Json> tools = tool_catalog();
  ASSERT_GT(tools.size(), 60u);
  // The tools each skill is about, which it must name at the least.
  const std::map<std::string, std::vector<std::string>> subjects = {
      {"cut-talk",
       {"get_transcript", "suggest_silence_cuts", "check_story_plan", "apply_story_plan", "undo"}},
      {"captions-highlights", {"ingest_transcript", "transcribe_asset", "generate_captions"}},
      {"motion-graphics",
       {"list_animation_templates", "get_animation_template", "save_graphic", "patch_graphic",
        "get_animation_scene_schema", "create_animation_scene", "patch_animation_scene"}},
      {"covers",
       {"list_cover_templates", "set_cover", "set_cover_group", "capture_cover_frame",
        "export_cover", "export_cover_group"}},
  };
  for (const std::string& skill : kShippedSkills) {
    SCOPED_TRACE(skill);
    std::set<std::string> named;
    const std::vector<std::string> faults =
        naming_faults(read_file(shipped_folder() / skill / "SKILL.md"), tools, named);
    EXPECT_EQ(faults, std::vector<std::string>());
    for (const std::string& tool : subjects.at(skill))
      EXPECT_TRUE(named.count(tool)) << "does not name " << tool;
  }
}

// Silence suggestions are refused once captions, titles or pictures are in the project, so a
// skill that let an agent add them first would export the talk with its pauses.
TEST(ShippedSkills, TalksAreCutAtTheirPausesBeforeAnythingIsAddedToThem) {
  const std::string cut_talk = read_file(kSourceFolder / "cut-talk" / "SKILL.md");
  const std::size_t rule = cut_talk.find("Cut the pauses before anything else is added.");
  ASSERT_NE(rule, std::string::npos);
  const std::size_t paragraph_end = cut_talk.find("\n\n", rule);
  const std::string paragraph = cut_talk.substr(rule, paragraph_end - rule);
  for (const char* added : {"captions", "title", "picture", "music", "cut the pauses first"}) {
    SCOPED_TRACE(added);
    EXPECT_NE(paragraph.find(added), std::string::npos) << paragraph;
  }
  const std::string captions = read_file(kSourceFolder / "captions-highlights" / "SKILL.md");
  EXPECT_NE(captions.find("cut first and caption afterwards (the pauses too"), std::string::npos);
}

TEST(ShippedSkills, TheCheckFindsUnknownToolsAndArguments) {
  const std::map<std::string, Json> tools = tool_catalog();
  std::set<std::string> named;
  const std::string text = "Call `get_project(projectId)`, then `make_magic`, `undo(revision)`,\n"
                           "`set_cover(cover.title, cover.subtitleStyle.frame.align,\ncover.nope)` "
                           "and `set_cover(cover.background.kind)`; `{\"a\": 1}` is a value.";
  EXPECT_EQ(naming_faults(text, tools, named),
            (std::vector<std::string>{"no tool make_magic", "undo has no argument revision",
                                      "set_cover has no argument cover.nope"}));
  EXPECT_EQ(named, (std::set<std::string>{"get_project", "set_cover", "undo"}));
}

} // namespace
} // namespace vantory::testing
