#include "stock/stock_candidates.h"

#include "common/test_support.h"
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
    for (const auto& [member, expected] : c["expect"].items()) {
      SCOPED_TRACE(member);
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

INSTANTIATE_TEST_SUITE_P(Libraries, StockCandidateFixtures,
                         ::testing::Values("openverse", "pexels", "pixabay", "unsplash",
                                           "freesound"));

TEST(StockCandidates, OnlyFreesoundWithoutATokenLacksTheOriginal) {
  EXPECT_FALSE(stock_original_available({"freesound", "key", ""}));
  EXPECT_TRUE(stock_original_available({"freesound", "", "token"}));
  EXPECT_TRUE(stock_original_available({"pexels", "", ""}));
}

} // namespace
} // namespace vantory::testing
