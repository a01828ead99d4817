/*
 * Checks the tool catalog and the registry behind it, from the printed text of the `tools` command
 * down to the small helpers that build schemas. The catalog tests take a fresh array from
 * build_tool_catalog() and walk it, so no test depends on another having run. Most comparisons go
 * through to_compact_json, which keeps keys in insertion order, so a reordered schema fails just
 * as a changed one does. Totals such as 64 tools are written out as plain numbers, so adding a
 * tool or changing a hint means updating them here as well as in the golden file. The registry
 * tests build small registries from hand-made records first and then look at the program's own.
 */
#include "common/test_support.h"
#include "support/json.h"
#include "tools/tool_catalog.h"
#include "tools/tool_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>

namespace vantory {
namespace {

using testing::read_file;
using testing::run_vantory;
using testing::TempDir;

// Searches in order and returns a reference into the catalog passed in, so that catalog must
// outlive the result. A name that is not there marks the test as failed but lets it run on with a
// null value.
const Json& tool_named(const Json& catalog, const std::string& name) {
  for (const auto& tool : catalog) {
    if (tool["name"] == name)
      return tool;
  }
  ADD_FAILURE() << "no tool " << name;
  // Static because a reference to it leaves the function; an ordinary local would be gone by the
  // time the caller used it.
  static const Json none;
  return none;
}

// Returns the keys in the object's own order. Comparing the result with a written-out vector
// therefore checks three things at once: no key is missing, none is extra, and the order is as
// given.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items())
    keys.push_back(key);
  return keys;
}

// The golden file was written from the tool descriptions themselves, not from this program's
// output; a difference means one of the two has a transcription fault.
TEST(ToolCatalog, CommandLinePrintsTheGoldenCatalog) {
  const std::string golden =
      read_file(std::string(VANTORY_FIXTURES) + "/tools/catalog.golden.json");
  // The second word list shows that words after `tools` change neither the exit status nor the
  // output.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"tools"}, std::vector<std::string>{"tools", "ignored", "{}"}}) {
    SCOPED_TRACE(words.size());
    TempDir dir;
    // Each run gets a home inside its own temporary folder, which does not exist yet. The check
    // for the projects folder below can then succeed only if this run created it.
    auto result = run_vantory(words, {{"VANTORY_HOME", (dir / "home").string()}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // Comparing inside EXPECT_TRUE keeps a failure to one short message; EXPECT_EQ would print
    // both catalogs in full. The program ends its output with one newline more than the file
    // holds.
    EXPECT_TRUE(result.out == golden + "\n") << "stdout differs from the golden catalog";
    EXPECT_TRUE(std::filesystem::is_directory(dir / "home" / "projects"));
  }
}

TEST(ToolCatalog, CommandLineEnsuresTheDataFolderFirst) {
  TempDir dir;
  // A regular file stands where the home's parent folder should be, so creating `file/h` fails
  // whatever rights the user running the test has.
  testing::write_file(dir / "file", "x");
  auto result = run_vantory({"tools"}, {{"VANTORY_HOME", (dir / "file" / "h").string()}});
  EXPECT_EQ(result.exit_status, 1);
  // Nothing on stdout shows that the folder is prepared before the catalog is printed; in the
  // other order the catalog would already be out when the error came.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "{\"error\":\"无法创建 Vantory 数据目录\"}\n");
}

TEST(ToolCatalog, NamesAreUniqueAndInCatalogOrder) {
  Json catalog = build_tool_catalog();
  const auto& names = tool_names();
  // These sizes are asserted, not just expected, because the loop below uses an index from one
  // list to read the other.
  ASSERT_EQ(catalog.size(), 64u);
  ASSERT_EQ(names.size(), 64u);
  // A set drops duplicates, so one repeated name would bring the size down to 63.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 64u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(catalog[i]["name"], names[i]);
  }
  EXPECT_EQ(names.front(), "list_skills");
  EXPECT_EQ(names.back(), "cancel_asset_acquisition_job");
}

TEST(ToolCatalog, HintCountsMatchTheToolDescriptions) {
  Json catalog = build_tool_catalog();
  int read_only = 0, destructive = 0, open_world = 0;
  for (const auto& tool : catalog) {
    SCOPED_TRACE(tool["name"].dump());
    const Json& annotations = tool["annotations"];
    ASSERT_EQ(keys_of(annotations),
              (std::vector<std::string>{"readOnlyHint", "destructiveHint", "openWorldHint"}));
    // get<bool>() throws on a value of another type, so the types are asserted before the hints
    // are summed.
    for (const auto& [key, value] : annotations.items())
      ASSERT_TRUE(value.is_boolean()) << key;
    // A bool adds 0 or 1, which makes each sum the number of tools with that hint set. Moving a
    // hint from one tool to another leaves the sums alone; the golden comparison catches that.
    read_only += annotations["readOnlyHint"].get<bool>();
    destructive += annotations["destructiveHint"].get<bool>();
    open_world += annotations["openWorldHint"].get<bool>();
  }
  EXPECT_EQ(read_only, 27);
  EXPECT_EQ(destructive, 0);
  EXPECT_EQ(open_world, 12);
}

// Agents read these schemas with whatever JSON Schema support their client has, so only the
// small keyword set the catalog promises may appear, and every required name must exist.
TEST(ToolCatalog, SchemasUseOnlyTheAllowedForm) {
  static const std::set<std::string> kKeywords = {
      "type",          "properties",   "required", "additionalProperties",
      "items",         "enum",         "const",    "anyOf",
      "format",        "minimum",      "maximum",  "minLength",
      "maxLength",     "minItems",     "maxItems", "uniqueItems",
      "minProperties", "maxProperties"};
  static const std::set<std::string> kTypes = {"string", "number", "integer", "boolean",
                                               "object", "array",  "null"};
  // Walks a schema and the schemas nested in it. It is a std::function because the lambda has to
  // call itself by name. `at` grows into a path for failure messages: the cover property of
  // set_cover is checked as `set_cover.cover`, and its first alternative, if it had any, as
  // `set_cover.cover.anyOf0`. A failed ASSERT returns from the current call only, so sibling
  // schemas are still checked.
  std::function<void(const Json&, const std::string&)> check_schema = [&](const Json& schema,
                                                                          const std::string& at) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(schema.is_object());
    for (const auto& [key, value] : schema.items()) {
      EXPECT_TRUE(kKeywords.count(key)) << "keyword " << key;
      if (key == "type") {
        // The type must be a single string. The list form `["string","null"]`, which some output
        // schemas further down use, is not accepted in an input schema.
        EXPECT_TRUE(value.is_string() && kTypes.count(value.get<std::string>())) << value.dump();
      }
      if (key == "format") {
        EXPECT_EQ(value, "uuid");
      }
      if (key == "items")
        check_schema(value, at + ".items");
      // A boolean here just opens or closes the object and holds nothing to descend into; any
      // other value has to be a schema itself.
      if (key == "additionalProperties" && !value.is_boolean())
        check_schema(value, at + ".additionalProperties");
      if (key == "anyOf") {
        for (std::size_t i = 0; i < value.size(); ++i)
          check_schema(value[i], at + ".anyOf" + std::to_string(i));
      }
      // The keys at this level are argument names chosen by the tool, not keywords, so only their
      // values go through the keyword check.
      if (key == "properties") {
        for (const auto& [name, property] : value.items())
          check_schema(property, at + "." + name);
      }
    }
    if (schema.contains("required")) {
      for (const auto& name : schema["required"]) {
        EXPECT_TRUE(name.is_string());
        // Tests for `properties` before indexing it, since a schema may carry `required` without
        // having any properties.
        EXPECT_TRUE(schema.contains("properties") && schema["properties"].contains(name))
            << "required " << name.dump() << " is not a property";
      }
    }
  };

  Json catalog = build_tool_catalog();
  int empty_properties = 0, empty_required = 0;
  for (const auto& tool : catalog) {
    const std::string name = tool["name"].get<std::string>();
    SCOPED_TRACE(name);
    ASSERT_EQ(keys_of(tool),
              (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
    EXPECT_TRUE(tool["description"].is_string() && !tool["description"].empty());
    const Json& input = tool["inputSchema"];
    // The order of these four keys is the one object_schema produces, as its own test below shows.
    ASSERT_EQ(keys_of(input),
              (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
    EXPECT_EQ(input["type"], "object");
    EXPECT_EQ(input["additionalProperties"], false);
    ASSERT_TRUE(input["required"].is_array());
    // Since a required name must also be a property, a tool without properties has an empty
    // required list too. The totals 5 and 7 therefore mean that five tools take no arguments and
    // two more take only optional ones.
    empty_properties += input["properties"].empty();
    empty_required += input["required"].empty();
    check_schema(input, name);
  }
  EXPECT_EQ(empty_properties, 5);
  EXPECT_EQ(empty_required, 7);
}

// The cover and story-plan schemas appear in several tools; each copy must read the same.
TEST(ToolCatalog, SharedSchemasAreIdenticalInEveryTool) {
  Json catalog = build_tool_catalog();
  // The return type is deduced as a value, so this yields a copy, which stays alive to the end of
  // the expression that indexes further into it.
  auto property = [&](const std::string& tool, const std::string& name) {
    return tool_named(catalog, tool)["inputSchema"]["properties"][name];
  };
  const std::string cover = to_compact_json(property("set_cover", "cover"));
  EXPECT_EQ(to_compact_json(property("save_cover_template", "cover")), cover);
  // The variants of a group have free names, so their common schema sits under
  // additionalProperties and not under a property of its own.
  EXPECT_EQ(to_compact_json(property("set_cover_group",
                                     "group")["properties"]["variants"]["additionalProperties"]),
            cover);
  EXPECT_EQ(to_compact_json(property("check_story_plan", "plan")),
            to_compact_json(property("apply_story_plan", "plan")));
  const std::string generation =
      to_compact_json(tool_named(catalog, "generate_image")["inputSchema"]);
  // The three generation tools share their whole input schema, not just one property, so a change
  // to one has to be made to all three.
  EXPECT_EQ(to_compact_json(tool_named(catalog, "generate_video")["inputSchema"]), generation);
  EXPECT_EQ(to_compact_json(tool_named(catalog, "generate_music")["inputSchema"]), generation);
}

TEST(ToolCatalog, EveryCallGetsAnUnsharedEqualCopy) {
  Json first = build_tool_catalog();
  const std::string text = to_compact_json(first);
  // One edit is near the top and the other deep inside entry 33, so a copy that shared nested
  // values would be noticed as well as one that shared the outer array. The text to compare with
  // was taken before both.
  first[0]["name"] = "changed";
  first[33]["inputSchema"]["properties"]["cover"]["properties"].clear();
  Json second = build_tool_catalog();
  EXPECT_EQ(to_compact_json(second), text);
  EXPECT_TRUE(json_equal(second, build_tool_catalog()));
}

// A body for the hand-made records below. Registering a tool needs a body to point to, and these
// tests do not call it.
Json no_result(const ToolCall&) {
  return Json();
}

// The registry is built from two lists, the catalog order and the families' records; a name in
// one that the other lacks is a fault of the program, found the first time the registry is
// built, so that no tool is listed without a body or runs without being listed.
TEST(ToolRegistry, OrderAndRecordsMustMatchBothWays) {
  // The registry keeps pointers to the records it is given, as the address comparison near the end
  // of this test shows, so records must live at least as long as the registry.
  static constexpr ToolSpec kRecords[] = {
      {.name = "a", .description = "A", .body = no_result},
      {.name = "b", .description = "B", .body = no_result},
  };
  static constexpr ToolSpec kWithoutBody[] = {{.name = "c", .description = "C"}};
  static constexpr ToolSpec kBrokenSchema[] = {
      {.name = "d", .description = "D", .properties = R"({"x": "$nowhere"})", .body = no_result}};
  const ToolFamily records[] = {{kRecords}};
  // Listing the same family twice is the shortest way to get two records of one name.
  const ToolFamily twice[] = {{kRecords}, {kRecords}};
  const ToolFamily without_body[] = {{kRecords}, {kWithoutBody}};
  const ToolFamily broken_schema[] = {{kRecords}, {kBrokenSchema}};

  // The families are held as a span, a view of the arrays above, so those must stay in scope while
  // the cases run.
  struct Case {
    const char* what;
    std::vector<std::string_view> order;
    std::span<const ToolFamily> families;
    std::string message;
  };
  // A record fills one place in the order. With the order a, b, a the second a finds no record
  // left, which is why the repeated name is reported with the same words as a missing record.
  const Case cases[] = {
      {"a catalog name without a record", {"a", "b", "x"}, records, "no record for x"},
      {"a record without a catalog name",
       {"a"},
       records,
       "record b is missing from the catalog order"},
      {"a catalog name twice", {"a", "b", "a"}, records, "no record for a"},
      {"a record without a body", {"a", "b", "c"}, without_body, "no body for c"},
      {"two records of one name", {"a", "b"}, twice, "two records named a"},
      {"a schema naming no fragment",
       {"a", "b", "d"},
       broken_schema,
       "unknown schema fragment $nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // Construction has to throw. Reaching the next line means bad data was accepted, and an
      // exception that is not a std::logic_error leaves the try block and fails the test.
      ToolRegistry registry(c.order, c.families);
      ADD_FAILURE() << "built";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string(error.what()), "tool catalog data: " + c.message);
    }
  }

  // The order is the reverse of the records, so the first tool must point to kRecords[1]. This
  // shows that the order list decides the position, not the place among the records.
  const std::vector<std::string_view> order = {"b", "a"};
  const ToolRegistry registry(order, records);
  ASSERT_EQ(registry.tools().size(), 2u);
  EXPECT_EQ(registry.tools()[0].spec, &kRecords[1]);
  EXPECT_EQ(registry.find("a"), &registry.tools()[1]);
  // Lookup is exact: a different case or a trailing space finds nothing, and the answer is a null
  // pointer, not an exception.
  EXPECT_EQ(registry.find("A"), nullptr);
  EXPECT_EQ(registry.find("a "), nullptr);
  // Record a sets only a name, a description and a body, so this text also fixes the defaults: no
  // properties, nothing required, a closed object and all hints false.
  EXPECT_EQ(
      to_compact_json(registry.tools()[1].listing),
      R"({"name":"a","description":"A","inputSchema":{"type":"object","properties":{},"required":[],"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":false,"openWorldHint":false}})");
  EXPECT_EQ(to_compact_json(registry.tools()[1].output_schema), "{}");
}

// The program's records: each tool's hints and result kind are the ones its family declares.
TEST(ToolRegistry, RecordsCarryHintsAndResultKinds) {
  // Returns a copy of the record. For an unknown name it notes the failure and hands back a
  // default record, so the checks that follow do not read through a null pointer.
  auto spec = [](std::string_view name) {
    const RegisteredTool* tool = find_tool(name);
    EXPECT_NE(tool, nullptr) << name;
    static const ToolSpec none{};
    return tool ? *tool->spec : none;
  };
  // The totals and the named checks below work together: three tools are counted as outside
  // sessions and three are named, so no fourth can carry the flag unnoticed.
  int outside_sessions = 0, project_folder_jobs = 0, images = 0, frames = 0;
  for (const RegisteredTool& tool : tool_registry().tools()) {
    outside_sessions += tool.spec->hints.outside_sessions;
    project_folder_jobs += tool.spec->hints.project_folder_job;
    images += tool.spec->result == ToolResultKind::Image;
    frames += tool.spec->result == ToolResultKind::RenderedFrame;
  }
  EXPECT_EQ(outside_sessions, 3);
  EXPECT_EQ(project_folder_jobs, 1);
  EXPECT_EQ(images, 1);
  EXPECT_EQ(frames, 2);
  for (std::string_view name : {"create_project", "import_video", "delete_project"})
    EXPECT_TRUE(spec(name).hints.outside_sessions) << name;
  EXPECT_TRUE(spec("get_generation_job").hints.project_folder_job);
  EXPECT_EQ(spec("inspect_frame").result, ToolResultKind::Image);
  EXPECT_EQ(spec("preview_graphic").result, ToolResultKind::RenderedFrame);
  EXPECT_EQ(spec("preview_animation_scene").result, ToolResultKind::RenderedFrame);
}

// The schemas as the tool descriptions give them, written out by hand.
const std::string kJob =
    R"({"type":"object","required":["id","projectId","kind","status","progress"],"properties":{"id":{"type":"string"},"projectId":{"type":"string"},"kind":{"type":"string"},"status":{"enum":["running","done","error","cancelled"]},"progress":{"type":"number"},"assetId":{"type":"string"},"requestId":{"type":"string"},"error":{"type":"string"}}})";
const std::string kFrame =
    R"({"type":"object","required":["mimeType","data","time","assetId"],"properties":{"mimeType":{"const":"image/jpeg"},"data":{"type":"string","contentEncoding":"base64"},"time":{"type":"number"},"assetId":{"type":"string"}}})";
const std::string kAlreadyImported =
    R"({"type":"object","required":["alreadyImported","assetId","projectId","status"],"properties":{"alreadyImported":{"const":true},"status":{"const":"done"},"assetId":{"type":"string"},"projectId":{"type":"string"}}})";
const std::string kProvider =
    R"({"type":"object","required":["provider","kinds","hasApiKey","hasAccessToken"],"properties":{"provider":{"type":"string"},"kinds":{"type":"array","items":{"type":"string"}},"hasApiKey":{"type":"boolean"},"hasAccessToken":{"type":"boolean"}}})";
const std::string kCandidate =
    R"({"type":"object","required":["candidateId","provider","title","kind","sourcePage","previewKind","originalAvailable"],"properties":{"candidateId":{"type":"string"},"provider":{"type":"string"},"title":{"type":"string"},"kind":{"type":"string"},"sourcePage":{"type":"string"},"previewUrl":{"type":["string","null"]},"previewKind":{"enum":["image","audio"]},"originalAvailable":{"type":"boolean"},"duration":{"type":["number","null"]},"licenseUrl":{"type":"string"},"attribution":{"type":"string"}}})";
const std::string kProviderStatus =
    R"({"type":"object","required":["provider","status"],"properties":{"provider":{"type":"string"},"status":{"enum":["ok","error"]},"count":{"type":"integer"},"error":{"type":"string"},"nextPage":{"type":["integer","null"]}}})";

TEST(ToolOutputSchemas, EachToolGetsItsSchemaAndEveryOtherNameTheEmptyOne) {
  struct Case {
    std::string name;
    std::string schema;
  };
  // The import returns either a job or a note that the asset was there already, hence its anyOf.
  // The rows from cancel_export on get the empty schema: real tools without one, the empty name,
  // and near misses that differ by case, a space or a missing letter. An unknown name is not an
  // error here.
  const std::vector<Case> cases = {
      {"list_projects", R"({"type":"array","items":{"type":"object"}})"},
      {"inspect_frame", kFrame},
      {"start_export", kJob},
      {"get_export", kJob},
      {"get_asset_acquisition_job", kJob},
      {"import_online_asset", R"({"anyOf":[)" + kJob + "," + kAlreadyImported + "]}"},
      {"list_stock_providers", R"({"type":"array","items":)" + kProvider + "}"},
      {"search_online_assets",
       R"({"type":"object","required":["results","providers","query","kind","page"],"properties":{"query":{"type":"string"},"kind":{"enum":["image","video","audio","music"]},"page":{"type":"integer"},"results":{"type":"array","items":)" +
           kCandidate + R"(},"providers":{"type":"array","items":)" + kProviderStatus + "}}}"},
      {"cancel_asset_acquisition_job",
       R"({"type":"object","required":["ok"],"properties":{"ok":{"const":true}}})"},
      {"cancel_export", "{}"},
      {"list_skills", "{}"},
      {"", "{}"},
      {"Get_Export", "{}"},
      {"get_export ", "{}"},
      {"get_expor", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_compact_json(build_tool_output_schema(c.name)), c.schema);
  }
}

TEST(ObjectSchema, WrapsPropertiesInAClosedObject) {
  struct Case {
    const char* label;
    Json properties;
    std::vector<std::string> required;
    const char* expected;
  };
  // object_schema takes the required list as it comes. It keeps the caller's order even where the
  // properties are in another, and it neither removes duplicates nor looks for the names among the
  // properties: x, x with no properties comes out unchanged.
  const Case cases[] = {
      {"nothing required",
       Json::object(),
       {},
       R"({"type":"object","properties":{},"required":[],"additionalProperties":false})"},
      {"caller's order",
       parse_json(R"({"b":{"type":"string"},"a":{"type":"number"}})"),
       {"a", "b"},
       R"({"type":"object","properties":{"b":{"type":"string"},"a":{"type":"number"}},"required":["a","b"],"additionalProperties":false})"},
      {"no checks",
       Json::object(),
       {"x", "x"},
       R"({"type":"object","properties":{},"required":["x","x"],"additionalProperties":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(to_compact_json(object_schema(c.properties, c.required)), c.expected);
  }
}

TEST(ObjectSchema, PushJsonStringAppendsACopy) {
  Json array = Json::array();
  std::string text = "first";
  push_json_string(array, text);
  // Reusing the variable after the push must not alter the array, which has to hold its own copy
  // of the text.
  text = "changed";
  push_json_string(array, "second");
  EXPECT_EQ(to_compact_json(array), R"(["first","second"])");
}

} // namespace
} // namespace vantory
