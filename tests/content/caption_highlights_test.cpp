// Reading a model's highlight answer and saving the accepted phrases, with the routes replaced by
// answers the test gives (the routes themselves are exercised against the fake cloud and the fake
// ACP agent in the shell's tests).
#include "content/caption_highlights.h"

#include "common/test_support.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::read_file;

// The span is a fixed 0 to 1, since the tests here tell captions apart by id and text.
Json caption(const std::string& id, const std::string& text) {
  return Json{{"id", id}, {"start", 0.0}, {"end", 1.0}, {"text", text}};
}

// Captions of the answer tables: "a" holds 核心观点 among other words, "b" a longer text.
const Json kCaptions = Json::array({
    caption("a", "我们的核心观点是：Focus 胜过一切"),
    caption("b", "一二三四五六七八九十一二三四五六七八九十一"),
});

// The map as {"id": [phrases]}, or "error " and the message.
Json outcome(std::string_view answer, const Json& captions = kCaptions) {
  // A success comes back as an object and a failure as a string, so one Json `expected` serves
  // both kinds of case. Only Error is caught; another exception leaves the function and fails the
  // test.
  try {
    Json map = Json::object();
    for (const auto& [id, phrases] : read_highlight_answer(answer, captions))
      map[id] = phrases;
    return map;
  } catch (const Error& error) {
    return "error " + error.message();
  }
}

// The reader cuts the answer from its first "[" to its last "]" and parses that slice. A missing
// slice, or a parsed one that yields no phrase, gives 模型未返回有效重点; a slice that is not JSON gives
// 模型返回格式无效. With "cut short" the last "]" is the one closing the phrases, so the slice ends inside
// an open object.
TEST(HighlightAnswer, OnlyTheTextFromTheFirstBracketToTheLastCounts) {
  struct Case {
    const char* name;
    std::string answer;
    Json expected;
  };
  // In "two arrays" the slice covers both arrays and the words between them, so it does not parse.
  // The depth limit counts nested containers: 128 arrays around a number parse and then hold no
  // usable element, while an object inside 128 arrays is already the 129th level.
  const Case cases[] = {
      {"bare", R"([{"id":"a","phrases":["核心观点"]}])", {{"a", {"核心观点"}}}},
      {"prose around",
       "好的，结果如下：\n[{\"id\":\"a\",\"phrases\":[\"核心观点\"]}]\n希望有帮助。",
       {{"a", {"核心观点"}}}},
      {"fenced", "```json\n[{\"id\":\"a\",\"phrases\":[\"Focus\"]}]\n```", {{"a", {"Focus"}}}},
      {"two arrays", R"([{"id":"a","phrases":["核心观点"]}] 以及 [{"id":"b","phrases":["一二"]}])",
       "error 模型返回格式无效，请重试"},
      {"cut short", R"([{"id":"a","phrases":["核心观点"]}, {"broken")",
       "error 模型返回格式无效，请重试"},
      {"not JSON", "[核心观点]", "error 模型返回格式无效，请重试"},
      {"empty array", "[]", "error 模型未返回有效重点，请重试"},
      {"no bracket", R"({"id":"a","phrases":"核心观点"})", "error 模型未返回有效重点，请重试"},
      {"closing before opening", "] 没有结果 [", "error 模型未返回有效重点，请重试"},
      {"empty answer", "", "error 模型未返回有效重点，请重试"},
      {"deeper than 128",
       std::string(128, '[') + R"({"id":"a","phrases":["核心观点"]})" + std::string(128, ']'),
       "error 模型返回格式无效，请重试"},
      {"128 deep is read", std::string(128, '[') + "1" + std::string(128, ']'),
       "error 模型未返回有效重点，请重试"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(outcome(item.answer), item.expected);
  }
}

TEST(HighlightAnswer, EachPhraseIsJudgedAgainstTheTextOfItsCaption) {
  // Length counts characters, not bytes: these 20 take 60 bytes in UTF-8. With one more 一 the
  // string is the whole text of caption "b", so it does occur there and is dropped for its length
  // alone.
  const std::string twenty = "一二三四五六七八九十一二三四五六七八九十";
  struct Case {
    const char* name;
    Json reply;
    Json expected;
  };
  // A bad element or phrase is skipped without failing the answer, as long as something acceptable
  // remains. The limit of three is applied after the rejections: 无关, 5 and the empty string use up
  // no place, so 我们, 核心 and 观点 are all kept. Matching is exact, so "focus" and the full-width
  // "Ｆocus" do not match "Focus".
  const Case cases[] = {
      {"blanks trimmed",
       Json::parse(R"([{"id":"a","phrases":["  核心观点\u3000"]}])"),
       {{"a", {"核心观点"}}}},
      {"20 characters kept, 21 dropped",
       Json::array({Json{{"id", "b"}, {"phrases", {twenty + "一", twenty}}}}),
       {{"b", {twenty}}}},
      {"one character kept", Json::parse(R"([{"id":"a","phrases":["核"]}])"), {{"a", {"核"}}}},
      {"case, width and punctuation differ",
       Json::parse(R"([{"id":"a","phrases":["focus","Ｆocus","核心观点:","核心观点"]}])"),
       {{"a", {"核心观点"}}}},
      {"five acceptable, three kept",
       Json::parse(R"([{"id":"a","phrases":["我们","核心","观点","Focus","一切"]}])"),
       {{"a", {"我们", "核心", "观点"}}}},
      {"rejected ones do not count",
       Json::parse(R"([{"id":"a","phrases":["无关",5,"我们","","核心","观点"]}])"),
       {{"a", {"我们", "核心", "观点"}}}},
      {"a phrase may repeat",
       Json::parse(R"([{"id":"a","phrases":["核心","核心"]}])"),
       {{"a", {"核心", "核心"}}}},
      {"ids that name nothing",
       Json::parse(R"([{"id":1,"phrases":["核心"]},{"id":"z","phrases":["核心"]},
                       {"id":"b","phrases":"一二"},"a",{"phrases":["核心"]},
                       {"id":"a","phrases":["一切"],"extra":true}])"),
       {{"a", {"一切"}}}},
      {"a later element replaces",
       Json::parse(R"([{"id":"a","phrases":["核心"]},{"id":"a","phrases":["Focus"]}])"),
       {{"a", {"Focus"}}}},
      {"a later element without accepted phrases leaves it",
       Json::parse(R"([{"id":"a","phrases":["核心"]},{"id":"a","phrases":["无关"]}])"),
       {{"a", {"核心"}}}},
      {"nothing acceptable", Json::parse(R"([{"id":"a","phrases":["无关"," "]}])"),
       "error 模型未返回有效重点，请重试"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // The reply is turned back into text so that it takes the same parsing path as a model's
    // answer.
    EXPECT_EQ(outcome(to_compact_json(item.reply)), item.expected);
  }
}

// For a repeated id the later caption's text replaces the earlier one in the lookup. 第一 occurs
// only in the first text and is therefore rejected, although a caption with that id does contain
// it.
TEST(HighlightAnswer, CaptionsSharingAnIdAreJudgedByTheLaterText) {
  Json captions = Json::array({caption("x", "第一句话"), caption("x", "第二句话")});
  EXPECT_EQ(outcome(R"([{"id":"x","phrases":["第二","第一"]}])", captions),
            Json({{"x", {"第二"}}}));
}

// A prompt line is the id, a colon, a space and the text. A line feed in the text is kept, so one
// entry can span two lines, and an empty text still gets its entry.
TEST(HighlightPrompt, ListsEveryCaptionAsItIsStored) {
  Json captions = Json::array({caption("c1", "第一行\n续行"), caption("c2", "")});
  EXPECT_EQ(caption_prompt_lines(captions), (std::vector<std::string>{"c1: 第一行\n续行", "c2: "}));
  struct Case {
    Json bad;
    std::string expected;
  };
  // A field of the wrong type counts as missing, as the id 3 shows. The last case is no object at
  // all and has neither field; it is reported as lacking id, so id is checked before text.
  const Case cases[] = {
      {Json{{"text", "t"}}, "缺少字段 id"},
      {Json{{"id", 3}, {"text", "t"}}, "缺少字段 id"},
      {Json{{"id", "c3"}}, "缺少字段 text"},
      {Json("c3"), "缺少字段 id"},
  };
  for (const Case& item : cases) {
    Json with_bad = captions;
    // The bad caption follows two good ones: a single unusable caption fails the whole list.
    with_bad.push_back(item.bad);
    EXPECT_EQ(error_of([&] { caption_prompt_lines(with_bad); }), item.expected);
  }
}

// A project whose timeline holds `captions`, and the answer each route gives.
class CaptionHighlights : public ::testing::Test {
protected:
  // Must stay declared before vantory_home: members are initialised in order of declaration, and
  // the variable's value is taken from this directory's path.
  testing::TempDir home;
  testing::ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  std::string id;
  // The routes that were called, in order: "hosted", or the agent kind as it was passed on.
  std::vector<std::string> asked;
  // Returned by both fake routes, whichever is called, so a test sets it before it calls
  // highlight().
  std::string answer;

  void SetUp() override { id = new_project("Talk")["id"]; }

  // Puts `captions` on the timeline; the project is then at revision 2.
  void set_captions(const Json& captions) {
    // The 1 is the revision of a newly created project, so this works once per project.
    // Normalise::None lets malformed captions reach the file, which the tests of unusable projects
    // rely on.
    change_project(ChangeRequest{id, 1, "测试", RecordUndo::No, Normalise::None},
                   [&](Json& project) { project["timeline"]["captions"] = captions; });
  }

  HighlightRoutes routes() {
    // The lambdas capture `this`, so the routes must not outlive the fixture. The prompt arrives
    // as a view and is copied into last_prompt, to be read after the call has returned.
    return HighlightRoutes{
        [this](std::string_view prompt) {
          asked.push_back("hosted");
          last_prompt = prompt;
          return answer;
        },
        [this](std::string_view kind, std::string_view prompt) {
          asked.push_back(std::string(kind));
          last_prompt = prompt;
          return answer;
        },
    };
  }
  // The default kind "rig" goes to the hosted route, so tests that are not about routing expect
  // "hosted" in `asked`.
  Json highlight(std::uint64_t revision, std::string_view agent = "rig") {
    return highlight_captions(id, revision, agent, routes());
  }
  std::string failure(std::uint64_t revision, std::string_view agent = "rig") {
    return error_of([&] { highlight(revision, agent); });
  }
  // Comparing raw bytes also shows a change of revision, history or formatting that a look at the
  // captions would miss.
  std::string stored_bytes() const {
    return read_file(home.path() / "projects" / id / "project.json");
  }

  std::string last_prompt;
};

// The first five kinds, the empty one among them, go to the hosted route. The remaining three go
// to the agent route with their spelling untouched, "Codex" as well as "codex".
TEST_F(CaptionHighlights, TheAgentKindChoosesTheRoute) {
  set_captions(Json::array({caption("a", "核心观点")}));
  answer = R"([{"id":"a","phrases":["核心"]}])";
  // Each successful save raises the revision, even when it stores the same phrases again, so the
  // loop has to count along from 2.
  std::uint64_t revision = 2;
  for (const char* agent : {"", "rig", "api", "goose", "builtin", "codex", "Codex", "kimi"}) {
    SCOPED_TRACE(agent);
    highlight(revision++, agent);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"hosted", "hosted", "hosted", "hosted", "hosted",
                                             "codex", "Codex", "kimi"}));
  // The ACP route is told not to touch anything besides.
  EXPECT_EQ(last_prompt, highlight_agent_prompt(highlight_prompt("a: 核心观点")));
  // last_prompt holds the prompt of the latest call, here "kimi", which went to the agent route.
  // That route's prompt is the ordinary one wrapped with this closing instruction.
  EXPECT_TRUE(last_prompt.ends_with("\n\n请直接输出上述 JSON 数组：不要使用任何工具，不要读取或修改"
                                    "任何文件，不要输出其他任何内容。"));
}

// A save first clears both the old `highlight` flag and the old `highlights` list, then writes the
// accepted phrases. Caption "b" loses its list because its single new phrase does not occur in its
// text, and "c" is not in the answer at all.
TEST_F(CaptionHighlights, SavingReplacesEveryCaptionsHighlights) {
  Json old_a = caption("a", "我们的核心观点");
  old_a["highlight"] = true;
  Json old_b = caption("b", "不被提到的一行");
  old_b["highlights"] = Json::array({"提到"});
  old_b["highlight"] = false;
  // Shares the id "a" with the first caption. Phrases are stored by id, so both receive them; this
  // later text is the one they are judged against, and it contains 核心观点 too.
  Json twin = caption("a", "另一句也有核心观点");
  set_captions(Json::array({old_a, old_b, caption("c", "第三行"), twin}));
  answer =
      "结果：[{\"id\":\"a\",\"phrases\":[\" 核心观点 \"]},{\"id\":\"b\",\"phrases\":[\"无关\"]}]";

  Json saved = highlight(2);
  EXPECT_EQ(saved["revision"], 3);
  EXPECT_EQ(saved["lastAction"], "自动画重点");
  EXPECT_EQ(saved["renderRevision"], 3);
  EXPECT_EQ(saved["history"].size(), 1u);
  Json captions = saved["timeline"]["captions"];
  ASSERT_EQ(captions.size(), 4u);
  for (const Json& stored : captions)
    EXPECT_FALSE(stored.contains("highlight")) << stored;
  EXPECT_EQ(captions[0]["highlights"], Json::array({"核心观点"}));
  EXPECT_FALSE(captions[1].contains("highlights"));
  EXPECT_FALSE(captions[2].contains("highlights"));
  EXPECT_EQ(captions[3]["highlights"], Json::array({"核心观点"}));
  EXPECT_EQ(captions[0]["text"], "我们的核心观点");
  // What was replied is what was written.
  EXPECT_TRUE(json_equal(read_json_file(home.path() / "projects" / id / "project.json"), saved));
}

// The caption already carries what the answer yields, so the picture would not change: the
// revision goes from 2 to 3 while renderRevision stays at 2.
TEST_F(CaptionHighlights, AnUnchangedSaveStillRaisesTheRevisionButNotTheRender) {
  Json a = caption("a", "核心观点");
  a["highlights"] = Json::array({"核心"});
  set_captions(Json::array({a}));
  answer = R"([{"id":"a","phrases":["核心"]}])";
  Json saved = highlight(2);
  EXPECT_EQ(saved["revision"], 3);
  EXPECT_EQ(saved["renderRevision"], 2);
}

TEST_F(CaptionHighlights, AStaleRevisionIsFoundOnlyAfterTheAnswerAndChangesNothing) {
  set_captions(Json::array({caption("a", "核心观点")}));
  answer = R"([{"id":"a","phrases":["核心"]}])";
  std::string before = stored_bytes();
  EXPECT_EQ(failure(1), "项目已被其他操作更新，请刷新后重试（当前版本为 2）");
  // The route was asked although the revision given, 1, was already out of date: the comparison
  // happens when the result is saved, not before the model is called.
  EXPECT_EQ(asked, std::vector<std::string>{"hosted"});
  EXPECT_EQ(stored_bytes(), before);
}

TEST_F(CaptionHighlights, UnusableProjectsAndAnswersChangeNothing) {
  struct Case {
    const char* name;
    Json captions;
    std::string answer;
    std::string expected;
    // Whether the route must be reached. Problems in the stored captions are found before the
    // model is asked, problems in the answer after it.
    bool asks;
  };
  const Case cases[] = {
      {"no captions", Json::array(), "[]", "请先转录文稿", false},
      // Such a document is refused when it is read, its member named.
      {"captions no array", Json::object(), "[]", "项目文件无效：timeline.captions", false},
      {"caption without text", Json::array({Json{{"id", "a"}}}), "[]", "缺少字段 text", false},
      {"no acceptable phrase", Json::array({caption("a", "核心观点")}),
       R"([{"id":"a","phrases":["无关"]}])", "模型未返回有效重点，请重试", true},
      {"two arrays", Json::array({caption("a", "核心观点")}), "[] []", "模型返回格式无效，请重试",
       true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // A new project per case starts the revisions over, so failure(2) fits each time. `id` has to
    // be replaced because failure() and stored_bytes() both work on it.
    id = new_project("Talk")["id"];
    set_captions(item.captions);
    answer = item.answer;
    asked.clear();
    std::string before = stored_bytes();
    EXPECT_EQ(failure(2), item.expected);
    EXPECT_EQ(asked.size(), item.asks ? 1u : 0u);
    EXPECT_EQ(stored_bytes(), before);
  }
}

// The message of the route's Error comes out unaltered. "rig" exercises the hosted route and
// "other" the agent route.
TEST_F(CaptionHighlights, AFailingRouteIsTheOperationsFailure) {
  set_captions(Json::array({caption("a", "核心观点")}));
  HighlightRoutes failing{
      [](std::string_view) -> std::string { throw Error("请先登录 Vantory 账户"); },
      [](std::string_view, std::string_view) -> std::string { throw Error("不支持的 Agent"); }};
  EXPECT_EQ(error_of([&] { highlight_captions(id, 2, "rig", failing); }), "请先登录 Vantory 账户");
  EXPECT_EQ(error_of([&] { highlight_captions(id, 2, "other", failing); }), "不支持的 Agent");
}

// Calls apply_caption_highlights directly, because highlight_captions would refuse such captions
// while building the prompt. The map does fit caption "a", yet nothing is written for it when a
// neighbour is malformed: the save is all or nothing.
TEST_F(CaptionHighlights, ASaveFindsCaptionsTheAnswerDidNotExpect) {
  set_captions(Json::array({caption("a", "核心观点")}));
  HighlightMap map{{"a", {"核心"}}};
  change_project(ChangeRequest{id, 2, "测试", RecordUndo::No, Normalise::None}, [](Json& project) {
    project["timeline"]["captions"].push_back(Json{{"id", 7}});
  });
  std::string before = stored_bytes();
  EXPECT_EQ(error_of([&] { apply_caption_highlights(id, 3, map); }), "缺少字段 id");
  EXPECT_EQ(stored_bytes(), before);
  // Still based on revision 3, because the refused save above did not raise it; this change makes
  // it 4.
  change_project(ChangeRequest{id, 3, "测试", RecordUndo::No, Normalise::None},
                 [](Json& project) { project["timeline"]["captions"] = "none"; });
  before = stored_bytes();
  EXPECT_EQ(error_of([&] { apply_caption_highlights(id, 4, map); }),
            "项目文件无效：timeline.captions");
  EXPECT_EQ(stored_bytes(), before);
}

} // namespace
} // namespace vantory
