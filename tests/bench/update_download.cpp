// The updater's download of a 64 MiB release (streamed beside the executable, hashed, then its
// signature checked) against `curl -o /dev/null` of the same address, side by side in one run,
// best of five rounds each. Printed: both times and the ratio curl / updater, which should be at
// least 0.8.
#include "bench/bench_main.h"
#include "common/test_support.h"
#include "services/fake_release.h"
#include "services/self_update.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vantory {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run() {
  testing::TempDir folder;
  std::filesystem::path minisign = "/usr/bin/minisign";
  auto made = testing::run_program(minisign, {"-G", "-W", "-f", "-p", (folder / "k.pub").string(),
                                              "-s", (folder / "k.key").string()});
  if (made.exit_status != 0)
    throw Error("minisign -G failed: " + made.err);
  std::string bytes(64 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  write_file_atomic(folder / "release.bin", bytes);
  auto signed_file = testing::run_program(
      minisign, {"-S", "-s", (folder / "k.key").string(), "-m", (folder / "release.bin").string(),
                 "-x", (folder / "release.sig").string(), "-t", "version:0.10.11"});
  if (signed_file.exit_status != 0)
    throw Error("minisign -S failed: " + signed_file.err);

  testing::FakeRelease release;
  release.set_release(bytes);
  UpdaterSettings settings;
  settings.pubkey = encode_base64(read_file_bytes(folder / "k.pub"));
  SelfUpdater facility(settings, std::nullopt);
  FoundUpdate update;
  update.version = "0.10.11";
  update.url = release.release_url();
  update.signature = encode_base64(read_file_bytes(folder / "release.sig"));
  std::filesystem::path downloads = folder / "downloads";
  std::filesystem::create_directories(downloads);

  double best_updater = 1e9;
  double best_curl = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    {
      // The release file goes with the installer.
      DownloadedInstaller installer = facility.download(
          update, downloads, [](std::uint64_t, std::optional<std::uint64_t>) {}, std::stop_token());
      best_updater = std::min(best_updater, seconds_since(start));
    }

    start = Clock::now();
    auto curl = testing::run_program("/usr/bin/curl", {"-s", "-o", "/dev/null", update.url});
    best_curl = std::min(best_curl, seconds_since(start));
    if (curl.exit_status != 0)
      throw Error("curl failed: " + curl.err);
  }
  std::printf("64 MiB release: updater %.3f s, curl -o /dev/null %.3f s, ratio %.2f\n",
              best_updater, best_curl, best_curl / best_updater);
  return 0;
}

} // namespace
} // namespace vantory

int main() {
  return vantory::bench::run_bench(vantory::run);
}
