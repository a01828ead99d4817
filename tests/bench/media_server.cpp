// Throughput of the loopback media server against nginx serving the same file in the same run,
// and the server's memory while a long file is read whole.
//   - Ranges: 8 persistent connections in parallel, each fetching 1 MiB ranges at random offsets
//     of a 200 MB file, the way a player seeks through a video;
//   - Whole: one connection reading the whole 200 MB file;
//   - Whole x8: 8 connections each reading the whole file at once.
// Each measure runs several rounds, the two servers taking turns, after a warm-up that puts the
// file in the page cache; the median of each server and their ratio are printed. nginx is
// Debian's, started here on a loopback port with a configuration and prefix of its own; without
// /usr/sbin/nginx the comparison is skipped with a message. Memory: the resident set of this
// process (server and client, which discards what it receives) before, at most during, and after
// a whole read of a 2 GB file through the media server.
//
// Build with -DCMAKE_BUILD_TYPE=Release -DVANTORY_SANITIZE=OFF for figures worth reporting.
#include "media/media_server.h"
#include "bench/bench_main.h"
#include "common/test_support.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/process.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileSize = 200'000'000;
constexpr std::uint64_t kLongFileSize = 2'000'000'000;
constexpr std::uint64_t kRangeSize = 1 << 20;
constexpr int kConnections = 8;
constexpr int kRangesPerConnection = 100;
constexpr int kRounds = 7;
const fs::path kNginx = "/usr/sbin/nginx";

// ---- client ----

struct Transfer {
  long status = 0;
  std::uint64_t bytes = 0;
  // The first bytes of the body, to check that the right stretch came.
  std::string start;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  const std::size_t length = size * count;
  if (transfer.start.size() < 64)
    transfer.start.append(data, std::min<std::size_t>(length, 64 - transfer.start.size()));
  transfer.bytes += length;
  return length;
}

// One persistent connection: the requests of one object reuse libcurl's connection.
class Client {
public:
  Client() : m_curl(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(m_curl); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Transfer get(const std::string& url, std::optional<std::uint64_t> first = std::nullopt,
               std::uint64_t length = 0) {
    Transfer transfer;
    curl_slist* headers = nullptr;
    std::string range;
    if (first) {
      range = "Range: bytes=" + std::to_string(*first) + "-" + std::to_string(*first + length - 1);
      headers = curl_slist_append(headers, range.c_str());
    }
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = curl_easy_perform(m_curl);
    curl_slist_free_all(headers);
    if (code != CURLE_OK)
      throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(code));
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &transfer.status);
    return transfer;
  }

private:
  CURL* m_curl;
};

std::string expected_start(std::uint64_t offset);

void check(const Transfer& transfer, long status, std::uint64_t bytes, std::uint64_t offset) {
  if (transfer.status != status || transfer.bytes != bytes ||
      transfer.start != expected_start(offset).substr(0, transfer.start.size()))
    throw std::runtime_error("wrong answer: status " + std::to_string(transfer.status) + ", " +
                             std::to_string(transfer.bytes) + " bytes");
}

// Runs `work(connection index)` on `count` threads at once and returns the wall time.
double run_parallel(int count, const std::function<void(int)>& work) {
  std::vector<std::exception_ptr> failures(count);
  const Clock::time_point start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back([&, i] {
        try {
          work(i);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const std::exception_ptr& failure : failures)
    if (failure)
      std::rethrow_exception(failure);
  return seconds;
}

// ---- the file ----

// Bytes that depend on their offset, so a wrong range shows.
char byte_at(std::uint64_t offset) {
  return static_cast<char>((offset * 2654435761u) >> 13);
}

std::string expected_start(std::uint64_t offset) {
  std::string bytes(64, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = byte_at(offset + i);
  return bytes;
}

void write_media_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t offset = 0; offset < kFileSize; offset += block.size()) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), kFileSize - offset));
    for (std::size_t i = 0; i < length; ++i)
      block[i] = byte_at(offset + i);
    out.write(block.data(), static_cast<std::streamsize>(length));
  }
  if (!out.flush())
    throw std::runtime_error("writing the media file failed");
}

// ---- nginx ----

std::uint16_t free_loopback_port() {
  UniqueFd probe = bind_media_listener();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool accepts_connections(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

class Nginx {
public:
  Nginx(const fs::path& prefix, const fs::path& root) : m_port(free_loopback_port()) {
    fs::create_directories(prefix / "logs");
    const std::string p = prefix.string();
    std::ofstream conf(prefix / "nginx.conf");
    // Debian's defaults where they matter for serving files: a worker per processor, sendfile
    // and tcp_nopush on. Persistent connections are kept for the whole run, as ours are.
    conf << "daemon off;\nworker_processes auto;\npid " << p << "/nginx.pid;\n"
         << "error_log " << p << "/logs/error.log warn;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
         << "  keepalive_timeout 600s;\n  keepalive_requests 1000000;\n"
         << "  types { video/mp4 mp4; }\n  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << p << "/client_body;\n  proxy_temp_path " << p
         << "/proxy;\n  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p
         << "/uwsgi;\n  scgi_temp_path " << p << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    root " << root.string()
         << ";\n  }\n}\n";
    conf.close();
    SpawnOptions options;
    options.program = kNginx;
    options.args = {"-p", p, "-e", p + "/logs/error.log", "-c", p + "/nginx.conf"};
    options.output = ChildOutput::Null;
    options.error = ChildOutput::Null;
    m_process = ChildProcess::spawn(options);
    if (!testing::wait_until([&] { return accepts_connections(m_port) || m_process.try_wait(); },
                             std::chrono::seconds(30)) ||
        m_process.reaped())
      throw std::runtime_error("nginx did not start; see " + p + "/logs/error.log");
  }
  std::uint16_t port() const { return m_port; }

private:
  std::uint16_t m_port;
  // Destroying it kills nginx's process group, workers included.
  ChildProcess m_process;
};

// ---- measures ----

struct Target {
  std::string name;
  std::string url;
};

double ranges_round(const Target& target, unsigned seed) {
  return run_parallel(kConnections, [&](int connection) {
    Client client;
    std::mt19937_64 random(seed * 131 + static_cast<unsigned>(connection));
    std::uniform_int_distribution<std::uint64_t> offsets(0, kFileSize - kRangeSize);
    for (int i = 0; i < kRangesPerConnection; ++i) {
      const std::uint64_t first = offsets(random);
      check(client.get(target.url, first, kRangeSize), 206, kRangeSize, first);
    }
  });
}

double whole_round(const Target& target, int connections) {
  return run_parallel(connections, [&](int) {
    Client client;
    check(client.get(target.url), 200, kFileSize, 0);
  });
}

using bench::median;

// Runs `round` for every target in turn, `kRounds` times after one warm-up each, and prints the
// median throughput of each target and the ratio of the first to the second.
void compare(const std::string& measure, const std::vector<Target>& targets, double bytes,
             const std::function<double(const Target&, unsigned)>& round) {
  std::vector<std::vector<double>> rates(targets.size());
  for (const Target& target : targets)
    round(target, 0);
  for (int r = 1; r <= kRounds; ++r)
    for (std::size_t t = 0; t < targets.size(); ++t)
      rates[t].push_back(bytes / round(targets[t], static_cast<unsigned>(r)) / 1e6);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    std::printf("%-10s %-8s median %8.0f MB/s   (rounds:", measure.c_str(), targets[t].name.c_str(),
                median(rates[t]));
    for (double rate : rates[t])
      std::printf(" %.0f", rate);
    std::printf(")\n");
  }
  if (targets.size() == 2)
    std::printf("%-10s ratio vantory/nginx = %.2f\n", measure.c_str(),
                median(rates[0]) / median(rates[1]));
  std::fflush(stdout);
}

// VmRSS of this process in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

void measure_memory(const std::string& url) {
  Client client;
  // The long file is a hole: its bytes are zeros, so only the lengths are checked.
  const Transfer first = client.get(url, 0, 4096);
  if (first.status != 206 || first.bytes != 4096)
    throw std::runtime_error("the first request for the 2 GB file came back wrong");
  const long before = resident_kib();
  std::atomic<bool> done = false;
  std::atomic<long> peak = before;
  std::jthread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const Clock::time_point start = Clock::now();
  const Transfer transfer = client.get(url);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  const long after = resident_kib();
  if (transfer.status != 200 || transfer.bytes != kLongFileSize)
    throw std::runtime_error("the 2 GB read came back wrong");
  std::printf("memory     2 GB whole read (%.0f MB/s): RSS before %ld KiB, peak during %ld KiB, "
              "after %ld KiB\n",
              kLongFileSize / seconds / 1e6, before, peak.load(), after);
}

int run() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::TempDir home;
  testing::ScopedEnv vantory_home("VANTORY_HOME", (home / "data").string());
  // nginx's workers give up root: they must be able to walk to the file.
  fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const fs::path root = home / "www";
  fs::create_directories(root);
  write_media_file(root / "media.mp4");
  {
    std::ofstream(root / "long.mp4").close();
    fs::resize_file(root / "long.mp4", kLongFileSize);
  }

  const Json project = new_project("基准");
  const std::string id = project["id"];
  change_project(
      ChangeRequest{id, 1, "基准素材", RecordUndo::No, Normalise::None}, [&](Json& document) {
        document["assets"] = Json::array(
            {Json{{"id", "a-media"}, {"kind", "video"}, {"path", (root / "media.mp4").string()}},
             Json{{"id", "a-long"}, {"kind", "video"}, {"path", (root / "long.mp4").string()}}});
      });
  const std::unique_ptr<MediaServer> server = MediaServer::start();
  std::vector<Target> targets{{"vantory", server->base_url() + "/" + id + "/source/a-media"}};

  std::unique_ptr<Nginx> nginx;
  if (fs::exists(kNginx)) {
    nginx = std::make_unique<Nginx>(home / "nginx", root);
    targets.push_back(
        {"nginx", "http://127.0.0.1:" + std::to_string(nginx->port()) + "/media.mp4"});
  } else {
    std::printf("nginx comparison skipped: %s is missing (apt-get install nginx)\n",
                kNginx.c_str());
  }

  std::printf("file %llu bytes, %d connections, %d ranges of %llu bytes each per round, "
              "%d rounds\n",
              static_cast<unsigned long long>(kFileSize), kConnections, kRangesPerConnection,
              static_cast<unsigned long long>(kRangeSize), kRounds);
  compare("Ranges", targets, static_cast<double>(kConnections) * kRangesPerConnection * kRangeSize,
          [](const Target& target, unsigned seed) { return ranges_round(target, seed); });
  compare("Whole", targets, static_cast<double>(kFileSize),
          [](const Target& target, unsigned) { return whole_round(target, 1); });
  compare("Whole x8", targets, static_cast<double>(kFileSize) * kConnections,
          [](const Target& target, unsigned) { return whole_round(target, kConnections); });

  nginx.reset();
  measure_memory(server->base_url() + "/" + id + "/source/a-long");
  return 0;
}

} // namespace
} // namespace vantory

int main() {
  return vantory::bench::run_bench(vantory::run);
}
