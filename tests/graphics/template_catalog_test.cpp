/*
 * Checks the animation template catalog from its source file to the records callers receive. The
 * tests compare the program's catalog with the page's JSON file, pin the order and shape of its
 * records, and then try lookup by id, sample texts by language and the checks on content patches.
 * Several tests rely on positions in the catalog, so adding, removing or moving a template means
 * changing the expected size, the row table and the fixed index together. The language test stores
 * a setting, so it runs under a temporary home directory.
 */
#include "graphics/template_catalog.h"

#include "common/test_support.h"
#include "platform/settings.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantory {
namespace {

using testing::error_of;
using testing::keys_of;

// The path climbs two directories from the fixtures to the page's own source, so the comparison
// reads the file itself and not a copy kept for the tests.
const std::string kCatalogFile =
    std::string(VANTORY_FIXTURES) + "/../../ui/src/graphics/template_catalog.json";

TEST(TemplateCatalog, TheProgramCarriesTheSharedFileAsItIs) {
  // Both sides are compared as parsed values, so the file's indentation and line breaks don't
  // matter, but a difference in content does.
  EXPECT_TRUE(json_equal(load_animation_catalog(), parse_json(testing::read_file(kCatalogFile))));
}

// The English sample texts are the page's file as it is, taken only while the window's language
// is English and only for the templates it names.
TEST(TemplateCatalog, SamplePatchesFollowTheStoredInterfaceLanguage) {
  // The directory is declared before the variable that points to it. Destruction runs in reverse,
  // so the variable's scope ends while the directory object still exists.
  testing::TempDir home;
  testing::ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  const Json english = parse_json(testing::read_file(
      std::string(VANTORY_FIXTURES) + "/../../ui/src/graphics/template_english_defaults.json"));
  // No language has been stored in this new home yet, and the expected patch is empty, just as it
  // is for "zh" below.
  EXPECT_TRUE(json_equal(template_sample_patch("bar-chart"), Json::object()));
  store_interface_language("en");
  // Each catalog id needs its entry in the English file: `english` is const, so looking up an id
  // can't add a missing one.
  for (const Json& entry : load_animation_catalog()) {
    const std::string id = entry["id"];
    SCOPED_TRACE(id);
    EXPECT_TRUE(json_equal(template_sample_patch(id), english[id]));
  }
  // English is still stored here, so the empty patch comes from the id and not from the language.
  EXPECT_TRUE(json_equal(template_sample_patch(kCustomSceneTemplateId), Json::object()));
  // Switching back within one process shows that the language is taken anew for a later call, not
  // kept from the first one.
  store_interface_language("zh");
  EXPECT_TRUE(json_equal(template_sample_patch("bar-chart"), Json::object()));
}

TEST(TemplateCatalog, ListsThirtyNineRecordsWithTheirMembersInOrder) {
  const Json catalog = load_animation_catalog();
  // A wrong size ends the test here, before `front()` and `back()` are used on what might be an
  // empty catalog.
  ASSERT_EQ(catalog.size(), 39u);
  EXPECT_EQ(catalog.front()["id"], "motion-elastic");
  EXPECT_EQ(catalog.back()["id"], "recap-cta");
  const std::vector<std::string> members = {"id",     "name",    "category", "description",
                                            "effect", "version", "engine",   "duration",
                                            "fields", "defaults"};
  std::vector<std::string> ids;
  for (const Json& record : catalog) {
    SCOPED_TRACE(record["id"].dump());
    // Comparing vectors takes order into account, so a record with the right members in another
    // order fails too.
    EXPECT_EQ(keys_of(record), members);
    EXPECT_EQ(record["engine"], "remotion");
    EXPECT_TRUE(record["version"].is_number_integer());
    const std::vector<std::string> defaults = keys_of(record["defaults"]);
    // Guards the two indexed reads below, which would run past the end of a shorter list.
    ASSERT_GE(defaults.size(), 2u);
    EXPECT_EQ(defaults[0], "text");
    EXPECT_EQ(defaults[1], "subtitle");
    ids.push_back(record["id"]);
  }
  // Sorting puts equal ids next to each other, which `adjacent_find` needs. For example, title,
  // emphasis, title becomes emphasis, title, title, and the search stops at the first title
  // instead of reaching the end.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids repeat";
}

// The shape of every row's defaults: mode, theme (empty: none), accent, and the members beyond
// text, subtitle, accent, theme and mode in their stored order, with the number of items.
TEST(TemplateCatalog, EveryRowsDefaultsHaveTheirShape) {
  struct Row {
    std::string id, mode, theme, accent;
    std::vector<std::string> further;
    std::size_t items;
  };
  // The accent shared by the rows from "lower-third" to the end; the earlier rows each spell out
  // their own.
  const std::string g = "#b8f26a";
  // Rows are matched to the catalog by index, so they must stay in catalog order.
  const std::vector<Row> rows = {
      {"motion-elastic", "full", "", "#ff795f", {"source", "motion"}, 0},
      {"motion-wipe", "overlay", "", "#c4aeff", {"source", "items", "motion"}, 2},
      {"motion-metrics", "overlay", "", "#ff946e", {"source", "items", "motion"}, 3},
      {"signature-kinetic", "full", "tech", "#d9ff43", {}, 0},
      {"signature-cutout", "full", "editorial", "#f0df58", {}, 0},
      {"signature-orbit", "full", "studio", "#6ae6c7", {"value", "suffix", "source"}, 0},
      {"signature-quote", "full", "editorial", "#f06644", {"source"}, 0},
      {"signature-chart", "full", "tech", "#b7a1ff", {"source", "items"}, 5},
      {"signature-prism", "full", "editorial", "#71c8da", {}, 0},
      {"signature-nameplate", "overlay", "editorial", "#c6f26b", {"source"}, 0},
      {"signature-contrast", "full", "editorial", "#ffbd61", {"source", "items"}, 2},
      {"signature-cause", "full", "studio", "#74dfc2", {"source", "items"}, 3},
      {"signature-roadmap", "full", "editorial", "#b7c8ff", {"source", "items"}, 3},
      {"signature-source", "full", "editorial", "#edcd68", {"source"}, 0},
      {"signature-takeaways", "full", "studio", "#e0f287", {"source", "items"}, 3},
      {"lower-third", "overlay", "studio", g, {}, 0},
      {"speaker-card", "overlay", "editorial", g, {"items"}, 2},
      {"emphasis", "overlay", "tech", g, {"motion"}, 0},
      {"typewriter", "overlay", "studio", g, {"motion"}, 0},
      {"quote-card", "overlay", "editorial", g, {"source"}, 0},
      {"title", "full", "tech", g, {}, 0},
      {"chapter-overview", "full", "editorial", g, {"items"}, 3},
      {"numbered-points", "overlay", "editorial", g, {"items"}, 3},
      {"checklist", "overlay", "editorial", g, {"items"}, 4},
      {"comparison-card", "full", "editorial", g, {"items"}, 2},
      {"flow-steps", "full", "editorial", g, {"items"}, 4},
      {"timeline-milestones", "full", "editorial", g, {"items"}, 3},
      {"stat-counter", "overlay", "editorial", g, {"value", "suffix"}, 0},
      {"revenue-counter", "overlay", "tech", g, {"value", "prefix", "suffix"}, 0},
      {"progress-ring", "overlay", "editorial", g, {"value", "suffix"}, 0},
      {"bar-chart", "full", "editorial", g, {"items", "source"}, 4},
      {"line-chart", "full", "tech", g, {"items", "source"}, 5},
      {"donut-chart", "full", "editorial", g, {"items", "source"}, 4},
      {"evidence-card", "overlay", "editorial", g, {"source"}, 0},
      {"browser-card", "full", "studio", g, {"source"}, 0},
      {"news-card", "full", "editorial", g, {"source"}, 0},
      {"chat-bubbles", "overlay", "studio", g, {"items"}, 3},
      {"social-post", "overlay", "editorial", g, {"source"}, 0},
      {"recap-cta", "full", "tech", g, {"items"}, 3},
  };
  const Json catalog = load_animation_catalog();
  // The loop indexes both lists with one counter, so they must be equally long before it starts.
  ASSERT_EQ(catalog.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.id);
    const Json& defaults = catalog[i]["defaults"];
    EXPECT_EQ(catalog[i]["id"], row.id);
    EXPECT_EQ(defaults["mode"], row.mode);
    EXPECT_EQ(defaults["accent"], row.accent);
    // A missing theme reads as an empty string, so the table's "" stands for no theme without
    // indexing an absent member.
    EXPECT_EQ(defaults.contains("theme") ? defaults["theme"].get<std::string>() : "", row.theme);
    // Collects what remains after the five common members, keeping stored order. For
    // "revenue-counter" that leaves value, prefix, suffix.
    std::vector<std::string> further;
    for (const std::string& key : keys_of(defaults)) {
      if (key != "text" && key != "subtitle" && key != "accent" && key != "theme" && key != "mode")
        further.push_back(key);
    }
    EXPECT_EQ(further, row.further);
    // Zero covers both a missing list and an empty one; the comparison of `further` above tells
    // them apart.
    EXPECT_EQ(defaults.contains("items") ? defaults["items"].size() : 0u, row.items);
    // A row without a subtitle field keeps an empty sample subtitle.
    const Json& fields = catalog[i]["fields"];
    if (std::find(fields.begin(), fields.end(), Json("subtitle")) == fields.end())
      EXPECT_EQ(defaults["subtitle"], "");
  }
}

TEST(TemplateCatalog, LooksTemplatesUpByTheirExactId) {
  const Json scene = find_animation_template("custom-scene");
  // Comparing the compact text fixes the member order and the exact wording as well as the values.
  EXPECT_EQ(
      to_compact_json(scene),
      R"({"id":"custom-scene","name":"自定义 MG 场景","category":"自定义动画",)"
      R"("description":"Agent 自行组合元素、图片、图表与关键帧","effect":"独立场景 · 持续编辑",)"
      R"("version":1,"engine":"remotion","duration":7,"fields":[],)"
      R"("defaults":{"text":"自定义 MG 场景","mode":"overlay",)"
      R"("motion":{"entrance":"none","exitDuration":0}}})");
  // The index counts from zero: "title" is the twenty-first row of the table above.
  EXPECT_TRUE(json_equal(find_animation_template("title"), load_animation_catalog()[20]));
  // Near misses in case and trailing space get the same error as an empty or unknown id, so ids
  // are neither trimmed nor case-folded.
  for (const char* id : {"Custom-scene", "custom-scene ", "Title", "", "no-such-template"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_of([&] { find_animation_template(id); }), "未知动画模板");
  }
}

TEST(TemplateCatalog, ARecordHandedOutIsTheCallersOwn) {
  // All three records are changed before anything is read again, so storage shared between the
  // listing and the lookup would show up in the checks below.
  Json listed = load_animation_catalog();
  listed[0]["parametersSchema"] = Json::object();
  Json found = find_animation_template("motion-elastic");
  found["editing"] = "x";
  Json scene = find_animation_template("custom-scene");
  scene["fields"].push_back("text");

  EXPECT_FALSE(load_animation_catalog()[0].contains("parametersSchema"));
  EXPECT_FALSE(load_animation_catalog()[0].contains("editing"));
  EXPECT_FALSE(find_animation_template("motion-elastic").contains("editing"));
  EXPECT_TRUE(find_animation_template("custom-scene")["fields"].empty());
}

TEST(TemplateCatalog, ContentPatchesHoldOnlyParameterKeys) {
  struct Case {
    const char* patch;
    bool passes;
  };
  // One unknown key is enough to refuse a patch, even beside a known one, as with text and name.
  // Case counts, and an empty patch passes because it has no key to refuse.
  const Case cases[] = {
      {"{}", true},
      {R"({"text":"a","motion":{"stagger":0.4}})", true},
      {R"({"secondImageAssetId":"x","fontScale":1.2,"radius":4,"placement":"left"})", true},
      {R"({"scene":{}})", false},
      {R"({"overlays":[]})", false},
      {R"({"text":"a","name":"b"})", false},
      {R"({"Text":"a"})", false},
      {R"({"imageassetid":"a"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    EXPECT_EQ(check_param_keys(parse_json(c.patch)), c.passes);
  }
  // The size and both ends of the key list are pinned, so a new parameter key changes the count
  // here.
  EXPECT_EQ(graphic_param_keys().size(), 17u);
  EXPECT_EQ(graphic_param_keys().front(), "text");
  EXPECT_EQ(graphic_param_keys().back(), "motion");
}

TEST(TemplateCatalog, AContentPatchMustBeAnObject) {
  // Each value is valid JSON, so the refusal comes from its type and not from parsing; an array is
  // refused although it is a container too.
  for (const char* value : {"null", "[]", "\"text\"", "3", "true"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(error_of([&] { require_content_patch(parse_json(value)); }), "需要内容修改对象");
  }
  // An empty object is accepted and handed back, so a patch that changes nothing is no error.
  EXPECT_EQ(require_content_patch(Json::object()), Json::object());
}

} // namespace
} // namespace vantory
