/*
 * Checks how one item from a stock library's answer becomes a candidate. The parameterised suite
 * feeds the items of a JSON fixture to parse_stock_results and compares the error or the members
 * that come back. The naming test reads the same fixtures again and varies the title and the
 * stored interface language, so four of them must keep an untitled case. The last test asks
 * stock_original_available about credentials alone, without an item.
 */
#include "stock/stock_candidates.h"

#include "common/test_support.h"
#include "platform/settings.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// Each fixture file holds one library's cases: an item with the members its candidate must have,
// or the one message it must fail with.
class StockCandidateFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(StockCandidateFixtures, EachItemGivesItsCandidateOrItsMessage) {
  std::string provider = GetParam();
  Json fixture =
      read_json_file(std::filesystem::path(VANTORY_FIXTURES) / "stock" / (provider + ".json"));
  // Without this, a fixture with no cases would pass, because the loop below would have nothing to
  // check.
  ASSERT_FALSE(fixture["cases"].empty());
  for (const Json& c : fixture["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    StockCredentials credentials{provider, "key", c.value("accessToken", "")};
    std::string kind = c["kind"];
    if (c.contains("error")) {
      EXPECT_EQ(error_of([&] { parse_stock_results(credentials, kind, c["item"]); }),
                c["error"].get<std::string>());
      continue;
    }
    Json candidate = parse_stock_results(credentials, kind, c["item"]);
    // Only the listed members are compared, so an extra one goes unnoticed unless the case also
    // has "keys", which pins the whole list and its order.
    for (const auto& [member, expected] : c["expect"].items()) {
      SCOPED_TRACE(member);
      // This must come before the lookup below: [] on a non-const Json adds a missing member as
      // null, which would also upset the key checks further down.
      ASSERT_TRUE(candidate.contains(member));
      EXPECT_EQ(candidate[member], expected);
    }
    if (c.contains("keys"))
      EXPECT_EQ(Json(keys_of(candidate)), c["keys"]);
    bool unsplash = provider == "unsplash";
    EXPECT_EQ(candidate.contains("authorPage"), unsplash);
    EXPECT_EQ(candidate.contains("tracking"), unsplash);
    EXPECT_EQ(keys_of(candidate).back(), "attributionRequired");
  }
}

// Each value serves as both the provider name and the fixture's file name, so a new library here
// needs a JSON file of the same name.
INSTANTIATE_TEST_SUITE_P(Libraries, StockCandidateFixtures,
                         ::testing::Values("openverse", "pexels", "pixabay", "unsplash",
                                           "freesound"));

// An item without a title member is named from its library and kind in the language the window
// chose last; an empty title stays as the library gave it.
TEST(StockCandidates, AnUntitledItemIsNamedFromItsLibraryAndKindInTheInterfaceLanguage) {
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  struct Case {
    const char* provider;
    const char* title_member;
    const char* chinese;
    const char* english;
  } cases[] = {
      {"pexels", "alt", "Pexels 素材", "Pexels video"},
      {"pixabay", "tags", "Pixabay 素材", "Pixabay video"},
      {"openverse", "title", "开放许可图片", "Openverse image"},
      {"freesound", "name", "Freesound 声音", "Freesound sound"},
  };
  for (const Case& c : cases) {
    Json fixture = read_json_file(std::filesystem::path(VANTORY_FIXTURES) / "stock" /
                                  (std::string(c.provider) + ".json"));
    // The fixture's untitled case, which the Chinese fallback names.
    const Json* untitled = nullptr;
    // json_member is used because a case that expects an error need not have "expect", and [] on a
    // const Json must not be given a missing key.
    for (const Json& candidate : fixture["cases"])
      if (json_member(json_member(candidate, "expect"), "title") == c.chinese)
        untitled = &candidate;
    ASSERT_NE(untitled, nullptr) << c.provider;
    for (const char* language : {"zh", "en"}) {
      store_interface_language(language);
      // The null stands for "leave the item without a title", not for a title of null; only "" is
      // written into the item.
      for (const Json& title : {Json(), Json("")}) {
        SCOPED_TRACE(std::string(c.provider) + " " + language + " " + title.dump());
        // A fresh copy each round, or the empty title set for "zh" would still be there when "en"
        // tests the untitled item.
        Json item = (*untitled)["item"];
        if (!title.is_null())
          item[c.title_member] = title;
        Json candidate = parse_stock_results({c.provider, "key", "token"},
                                             (*untitled)["kind"].get<std::string>(), item);
        const char* named = std::string(language) == "en" ? c.english : c.chinese;
        EXPECT_EQ(candidate["title"], title.is_null() ? Json(named) : title);
      }
    }
  }
}

TEST(StockCandidates, OnlyFreesoundWithoutATokenLacksTheOriginal) {
  // The token alone decides for freesound: a key without it gives false, a token without a key
  // gives true.
  EXPECT_FALSE(stock_original_available({"freesound", "key", ""}));
  EXPECT_TRUE(stock_original_available({"freesound", "", "token"}));
  EXPECT_TRUE(stock_original_available({"pexels", "", ""}));
}

} // namespace
} // namespace vantory::testing
