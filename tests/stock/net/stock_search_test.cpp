// Searches of the stock libraries against their loopback fakes: the requests each library gets,
// the cache, the candidate files and the outcome of each library on its own.
#include "stock/fake_stock_server.h"
#include "stock/stock_search.h"

#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"

#include "support/uuid.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vantory::testing {
namespace {

// Runs searches against loopback servers with sample or scripted catalogs and checks three traces
// of them: the request a library received, the files left in a temporary data folder, and the
// summaries or error message handed back. The fixture sets the data folder and the keys first,
// then starts the server, and creates a project last, so that the project lands in the temporary
// folder. A search may be answered from the cache without any request, so tests that need a
// request use new arguments or an outdated cache file.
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

  // Declared before the override below, whose initializer reads this path; members are built in
  // the order of their declaration.
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  ScopedEnv pexels_key{"VANTORY_STOCK_PEXELS_API_KEY", "pk"};
  ScopedEnv pixabay_key{"VANTORY_STOCK_PIXABAY_API_KEY", "xk"};
  // Removes the variable, so a key set on the developer's machine cannot make this library
  // available.
  ScopedEnv unsplash_key{"VANTORY_STOCK_UNSPLASH_API_KEY", std::nullopt};
  FakeStockServer fake{{"openverse", "pexels", "pixabay", "unsplash"}};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::string project_id;
};

TEST_F(StockSearch, EachLibraryReportsOnItsOwnInSortedOrder) {
  Json args{{"projectId", project_id}, {"query", "blue sky"}, {"kind", "image"}};
  std::vector<StockProviderOutcome> outcomes = search_stock_providers(
      {"openverse", "pexels", "pixabay", "unsplash"}, "image", project_id, args);
  // Stops the test here on a wrong count, because the lines below index the list.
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

  // The arguments give no page or limit, so page 1 and five results are the defaults. Pixabay
  // takes its key in the query, and the space in the search text is sent as a plus.
  EXPECT_EQ(recorded_query("pixabay"),
            "/api/?key=xk&page=1&q=blue+sky&per_page=5&safesearch=true&image_type=photo");
  EXPECT_EQ(recorded_query("openverse"),
            "/v1/images/?page=1&q=blue+sky&page_size=5&source=wikimedia&license=cc0");
  EXPECT_EQ(fake.requests("openverse").back().header("Authorization"), "");
  EXPECT_EQ(recorded_query("unsplash"), "<none>");

  Json summary = outcomes[1].result->summaries[0];
  // These fields stay out of the summary. The candidate file checked below does hold the address
  // and the extension, found through the candidateId.
  for (const char* hidden : {"downloadUrl", "tracking", "extension", "projectId"})
    EXPECT_FALSE(summary.contains(hidden)) << hidden;
  Json stored = read_json_file(project_dir(project_id) / "stock-candidates" /
                               (summary["candidateId"].get<std::string>() + ".json"));
  EXPECT_EQ(stored["projectId"], project_id);
  EXPECT_TRUE(stored.contains("downloadUrl"));
  EXPECT_EQ(stored["extension"], "jpg");
}

TEST_F(StockSearch, AnIdenticalSearchIsAnsweredFromTheCacheWithTheSameCandidates) {
  Json args{{"projectId", project_id}, {"query", "sea"},           {"kind", "video"}, {"page", 2},
            {"limitPerProvider", 5},   {"orientation", "vertical"}};
  StockCredentials pexels = check_stock_credentials("pexels");
  search_stock_provider(project_id, args, pexels);
  // The "vertical" of the arguments becomes "portrait" for this library.
  EXPECT_EQ(recorded_query("pexels"),
            "/v1/videos/search?page=2&query=sea&per_page=5&orientation=portrait");
  // Kept to show at the end that the Pixabay searches sent nothing to Pexels.
  std::size_t sent = fake.requests("pexels").size();

  StockCredentials pixabay = check_stock_credentials("pixabay");
  Json image{{"projectId", project_id}, {"query", "sea"}, {"kind", "image"}};
  StockSearchResult first = search_stock_provider(project_id, image, pixabay);
  StockSearchResult second = search_stock_provider(project_id, image, pixabay);
  // Two equal searches, one request: the second was answered from the cache.
  EXPECT_EQ(fake.requests("pixabay").size(), 1u);
  // The same result keeps its candidate, whose file is written again rather than added.
  EXPECT_EQ(first.summaries[0]["candidateId"], second.summaries[0]["candidateId"]);
  EXPECT_TRUE(is_uuid(first.summaries[0]["candidateId"].get<std::string>()));
  // One video, then the same image twice.
  EXPECT_EQ(names_in(project_dir(project_id) / "stock-candidates").size(), 2u);
  // Another project's search of the same result has a candidate of its own.
  const std::string other = new_project("Other")["id"];
  // The arguments still carry the first project's id, so the candidate follows the function's
  // first parameter and not the arguments. The cached answer is shared between projects, as the
  // request count below stays at one.
  EXPECT_NE(search_stock_provider(other, image, pixabay).summaries[0]["candidateId"],
            first.summaries[0]["candidateId"]);

  Json reordered{{"query", "sea"}, {"projectId", project_id}, {"kind", "image"}};
  search_stock_provider(project_id, reordered, pixabay);
  EXPECT_EQ(fake.requests("pixabay").size(), 1u) << "projectId is not part of the key";
  // The order of the remaining arguments counts: query then kind was cached, kind then query is a
  // new key and sends a second request.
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
  // Pixabay refuses square images and any direction for videos, while a null orientation counts as
  // no filter and lets the search through.
  const Case orientations[] = {
      {"square image", "square", "image", "Pixabay 不支持 square 筛选"},
      {"oriented video", "horizontal", "video", "Pixabay 视频不支持方向筛选"},
      {"video without orientation", nullptr, "video", "<no error>"},
  };
  for (const Case& c : orientations) {
    SCOPED_TRACE(c.name);
    Json oriented{{"query", "x"}, {"kind", c.kind}, {"orientation", c.orientation}};
    EXPECT_EQ(error_of([&] { search_stock_provider(project_id, oriented, pixabay); }), c.message);
  }
  EXPECT_EQ(fake.requests("pixabay").back().path, "/api/videos/");
}

TEST_F(StockSearch, EachLibraryGetsItsOwnQuery) {
  // Replaces the fixture's missing key for this test only; the fixture's state returns when it
  // goes out of scope.
  ScopedEnv unsplash("VANTORY_STOCK_UNSPLASH_API_KEY", "uk");
  struct Case {
    const char* provider;
    Json args;
    const char* request;
  };
  // The shared orientation words are translated per library: square becomes "squarish" for
  // Unsplash and horizontal becomes "landscape" for Pexels.
  const Case cases[] = {
      {"unsplash",
       {{"query", "sea"}, {"kind", "image"}, {"orientation", "square"}},
       "/search/photos?page=1&query=sea&per_page=5&content_filter=high&orientation=squarish"},
      {"pixabay",
       {{"query", "blue sky"}, {"kind", "image"}, {"page", 3}, {"limitPerProvider", 4}},
       "/api/?key=xk&page=3&q=blue+sky&per_page=4&safesearch=true&image_type=photo"},
      {"pexels",
       {{"query", "sea"}, {"kind", "image"}, {"orientation", "horizontal"}},
       "/v1/search?page=1&query=sea&per_page=5&orientation=landscape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    search_stock_provider(project_id, c.args, check_stock_credentials(c.provider));
    EXPECT_EQ(recorded_query(c.provider), c.request);
    // The header is expected from Unsplash alone. The provider is turned into a string first
    // because comparing two char pointers would compare addresses.
    EXPECT_EQ(fake.requests(c.provider).back().header("Accept-Version"),
              std::string(c.provider) == "unsplash" ? "v1" : "");
  }
}

TEST(StockSearchFreesound, MusicAndDurationsShapeTheQuery) {
  TempDir home;
  ScopedEnv vantory_home("VANTORY_HOME", home.path().string());
  ScopedEnv token("VANTORY_STOCK_FREESOUND_ACCESS_TOKEN", "ft");
  FakeStockServer fake{{"freesound"}};
  fake.serve_sample_catalogs();
  fake.start();
  auto env = fake.set_environment();
  std::string project_id = new_project("Sounds")["id"];
  StockCredentials credentials = check_stock_credentials("freesound");
  // The same list of fields, with its commas percent-encoded, is expected in all three queries.
  const std::string fields =
      "&fields=id%2Cname%2Cusername%2Curl%2Clicense%2Cduration%2Ctype%2Cpreviews%2Cdownload%2Ctags";
  struct Case {
    Json args;
    std::string query;
  };
  // Music is searched as sound with the word "music" added. A missing bound is filled in: a
  // minimum of 5 alone gives 5 to 86400, a maximum of 12.5 alone gives 0 to 12.5. With no duration
  // or licence wish the filter is left out, and with both they share one filter.
  const Case cases[] = {
      {{{"query", "rain"}, {"kind", "music"}, {"minDuration", 5}},
       "page=1&query=rain+music&page_size=5" + fields + "&filter=duration%3A%5B5+TO+86400%5D"},
      {{{"query", "rain"}, {"kind", "audio"}}, "page=1&query=rain&page_size=5" + fields},
      {{{"query", "rain"}, {"kind", "audio"}, {"cc0Only", true}, {"maxDuration", 12.5}},
       "page=1&query=rain&page_size=5" + fields +
           "&filter=license%3A%22Creative+Commons+0%22+duration%3A%5B0+TO+12.5%5D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_compact_json(c.args));
    StockSearchResult result = search_stock_provider(project_id, c.args, credentials);
    EXPECT_EQ(fake.requests("freesound").back().query, c.query);
    EXPECT_EQ(fake.requests("freesound").back().header("Authorization"), "Bearer ft");
    ASSERT_EQ(result.summaries.size(), 1u);
    // The music search too comes back as "audio".
    EXPECT_EQ(result.summaries[0]["kind"], "audio");
    EXPECT_FALSE(result.more);
  }
}

// Answers scripted per case: which items fail the library and how far the pages go.
TEST(StockSearchAnswers, ItemsAndPagesDecideEachLibrarysOutcome) {
  TempDir home;
  ScopedEnv vantory_home("VANTORY_HOME", home.path().string());
  ScopedEnv pexels_key("VANTORY_STOCK_PEXELS_API_KEY", "pk");
  ScopedEnv pixabay_key("VANTORY_STOCK_PIXABAY_API_KEY", "xk");
  // Shared with both routes, so changing the text before a search changes what either library
  // answers.
  auto answer = std::make_shared<std::string>();
  auto scripted = [answer](const httplib::Request&, httplib::Response& r) {
    r.set_content(*answer, "application/json");
  };
  FakeStockServer fake{{"pexels", "pixabay"}};
  fake.route("pexels", "/v1/search", scripted);
  fake.route("pixabay", "/api/", scripted);
  fake.start();
  auto env = fake.set_environment();
  std::string project_id = new_project("Answers")["id"];

  // Builds a page of photos in which the item at bad_at links to a foreign host. The first number
  // counts all items, the bad one included.
  auto photos = [&](int good, int bad_at) {
    std::string o = fake.origin("pexels");
    Json list = Json::array();
    for (int i = 0; i < good; ++i) {
      std::string page = i == bad_at ? "https://example.com/" : o + "photo/";
      list.push_back(Json{{"id", i}, {"url", page}, {"src", {{"original", o + "p.jpg"}}}});
    }
    return Json{{"photos", list}}.dump();
  };
  // One usable photo, one object with a negative id and one plain string, so items of the wrong
  // type are covered as well as bad values.
  auto mixed_photos = [&] {
    std::string o = fake.origin("pexels");
    Json good{{"id", 7}, {"url", o + "photo/"}, {"src", {{"original", o + "p.jpg"}}}};
    return Json{{"photos", Json::array({good, Json{{"id", -5}}, "<html><body>500</body></html>"})}}
        .dump();
  };
  // The page holds a single hit whatever the total says, so only totalHits decides whether more
  // pages are reported.
  auto hits = [&](int total) {
    std::string o = fake.origin("pixabay");
    Json hit{{"id", 1}, {"pageURL", o + "1/"}, {"largeImageURL", o + "1.jpg"}};
    return Json{{"hits", {hit}}, {"totalHits", total}}.dump();
  };
  struct Case {
    const char* name;
    const char* provider;
    std::string body;
    Json extra;
    std::string outcome;
  };
  // Six photos with one bad leave five, whichever place the bad one has. A page with only bad
  // items is an empty result, but an answer without the item array is an error. Page 4 of 25
  // reaches hit 100, so a total of 100 ends there and 101 has more.
  const Case cases[] = {
      // A bad item is passed over; the page keeps the others.
      {"a bad third item", "pexels", photos(6, 2), Json::object(), "5 false"},
      {"a bad sixth item", "pexels", photos(6, 5), Json::object(), "5 false"},
      {"a good item, a negative id and markup", "pexels", mixed_photos(), Json::object(),
       "1 false"},
      {"only bad items", "pexels", R"({"photos":[{"id":-5},"<html>"]})", Json::object(), "0 false"},
      {"no item array", "pexels", R"({"page":1})", Json::object(),
       "资源平台返回了不匹配的目录格式"},
      {"an array answer", "pexels", "[]", Json::object(), "资源平台返回了不匹配的目录格式"},
      {"100 hits at page 4 of 25",
       "pixabay",
       hits(100),
       {{"page", 4}, {"limitPerProvider", 25}},
       "1 false"},
      {"101 hits at page 4 of 25",
       "pixabay",
       hits(101),
       {{"page", 4}, {"limitPerProvider", 25}},
       "1 true"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *answer = c.body;
    // A new query for each round gives a new cache key; otherwise an earlier answer would hide the
    // scripted one.
    Json args{{"query", "q" + std::to_string(++round)}, {"kind", "image"}};
    args.update(c.extra);
    std::string outcome;
    try {
      StockSearchResult result =
          search_stock_provider(project_id, args, check_stock_credentials(c.provider));
      // Success is written as the count and the more flag, and a failure as its message, so one
      // string covers both kinds of case.
      outcome = std::to_string(result.summaries.size()) + (result.more ? " true" : " false");
    } catch (const Error& error) {
      outcome = error.message();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// The cache file of a search is found by its key; these cases rewrite it by hand.
TEST_F(StockSearch, OnlyACurrentWellFormedCacheFileAnswers) {
  const std::chrono::system_clock::time_point fixed{std::chrono::seconds(1700000000)};
  // Freezes the search's clock, so expiry can be tested to the second.
  set_stock_search_clock([fixed] { return fixed; });
  StockCredentials pixabay = check_stock_credentials("pixabay");
  Json args{{"query", "sea"}, {"kind", "image"}};
  search_stock_provider(project_id, args, pixabay);
  std::vector<std::string> files = names_in(home.path() / "stock-cache");
  ASSERT_EQ(files.size(), 1u);
  std::filesystem::path cache = home.path() / "stock-cache" / files[0];
  Json written = read_json_file(cache);
  EXPECT_EQ(keys_of(written), (std::vector<std::string>{"items", "more", "expiresAt"}));
  // An entry lives for 86400 seconds, one day, counted from the frozen time.
  EXPECT_EQ(written["expiresAt"], 1700000000 + 86400);

  struct Case {
    const char* name;
    std::string text;
    bool asks;
    const char* message;
  };
  const std::string items = to_compact_json(written["items"]);
  // An entry answers only while its expiry lies after the clock: 1700000001 does, 1700000000 does
  // not. An expiry written as a fraction or with an exponent is not accepted even when its value
  // is later. Those files and broken JSON lead to a new request, but a current file without items
  // is an error and nothing is sent.
  const Case cases[] = {
      {"current", R"({"items":)" + items + R"(,"more":true,"expiresAt":1700000001})", false, ""},
      {"expires this second", R"({"items":[],"more":false,"expiresAt":1700000000})", true, ""},
      {"fractional", R"({"items":[],"more":false,"expiresAt":1700000001.0})", true, ""},
      {"exponent", R"({"items":[],"more":false,"expiresAt":1.8e9})", true, ""},
      {"not JSON", "{items", true, ""},
      {"no items", R"({"more":false,"expiresAt":1800000000})", false, "资源缓存格式无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_atomic(cache, c.text);
    std::size_t before = fake.requests("pixabay").size();
    std::string outcome = error_of([&] { search_stock_provider(project_id, args, pixabay); });
    // An empty message in the table stands for a search without an error.
    EXPECT_EQ(outcome, *c.message ? c.message : "<no error>");
    EXPECT_EQ(fake.requests("pixabay").size(), before + (c.asks ? 1 : 0));
    // After asking again the search replaces the file, so a full day's expiry is back in it.
    if (c.asks)
      EXPECT_EQ(read_json_file(cache)["expiresAt"], 1700000000 + 86400);
  }
  // The clock is shared by the whole process, so later tests would otherwise run at the frozen
  // time.
  set_stock_search_clock(nullptr);
}

// A folder the search cannot make is reported with the system's message, not with the library's
// English text and the data folder's path.
TEST_F(StockSearch, AFolderThatCannotBeMadeGivesTheSystemsMessage) {
  StockCredentials pixabay = check_stock_credentials("pixabay");
  const Json args{{"query", "sea"}, {"kind", "image"}};
  const std::filesystem::path places[] = {home.path() / "stock-cache",
                                          project_dir(project_id) / "stock-candidates"};
  for (const std::filesystem::path& place : places) {
    SCOPED_TRACE(place.filename().string());
    // A plain file takes the folder's name, so the folder cannot be made and the system reports
    // ENOTDIR.
    write_file(place, "a file where the folder goes");
    EXPECT_EQ(error_of([&] { search_stock_provider(project_id, args, pixabay); }),
              system_error(ENOTDIR).message());
    // Clears the way again, so that in the second round only the candidates folder is blocked.
    std::filesystem::remove(place);
  }
  // Both failures came before any request, so a search that cannot store its result does not use
  // up the library's quota.
  EXPECT_TRUE(fake.requests("pixabay").empty());
}

} // namespace
} // namespace vantory::testing
