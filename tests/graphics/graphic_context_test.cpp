// The graphic target of an agent request, checked against the turn's project and reduced to what
// the prompt carries.
#include "graphics/graphic_context.h"

#include "common/test_support.h"
#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// Must stay equal to the id written inside the document below, or every case would fail as
// belonging to another project.
const std::string kProject = "8c1f0d6e-5b7a-4c3e-9f21-0a1b2c3d4e5f";

// The three assets cover what an asset id can lead to: a graphic of the default template, no
// graphic at all, and a graphic of another template.
Json project_document() {
  return Json::parse(R"({"id":"8c1f0d6e-5b7a-4c3e-9f21-0a1b2c3d4e5f","revision":3,"assets":[
      {"id":"a-scene","type":"image","graphic":{"templateId":"custom-scene"}},
      {"id":"a-photo","type":"image"},
      {"id":"a-title","type":"image","graphic":{"templateId":"title"}}]})");
}

// Starts from a context that passes every check and overlays the given members. It can replace or
// add but not remove: a null value is stored as null. The cases for absent fields therefore erase
// the member afterwards.
Json context_with(const Json& changes) {
  Json context = Json{{"projectId", kProject},
                      {"templateId", "custom-scene"},
                      {"at", 0},
                      {"duration", 5},
                      {"contentPatch", Json::object()}};
  for (const auto& [key, value] : changes.items())
    context[key] = value;
  return context;
}

// Gives the message of the refusal, or "<no error>" when the context is accepted; the reduced
// context itself is dropped.
std::string check(const Json& context) {
  return error_of([&] { parse_graphic_context(kProject, project_document(), context); });
}

// Each case departs from a valid context in one respect, so the message can be traced to a single
// check.
TEST(GraphicContext, EachCheckHasItsOwnMessage) {
  Json without_patch = context_with(Json::object());
  without_patch.erase("contentPatch");
  Json without_template = context_with(Json::object());
  without_template.erase("templateId");
  struct Case {
    const char* name;
    Json context;
    std::string error;
  };
  // Values are not converted: "5" is no number and "false" is no boolean. The day limit applies to
  // the end of the graphic, not its start: 86341 + 60 = 86401 is one second past 86400. An asset
  // without a graphic gets the same message as one with a different template.
  const Case cases[] = {
      {"not an object", Json::array(), "动画上下文无效或过大"},
      {"another project", context_with(Json{{"projectId", "other"}}), "动画上下文不属于当前项目"},
      {"no project", context_with(Json{{"projectId", 5}}), "动画上下文不属于当前项目"},
      {"no template", without_template, "缺少字段 templateId"},
      {"unknown template", context_with(Json{{"templateId", "no-such-template"}}), "未知动画模板"},
      {"a text position", context_with(Json{{"at", "5"}}), "无效数值 at"},
      {"no duration", context_with(Json{{"duration", nullptr}}), "无效数值 duration"},
      {"too short", context_with(Json{{"duration", 0.09}}), "动画时间无效"},
      {"too long", context_with(Json{{"duration", 60.5}}), "动画时间无效"},
      {"negative position", context_with(Json{{"at", -1}}), "动画时间无效"},
      {"past one day", context_with(Json{{"at", 86341}, {"duration", 60}}), "动画时间无效"},
      {"insert as text", context_with(Json{{"insert", "false"}}), "动画保存位置无效"},
      {"no patch", without_patch, "需要内容修改对象"},
      {"a foreign patch key", context_with(Json{{"contentPatch", Json{{"scene", 1}}}}),
       "上下文只能包含动画参数修改"},
      {"a numeric asset", context_with(Json{{"assetId", 7}}), "动画素材 ID 无效"},
      {"a missing asset", context_with(Json{{"assetId", "a-none"}}), "素材不存在"},
      {"an asset without a graphic", context_with(Json{{"assetId", "a-photo"}}),
       "动画素材与模板不一致"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.context), c.error);
  }
}

TEST(GraphicContext, TheSizeLimitCountsTheCompactText) {
  Json context = context_with(Json{{"contentPatch", Json{{"text", ""}}}});
  // The base size already includes the quotes of the empty text. Each added "x" is one byte that
  // needs no escaping, so filling up by the difference lands exactly on the limit.
  std::size_t base = to_compact_json(context).size();
  context["contentPatch"]["text"] = std::string(kMaxGraphicContextBytes - base, 'x');
  // Guards the arithmetic above; were it off, the two checks below would not sit on either side of
  // the limit.
  ASSERT_EQ(to_compact_json(context).size(), kMaxGraphicContextBytes);
  EXPECT_EQ(check(context), "<no error>");
  // The limit itself is still allowed, and one byte more is refused.
  context["contentPatch"]["text"] = context["contentPatch"]["text"].get<std::string>() + "x";
  EXPECT_EQ(check(context), "动画上下文无效或过大");
}

// An asset id decides for "edit" before `insert` is looked at. Without one, only an explicit false
// gives "create", and a missing `insert` means "insert".
TEST(GraphicContext, TheReducedContextNamesTheAction) {
  struct Case {
    const char* name;
    Json changes;
    std::string action;
  };
  const Case cases[] = {
      {"insert false without an asset", Json{{"insert", false}}, "create"},
      {"insert true", Json{{"insert", true}}, "insert"},
      {"no insert", Json::object(), "insert"},
      {"an asset, whatever insert says", Json{{"assetId", "a-scene"}, {"insert", false}}, "edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        parse_graphic_context(kProject, project_document(), context_with(c.changes))["action"],
        c.action);
  }
  // The unknown member "extra" is dropped and the absent asset id becomes null. Comparing text
  // instead of values also fixes the member order and the conversion of 12 to 12.0, which a
  // comparison of values would not notice.
  Json reduced = parse_graphic_context(
      kProject, project_document(),
      context_with(Json{{"at", 12}, {"contentPatch", Json{{"text", "开场"}}}, {"extra", 1}}));
  EXPECT_EQ(to_compact_json(reduced),
            "{\"projectId\":\"" + kProject +
                "\",\"templateId\":\"custom-scene\",\"templateName\":\"自定义 MG 场景\","
                "\"assetId\":null,\"action\":\"insert\",\"at\":12.0,\"duration\":5.0,"
                "\"contentPatch\":{\"text\":\"开场\"}}");
  // 86340 + 60 is exactly 86400, the latest end that is accepted.
  EXPECT_EQ(parse_graphic_context(kProject, project_document(),
                                  context_with(Json{{"at", 86340}, {"duration", 60}}))["at"],
            86340.0);
}

TEST(GraphicContext, CatalogTemplatesAreNamedFromTheCatalog) {
  struct Case {
    Json changes;
    std::string name;
  };
  const Case cases[] = {
      {Json{{"templateId", "title"}}, "章节标题"},
      {Json{{"templateId", "title"}, {"assetId", "a-title"}}, "章节标题"},
      {Json{{"templateId", "recap-cta"}}, "总结与行动"},
  };
  for (const Case& c : cases) {
    // The cases have no name of their own, so their changes serve as the label of a failure.
    SCOPED_TRACE(c.changes.dump());
    EXPECT_EQ(parse_graphic_context(kProject, project_document(),
                                    context_with(c.changes))["templateName"],
              c.name);
  }
  // Template ids are case-sensitive.
  EXPECT_EQ(check(context_with(Json{{"templateId", "Title"}})), "未知动画模板");
  // Both the template and the asset exist here; what fails is that the asset's graphic was made
  // from "custom-scene".
  EXPECT_EQ(check(context_with(Json{{"templateId", "title"}, {"assetId", "a-scene"}})),
            "动画素材与模板不一致");
}

} // namespace
} // namespace vantory::testing
