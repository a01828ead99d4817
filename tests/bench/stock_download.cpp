// Throughput of a stock file download through the guarded transport against the curl program
// fetching the same 256 MiB from the same loopback TLS fake in the same run: the rounds take
// turns after a warm-up of each, and the median of each and their ratio are printed. The fake
// serves random bytes from memory, so both read at the rate of TLS on loopback.
//
// Build with -DCMAKE_BUILD_TYPE=Release -DVANTORY_SANITIZE=OFF for figures worth reporting.
#include "bench/bench_main.h"
#include "stock/fake_stock_server.h"
#include "stock/stock_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace vantory {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kRounds = 5;

using bench::median;

double megabytes_per_second(std::size_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

int run() {
  auto body = std::make_shared<std::string>(kFileBytes, '\0');
  std::mt19937_64 random(1);
  for (std::size_t i = 0; i + 8 <= body->size(); i += 8) {
    std::uint64_t word = random();
    std::memcpy(body->data() + i, &word, 8);
  }
  testing::FakeStockServer fake{{"pexels"}};
  fake.route("pexels", "/file", testing::FakeStockServer::bytes(body));
  fake.start();
  auto env = fake.set_environment();
  const std::string url = fake.origin("pexels") + "file";

  auto transport = [&] {
    StockResponse response = download_stock_file({}, url, "pexels", stock_file_limits());
    std::size_t bytes = 0;
    while (std::optional<std::string> chunk = response.read())
      bytes += chunk->size();
    if (bytes != kFileBytes)
      throw std::runtime_error("short transport download");
  };
  auto curl = [&] {
    testing::RunResult result = testing::run_program(
        "/usr/bin/curl", {"-s", "--cacert", fake.ca_file().string(), "-o", "/dev/null", url});
    if (result.exit_status != 0)
      throw std::runtime_error("curl failed: " + result.err);
  };
  transport();
  curl();
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < kRounds; ++round) {
    Clock::time_point start = Clock::now();
    transport();
    ours.push_back(megabytes_per_second(kFileBytes, Clock::now() - start));
    start = Clock::now();
    curl();
    theirs.push_back(megabytes_per_second(kFileBytes, Clock::now() - start));
  }
  std::printf("download_stock_file median %8.0f MB/s\n", median(ours));
  std::printf("curl --cacert        median %8.0f MB/s\n", median(theirs));
  std::printf("ratio %.2f\n", median(ours) / median(theirs));
  return 0;
}

} // namespace
} // namespace vantory

int main() {
  return vantory::bench::run_bench(vantory::run);
}
