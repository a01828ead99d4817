// Searches of the stock libraries against their loopback fakes: the requests each library gets,
// the cache, the candidate files and the outcome of each library on its own.
#include "stock/fake_stock_server.h"
#include "stock/stock_search.h"

#include "store/project.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

class StockSearch : public ::testing::Test {
protected:
  void SetUp() override {
    fake.serve_sample_catalogs();
    fake.start();
    env = fake.set_environment();
    project_id = new_project("Stock")["id"];
  }

  std::string recorded_query(const std::string& provider) {
    std::vector<RecordedRequest> requests = fake.requests(provider);
    return requests.empty() ? "<none>" : requests.back().path + "?" + requests.back().query;
  }

  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  ScopedEnv pexels_key{"VANTORY_STOCK_PEXELS_API_KEY", "pk"};
  ScopedEnv pixabay_key{"VANTORY_STOCK_PIXABAY_API_KEY", "xk"};
  ScopedEnv unsplash_key{"VANTORY_STOCK_UNSPLASH_API_KEY", std::nullopt};
  FakeStockServer fake{{"openverse", "pexels", "pixabay", "unsplash"}};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::string project_id;
};

TEST_F(StockSearch, EachLibraryReportsOnItsOwnInSortedOrder) {
  Json args{{"projectId", project_id}, {"query", "blue sky"}, {"kind", "image"}};
  std::vector<StockProviderOutcome> outcomes = search_stock_providers(
      {"openverse", "pexels", "pixabay", "unsplash"}, "image", project_id, args);
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].provider, "openverse");
  ASSERT_TRUE(outcomes[0].result) << outcomes[0].error;
  EXPECT_EQ(outcomes[0].result->summaries.size(), 1u);
  EXPECT_EQ(outcomes[0].result->summaries[0]["providerAssetId"], "g");
  ASSERT_TRUE(outcomes[1].result) << outcomes[1].error;
  EXPECT_TRUE(outcomes[1].result->more);
  ASSERT_TRUE(outcomes[2].result) << outcomes[2].error;
  EXPECT_FALSE(outcomes[2].result->more);
  EXPECT_FALSE(outcomes[3].result);
  EXPECT_EQ(outcomes[3].error, "此素材来源暂不可用，请尝试其他来源");

  EXPECT_EQ(recorded_query("pixabay"),
            "/api/?key=xk&page=1&q=blue+sky&per_page=5&safesearch=true&image_type=photo");
  EXPECT_EQ(recorded_query("openverse"),
            "/v1/images/?page=1&q=blue+sky&page_size=5&source=wikimedia&license=cc0");
  EXPECT_EQ(fake.requests("openverse").back().header("Authorization"), "");
  EXPECT_EQ(recorded_query("unsplash"), "<none>");

  Json summary = outcomes[1].result->summaries[0];
  for (const char* hidden : {"downloadUrl", "tracking", "extension", "projectId"})
    EXPECT_FALSE(summary.contains(hidden)) << hidden;
  Json stored = read_json_file(project_dir(project_id) / "stock-candidates" /
                               (summary["candidateId"].get<std::string>() + ".json"));
  EXPECT_EQ(stored["projectId"], project_id);
  EXPECT_TRUE(stored.contains("downloadUrl"));
  EXPECT_EQ(stored["extension"], "jpg");
}

TEST_F(StockSearch, AnIdenticalSearchIsAnsweredFromTheCacheWithNewCandidates) {
  Json args{{"projectId", project_id}, {"query", "sea"},           {"kind", "video"}, {"page", 2},
            {"limitPerProvider", 5},   {"orientation", "vertical"}};
  StockCredentials pexels = check_stock_credentials("pexels");
  search_stock_provider(project_id, args, pexels);
  EXPECT_EQ(recorded_query("pexels"),
            "/v1/videos/search?page=2&query=sea&per_page=5&orientation=portrait");
  std::size_t sent = fake.requests("pexels").size();

  StockCredentials pixabay = check_stock_credentials("pixabay");
  Json image{{"projectId", project_id}, {"query", "sea"}, {"kind", "image"}};
  StockSearchResult first = search_stock_provider(project_id, image, pixabay);
  StockSearchResult second = search_stock_provider(project_id, image, pixabay);
  EXPECT_EQ(fake.requests("pixabay").size(), 1u);
  EXPECT_NE(first.summaries[0]["candidateId"], second.summaries[0]["candidateId"]);
  // One video, then the same image twice.
  EXPECT_EQ(names_in(project_dir(project_id) / "stock-candidates").size(), 3u);

  Json reordered{{"query", "sea"}, {"projectId", project_id}, {"kind", "image"}};
  search_stock_provider(project_id, reordered, pixabay);
  EXPECT_EQ(fake.requests("pixabay").size(), 1u) << "projectId is not part of the key";
  Json swapped{{"kind", "image"}, {"query", "sea"}};
  search_stock_provider(project_id, swapped, pixabay);
  EXPECT_EQ(fake.requests("pixabay").size(), 2u);
  EXPECT_EQ(fake.requests("pexels").size(), sent);

  struct Case {
    const char* name;
    Json orientation;
    const char* kind;
    const char* message;
  };
  const Case refused[] = {
      {"square image", "square", "image", "Pixabay 不支持 square 筛选"},
      {"oriented video", "horizontal", "video", "Pixabay 视频不支持方向筛选"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Json oriented{{"query", "x"}, {"kind", c.kind}, {"orientation", c.orientation}};
    EXPECT_EQ(error_of([&] { search_stock_provider(project_id, oriented, pixabay); }), c.message);
  }
}

} // namespace
} // namespace vantory::testing
