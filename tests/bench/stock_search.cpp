// Wall time of one stock search over the four image libraries, whose fakes answer after 50, 100,
// 200 and 400 ms, against a search of the 400 ms library alone, in the same run: the libraries
// are asked at once, so the four should take little longer than the slowest. Each round uses a
// fresh query, so no answer comes from the cache. The median of each and their ratio are printed.
#include "stock/stock_search.h"
#include "bench/bench_main.h"
#include "stock/fake_stock_server.h"
#include "store/project.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vantory {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 9;

using bench::median;

int run() {
  using std::chrono::milliseconds;
  testing::TempDir home;
  testing::ScopedEnv vantory_home("VANTORY_HOME", home.path().string());
  testing::ScopedEnv pexels("VANTORY_STOCK_PEXELS_API_KEY", "pk");
  testing::ScopedEnv pixabay("VANTORY_STOCK_PIXABAY_API_KEY", "xk");
  testing::ScopedEnv unsplash("VANTORY_STOCK_UNSPLASH_API_KEY", "uk");
  testing::FakeStockServer fake{{"openverse", "pexels", "pixabay", "unsplash"}};
  fake.serve_sample_catalogs({{"openverse", milliseconds(50)},
                              {"pexels", milliseconds(100)},
                              {"pixabay", milliseconds(200)},
                              {"unsplash", milliseconds(400)}});
  fake.start();
  auto env = fake.set_environment();
  std::string project_id = new_project("Bench")["id"];

  int query = 0;
  auto search = [&](const std::vector<std::string>& providers) {
    Json args{{"query", "sea " + std::to_string(++query)}, {"kind", "image"}};
    Clock::time_point start = Clock::now();
    for (const StockProviderOutcome& outcome :
         search_stock_providers(providers, "image", project_id, args))
      if (!outcome.result)
        throw std::runtime_error(outcome.provider + ": " + outcome.error);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const std::vector<std::string> all{"openverse", "pexels", "pixabay", "unsplash"};
  search(all);
  search({"unsplash"});
  std::vector<double> four;
  std::vector<double> slowest;
  for (int round = 0; round < kRounds; ++round) {
    four.push_back(search(all));
    slowest.push_back(search({"unsplash"}));
  }
  std::printf("four libraries   median %7.1f ms\n", median(four));
  std::printf("unsplash alone   median %7.1f ms\n", median(slowest));
  std::printf("ratio %.2f\n", median(four) / median(slowest));
  return 0;
}

} // namespace
} // namespace vantory

int main() {
  return vantory::bench::run_bench(vantory::run);
}
