// The guarded stock transport against the loopback HTTPS fakes of the libraries.
#include "stock/fake_stock_server.h"
#include "stock/stock_transport.h"

#include "support/error.h"
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

// Runs the stock transport against loopback servers that play the libraries, covering redirects,
// credentials, name resolution, timeouts, size limits and cancelling. The fixture registers
// scripted routes, starts the server and then points the environment at it, so a test names a path
// and compares the JSON or the error message that comes back. The server's record of received
// requests is the second witness: it shows what was sent and what was held back. The resolver and
// the environment belong to the whole process, so the fixture puts them back after each test.
class StockNet : public ::testing::Test {
protected:
  void SetUp() override {
    fake.route("pexels", "/v1/ok", FakeStockServer::json(R"({"ok":true})"));
    // Steps 1 to 6 redirect to the next number and step 7 answers, so the starting number sets the
    // length: /chain/2 takes five redirects and /chain/1 takes six.
    for (int i = 1; i <= 6; ++i)
      fake.route("pexels", "/chain/" + std::to_string(i),
                 FakeStockServer::redirect(302, "/chain/" + std::to_string(i + 1)));
    fake.route("pexels", "/chain/7", FakeStockServer::json(R"({"end":7})"));
    // The Location has no leading slash, so it resolves against the folder of the current path and
    // gives /relative/next with the query x=1.
    fake.route("pexels", "/relative/start", FakeStockServer::redirect(301, "next?x=1"));
    fake.route("pexels", "/relative/next", FakeStockServer::json(R"({"relative":true})"));
    // The handler captures the fixture because the other origin is looked up when a request
    // arrives, after the servers have started.
    fake.route("pexels", "/to-port", [this](const httplib::Request&, httplib::Response& r) {
      r.status = 307;
      r.set_header("Location", fake.origin("pixabay") + "landing");
    });
    // Answers 500 if the Authorization header came along, which turns a leaked credential into a
    // failed fetch in the test.
    fake.route("pixabay", "/landing", [](const httplib::Request& request, httplib::Response& r) {
      // Credentials never reach another origin.
      r.status = request.has_header("Authorization") ? 500 : 200;
      r.set_content(R"({"landed":true})", "application/json");
    });
    fake.route("pexels", "/refused/http", [this](const httplib::Request&, httplib::Response& r) {
      r.status = 302;
      r.set_header("Location", "http://127.0.0.1:" + port("pexels") + "/v1/ok");
    });
    fake.route("pexels", "/refused/other-library",
               FakeStockServer::redirect(302, "https://cdn.pixabay.com/a.jpg"));
    fake.route("pexels", "/refused/user", [this](const httplib::Request&, httplib::Response& r) {
      r.status = 302;
      r.set_header("Location", "https://me@127.0.0.1:" + port("pexels") + "/v1/ok");
    });
    fake.route("pexels", "/status/304", FakeStockServer::redirect(304, ""));
    // The hex escape ends at 7f because "o" is not a hex digit, so the path holds a DEL character
    // followed by "ok".
    fake.route("pexels", "/status/control", FakeStockServer::redirect(302, "/v1/\x7fok"));
    fake.route("pexels", "/status/bracket", FakeStockServer::redirect(302, "https://["));
    for (int code : {401, 403, 429, 404, 500})
      fake.route("pexels", "/status/" + std::to_string(code), FakeStockServer::status(code));
    fake.route("pexels", "/size/over", FakeStockServer::false_length(kMaxStockCatalogBytes + 1, 0));
    // One bracket, the limit minus two spaces and one bracket make exactly the limit, and since
    // JSON ignores the spaces the body parses as an empty array.
    fake.route("pexels", "/size/exact", [](const httplib::Request&, httplib::Response& r) {
      std::string body = "[" + std::string(kMaxStockCatalogBytes - 2, ' ') + "]";
      r.set_content(body, "application/json");
    });
    fake.route("pexels", "/size/growing", FakeStockServer::slow(65, 65536, 0ms));
    fake.route("pexels", "/body/empty", FakeStockServer::json(""));
    fake.route("pexels", "/body/html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><body>Oops</body></html>", "text/html");
    });
    fake.route("pexels", "/body/cut", FakeStockServer::false_length(1000, 10));
    // Fifteen pieces at 100 ms apart take about 1.5 s: longer than a total limit of 1 s, but with
    // no long silence between pieces.
    fake.route("pexels", "/body/slow", FakeStockServer::slow(15, 2048, 100ms));
    fake.route("pexels", "/body/stalled", FakeStockServer::stalled(1 << 20, stall_closed));
    fake.start();
    env = fake.set_environment();
  }
  void TearDown() override { set_stock_resolver(nullptr); }

  std::string port(const std::string& provider) {
    std::string origin = fake.origin(provider);
    return origin.substr(origin.rfind(':') + 1, origin.size() - origin.rfind(':') - 2);
  }
  // The origin already ends in a slash, so the path's own first character is dropped. The path
  // must not be empty, or substr throws.
  std::string url(const std::string& path, const std::string& provider = "pexels") {
    return fake.origin(provider) + path.substr(1);
  }
  std::string fetch_error(const std::string& path, StockCatalogOptions options = {}) {
    return error_of([&] { fetch_stock_catalog({url(path), {}}, "pexels", options); });
  }
  // Counts exact matches of the path; the query is recorded separately and does not take part.
  std::size_t recorded(const std::string& path, const std::string& provider = "pexels") {
    std::size_t count = 0;
    for (const RecordedRequest& request : fake.requests(provider))
      count += request.path == path;
    return count;
  }

  std::shared_ptr<std::atomic<bool>> stall_closed = std::make_shared<std::atomic<bool>>(false);
  FakeStockServer fake{{"pexels", "pixabay"}};
  // Declared after the server and so destroyed before it: the overrides are gone by the time the
  // server goes away.
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(StockNet, FiveRedirectsAreFollowedAndASixthIsRefused) {
  EXPECT_EQ(fetch_stock_catalog({url("/chain/2"), {}}, "pexels"), Json({{"end", 7}}));
  std::size_t chain = 0;
  for (const RecordedRequest& request : fake.requests("pexels"))
    chain += request.path.starts_with("/chain/");
  // Five redirects make six requests, /chain/2 up to /chain/7.
  EXPECT_EQ(chain, 6u);
  EXPECT_EQ(fetch_error("/chain/1"), "下载重定向次数过多");
  EXPECT_EQ(fetch_stock_catalog({url("/relative/start"), {}}, "pexels"),
            Json({{"relative", true}}));
  EXPECT_EQ(fake.requests("pexels").back().query, "x=1");
}

TEST_F(StockNet, CredentialsStayOnTheirOrigin) {
  // All three hops, /chain/5 to /chain/7, stay on one origin, so the loop below expects the header
  // on each of them.
  StockRequest same{url("/chain/5"), {{"Authorization", "secret"}}};
  fetch_stock_catalog(same, "pexels");
  for (const RecordedRequest& request : fake.requests("pexels")) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.header("Authorization"), "secret");
    EXPECT_EQ(request.header("User-Agent"), "Vantory/0.10.10");
  }
  // The two fakes differ only in their port, which is enough to make them different origins.
  StockRequest across{url("/to-port"), {{"Authorization", "secret"}}};
  EXPECT_EQ(fetch_stock_catalog(across, "pexels"), Json({{"landed", true}}));
  EXPECT_EQ(recorded("/landing", "pixabay"), 1u);
}

TEST_F(StockNet, RedirectsOffTheLibrarysHostsAreRefusedBeforeSending) {
  // The first target is plain HTTP and the second belongs to another library. The third has the
  // right host and port and is refused for the user name in it.
  for (const char* path : {"/refused/http", "/refused/other-library", "/refused/user"}) {
    SCOPED_TRACE(path);
    std::size_t before = fake.requests("pexels").size();
    EXPECT_EQ(fetch_error(path), "资源地址不属于受支持的平台 HTTPS 地址");
    // Only the redirect itself was received.
    EXPECT_EQ(fake.requests("pexels").size(), before + 1);
  }
  // Two of the refused redirects point at this path, so a count of zero shows that neither was
  // followed.
  EXPECT_EQ(recorded("/v1/ok"), 0u);
}

TEST_F(StockNet, StatusesBecomeMessages) {
  struct Case {
    const char* path;
    const char* message;
  };
  // An empty Location and one with a control character count as missing, while one that cannot be
  // parsed has its own message. 401 and 403 share a text, 429 has its own, and the other codes
  // appear by number.
  const Case cases[] = {
      {"/status/304", "下载重定向缺少地址"},
      {"/status/control", "下载重定向缺少地址"},
      {"/status/bracket", "下载重定向地址无效"},
      {"/status/401", "资源平台拒绝访问：请检查 API Key、账户授权及下载权限"},
      {"/status/403", "资源平台拒绝访问：请检查 API Key、账户授权及下载权限"},
      {"/status/429", "资源平台请求额度已用完，请稍后重试"},
      {"/status/404", "资源平台返回 HTTP 404"},
      {"/status/500", "资源平台返回 HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fetch_error(c.path), c.message);
  }
}

TEST_F(StockNet, NamesMustResolveToAllowedAddresses) {
  struct Case {
    const char* name;
    StockResolver resolver;
    const char* message;
  };
  const Case cases[] = {
      {"a private address", [](const std::string&) { return std::vector<std::string>{"10.0.0.1"}; },
       "资源服务解析到了非公网地址"},
      {"one private among loopback",
       [](const std::string&) {
         return std::vector<std::string>{"127.0.0.1", "192.168.0.1"};
       },
       "资源服务解析到了非公网地址"},
      {"no address", [](const std::string&) { return std::vector<std::string>{}; },
       "资源服务解析到了非公网地址"},
      {"a failing lookup",
       [](const std::string&) -> std::vector<std::string> { throw Error("no such host"); },
       "无法解析资源服务"},
      {"a stand-in that answers a public address",
       [](const std::string&) { return std::vector<std::string>{"8.8.8.8"}; }, "无法解析资源服务"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_stock_resolver(c.resolver);
    EXPECT_EQ(fetch_error("/v1/ok"), c.message);
  }
  EXPECT_EQ(recorded("/v1/ok"), 0u);
  // The same path succeeds once the name resolves to loopback alone, so the refusals above came
  // from the addresses and not from the route.
  set_stock_resolver([](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; });
  EXPECT_EQ(fetch_stock_catalog({url("/v1/ok"), {}}, "pexels"), Json({{"ok", true}}));
}

TEST_F(StockNet, ALookupThatDoesNotAnswerTimesOut) {
  // Shared with the resolver by value, because the lookup is still running when the fetch has
  // given up.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  set_stock_resolver([finished](const std::string&) {
    // Must outlast the DNS timeout, yet end within the 5 s wait below, so the fetch has to give up
    // between about 6 s and 11 s.
    std::this_thread::sleep_for(11s);
    finished->store(true);
    return std::vector<std::string>{"127.0.0.1"};
  });
  EXPECT_EQ(fetch_error("/v1/ok"), "资源服务 DNS 超时");
  EXPECT_EQ(recorded("/v1/ok"), 0u);
  // The abandoned lookup ends on its own; its answer goes nowhere.
  EXPECT_TRUE(wait_until([&] { return finished->load(); }, 5s));
}

TEST_F(StockNet, AClosedPortAndDeadProxies) {
  {
    // The fetch succeeds although both variables name a proxy on a closed port, which shows that
    // the transport does not use them.
    ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:9");
    ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
    EXPECT_EQ(fetch_stock_catalog({url("/v1/ok"), {}}, "pexels"), Json({{"ok", true}}));
  }
  // Makes the closed port the library's own address, so that the fetch gets as far as connecting
  // instead of being refused for its host.
  ScopedEnv closed("VANTORY_STOCK_PEXELS_BASE_URL", "https://127.0.0.1:9/");
  EXPECT_EQ(error_of([] {
              fetch_stock_catalog({"https://127.0.0.1:9/v1/ok", {}}, "pexels");
            }),
            "资源服务连接失败或超时");
}

TEST_F(StockNet, CatalogsAreBoundedAndMustBeJson) {
  std::size_t counted = 0;
  StockCatalogOptions counting;
  counting.on_chunk = [&](std::size_t bytes) { counted += bytes; };
  EXPECT_EQ(fetch_error("/size/over", counting), "资源目录响应过大");
  // No chunk was counted, so the declared length alone was enough to refuse the answer.
  EXPECT_EQ(counted, 0u);
  EXPECT_EQ(fetch_stock_catalog({url("/size/exact"), {}}, "pexels"), Json::array());
  EXPECT_EQ(fetch_error("/size/growing"), "资源目录响应过大");
  EXPECT_EQ(fetch_error("/body/empty"), "资源平台返回了无效 JSON");
  EXPECT_EQ(fetch_error("/body/html"), "资源平台返回了无效 JSON");
  // The body ends before its declared 1000 bytes, which is a read failure and never reaches the
  // JSON parser.
  EXPECT_EQ(fetch_error("/body/cut"), "资源目录读取失败");
}

// Reads a whole download, as an import does.
std::string read_all(StockResponse& response) {
  std::string body;
  // Only an absent value ends the loop; an empty chunk would not.
  while (std::optional<std::string> chunk = response.read())
    body += *chunk;
  return body;
}

TEST_F(StockNet, FilesStallButDoNotTimeOutWhileCatalogsDo) {
  StockTransferLimits quick_stall = stock_file_limits();
  quick_stall.stall = 1s;
  StockResponse stalled = download_stock_file({}, url("/body/stalled"), "pexels", quick_stall);
  // The download call has already returned by now, so the stall surfaces from read().
  EXPECT_EQ(error_of([&] { read_all(stalled); }), "素材下载中断，请重试");

  StockResponse slow = download_stock_file({}, url("/body/slow"), "pexels", stock_file_limits());
  EXPECT_EQ(read_all(slow).size(), 15u * 2048);
  StockCatalogOptions short_total;
  // The body that has just passed as a file fails as a catalog, because a catalog's limit covers
  // the whole transfer and not only the silence.
  short_total.limits.total = 1s;
  EXPECT_EQ(fetch_error("/body/slow", short_total), "资源目录读取失败");
}

// A stalled body would otherwise end only at the 30 s stall limit, with the stall's own message:
// the cancel message shows that the stop ended it.
TEST_F(StockNet, AStopDuringAStalledBodyEndsTheCallAtOnce) {
  std::atomic<bool> stop = false;
  StockResponse response = download_stock_file({}, url("/body/stalled"), "pexels",
                                               stock_file_limits(), [&] { return stop.load(); });
  std::size_t received = 0;
  std::string outcome = error_of([&] {
    while (std::optional<std::string> chunk = response.read()) {
      received += chunk->size();
      // Stops only once the first 1 MiB is in, so the next read is waiting on a silent connection
      // when it has to notice the stop.
      if (received >= (1u << 20))
        stop = true;
    }
  });
  EXPECT_EQ(outcome, kCancelledMessage);
  response.close();
  EXPECT_TRUE(wait_until([&] { return stall_closed->load(); }, 10s));
}

TEST_F(StockNet, ARandomFileStreamsToDiskIntact) {
  auto body = std::make_shared<std::string>(64u << 20, '\0');
  std::mt19937_64 random(7);
  // Fills 64 MiB in 8-byte words from a fixed seed, so the bytes look random but are the same on
  // each run.
  for (std::size_t i = 0; i + 8 <= body->size(); i += 8) {
    std::uint64_t word = random();
    std::memcpy(body->data() + i, &word, 8);
  }
  FakeStockServer files{{"pexels"}};
  files.route("pexels", "/file", FakeStockServer::bytes(body));
  files.start();
  auto file_env = files.set_environment();
  TempDir dir;
  StockResponse response =
      download_stock_file({}, files.origin("pexels") + "file", "pexels", stock_file_limits());
  EXPECT_EQ(response.head().content_length, body->size());
  std::ofstream out(dir / "file.bin", std::ios::binary);
  Sha256Hasher hasher;
  while (std::optional<std::string> chunk = response.read()) {
    out.write(chunk->data(), static_cast<std::streamsize>(chunk->size()));
    hasher.update(*chunk);
  }
  // Flushes the stream's buffer; without it the size on disk could fall short.
  out.close();
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(*body));
  EXPECT_EQ(std::filesystem::file_size(dir / "file.bin"), body->size());
}

} // namespace
} // namespace vantory::testing
