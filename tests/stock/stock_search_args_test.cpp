/*
 * Checks the rules for a stock search before any library is asked. parse_stock_search_args is
 * given a whole argument object and must report the expected message, or none.
 * choose_stock_providers is given the arguments and a kind, and returns a sorted list without
 * repeats or throws a message of its own. Both tests are tables, so a new rule mostly means a new
 * row.
 */
#include "stock/stock_search_args.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <variant>

namespace vantory::testing {
namespace {

// Repeats whole UTF-8 text. One hundred copies of "海" are 300 bytes, so the rows at 100 and 101
// show that the query limit counts characters, not bytes.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST(StockSearchArgs, EachRuleGivesItsMessageInOrder) {
  struct Case {
    const char* name;
    Json args;
    const char* message; // "" when the arguments pass
  };
  // The kind is audio because duration and cc0Only are refused for image and video; with those
  // kinds, the filter rows would fail with a different message.
  const Json base{{"query", "sea"}, {"kind", "audio"}};
  // Works on a copy: update replaces a member of the same name and adds the rest, so rows do not
  // affect each other.
  auto with = [&](Json extra) {
    Json args = base;
    args.update(extra);
    return args;
  };
  // Type is judged before range: page 0 is out of range, but -1, 1.5, 2.0 and null are "not an
  // integer". Durations do accept 30.0, and equal limits pass. The padded query has 102 characters
  // and passes because it is trimmed before counting. cc0Only set to false is still refused for an
  // image, since the member's presence is what counts.
  const Case cases[] = {
      {"plain", base, ""},
      {"no query", Json{{"kind", "image"}}, "缺少字段 query"},
      {"blank query", with({{"query", "   "}}), "搜索词需为 1–100 字"},
      {"100 Chinese characters", with({{"query", repeated("海", 100)}}), ""},
      {"101 Chinese characters", with({{"query", repeated("海", 101)}}), "搜索词需为 1–100 字"},
      {"padded 100", with({{"query", " " + repeated("海", 100) + " "}}), ""},
      {"bad kind", with({{"kind", "Image"}}), "kind 需为 video/image/audio/music"},
      {"page 0", with({{"page", 0}}), "分页参数超出范围"},
      {"page 1000", with({{"page", 1000}}), ""},
      {"page 1001", with({{"page", 1001}}), "分页参数超出范围"},
      {"page 1.5", with({{"page", 1.5}}), "分页参数需为整数"},
      {"page 2.0", with({{"page", 2.0}}), "分页参数需为整数"},
      {"page -1", with({{"page", -1}}), "分页参数需为整数"},
      {"page text", with({{"page", "2"}}), "分页参数需为整数"},
      {"page null", with({{"page", nullptr}}), "分页参数需为整数"},
      {"limit 2", with({{"limitPerProvider", 2}}), "分页参数超出范围"},
      {"limit 3", with({{"limitPerProvider", 3}}), ""},
      {"limit 20", with({{"limitPerProvider", 20}}), ""},
      {"limit 21", with({{"limitPerProvider", 21}}), "分页参数超出范围"},
      {"orientation", with({{"orientation", "square"}}), ""},
      {"bad orientation", with({{"orientation", nullptr}}), "orientation 无效"},
      {"cc0Only text", with({{"cc0Only", "yes"}}), "cc0Only 需为布尔值"},
      {"min -1", with({{"minDuration", -1}}), "时长筛选无效"},
      {"max over a day", with({{"maxDuration", 86401}}), "时长筛选无效"},
      {"min 10 max 5", with({{"minDuration", 10}, {"maxDuration", 5}}), "时长范围无效"},
      {"min 30 max 30", with({{"minDuration", 30}, {"maxDuration", 30.0}}), ""},
      {"min 30 alone", with({{"minDuration", 30}}), ""},
      {"cc0Only false with image", with({{"kind", "image"}, {"cc0Only", false}}),
       "时长与 CC0 筛选目前仅适用于音频"},
      {"duration with video", with({{"kind", "video"}, {"maxDuration", 5}}),
       "时长与 CC0 筛选目前仅适用于音频"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcome = error_of([&] { parse_stock_search_args(c.args); });
    // error_of gives "<no error>" when nothing is thrown, so the table's "" has to be turned into
    // that text.
    EXPECT_EQ(outcome, *c.message ? c.message : "<no error>");
  }
}

TEST(StockSearchArgs, TheProvidersAreCheckedSortedAndUnique) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    Json args;
    const char* kind;
    // The list on success, or the message when the choice is refused.
    std::variant<List, std::string> outcome;
  };
  // The limit of five applies before repeats are removed, so six times "pexels" is refused
  // although it names one library. An explicit null is an error, while a missing member selects
  // the default for the kind. The kind filters only that default: freesound stays when it is named
  // for an image search.
  const Case cases[] = {
      {"repeats", Json{{"providers", {"unsplash", "pexels", "pexels"}}}, "image",
       List{"pexels", "unsplash"}},
      {"empty", Json{{"providers", Json::array()}}, "image", std::string("请选择 1–5 个平台")},
      {"six", Json{{"providers", {"pexels", "pexels", "pexels", "pexels", "pexels", "pexels"}}},
       "image", std::string("请选择 1–5 个平台")},
      {"null", Json{{"providers", nullptr}}, "image", std::string("providers 需为数组")},
      {"text", Json{{"providers", "pexels"}}, "image", std::string("providers 需为数组")},
      {"capital", Json{{"providers", {"Pexels"}}}, "image", std::string("未知素材平台")},
      {"number", Json{{"providers", {1}}}, "image", std::string("平台名称无效")},
      {"a library of another kind stays", Json{{"providers", {"freesound"}}}, "image",
       List{"freesound"}},
      {"image default", Json::object(), "image",
       List{"openverse", "pexels", "pixabay", "unsplash"}},
      {"video default", Json::object(), "video", List{"pexels", "pixabay"}},
      {"music default", Json::object(), "music", List{"freesound"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (const List* expected = std::get_if<List>(&c.outcome))
      EXPECT_EQ(choose_stock_providers(c.args, c.kind), *expected);
    else
      EXPECT_EQ(error_of([&] { choose_stock_providers(c.args, c.kind); }),
                std::get<std::string>(c.outcome));
  }
  // An empty list passes here, so it is the 1–5 rule in the table above that refuses an empty
  // choice.
  EXPECT_TRUE(all_known_stock_providers({}));
}

} // namespace
} // namespace vantory::testing
