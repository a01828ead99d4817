// The five stock libraries as loopback HTTPS fakes: one TLS listener of the test harness per
// library, each with scripted routes (JSON answers, redirects, statuses, false lengths, slow or
// stalled bodies, given bytes) and a record of every request. All listeners are signed by
// authorities collected in one CA file, which the program trusts through VANTORY_STOCK_CA_FILE
// for override origins only. Handlers run on the listeners' threads.
#pragma once

#include "common/fake_http_server.h"
#include "common/test_support.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantory::testing {

class FakeStockServer {
public:
  using Handler = FakeHttpServer::Handler;

  // Listeners for `providers` (all five by default), not yet started.
  explicit FakeStockServer(std::vector<std::string> providers = {"openverse", "pexels", "pixabay",
                                                                 "unsplash", "freesound"});
  // Answers GET requests to `pattern` (a regular expression) on `provider`'s listener. Before
  // `start` only.
  void route(const std::string& provider, const std::string& pattern, Handler handler);
  // Search routes answering with one good item per library, in each library's own layout, its
  // addresses on that library's listener: Pexels photos and videos, Pixabay images and videos,
  // Unsplash photos, Openverse images (two items of other sources first) and Freesound sounds. A
  // library named in `delays` answers after that wait. The Pexels photo and the Unsplash photo can
  // also be imported: their detail answers, Unsplash's download count and their files
  // (`sample_jpeg`).
  void serve_sample_catalogs(const std::map<std::string, std::chrono::milliseconds>& delays = {});
  // Starts every listener and writes the CA file.
  void start();

  // "https://127.0.0.1:<port>/".
  std::string origin(const std::string& provider) const;
  const std::filesystem::path& ca_file() const { return m_ca_file; }
  std::vector<RecordedRequest> requests(const std::string& provider) const;
  // The variables that point the program at the listeners: one base per library and the CA.
  std::map<std::string, std::string> environment() const;
  // The same, set in this process for the life of the returned guards.
  std::vector<std::unique_ptr<ScopedEnv>> set_environment() const;

  // A small real JPEG.
  static std::shared_ptr<const std::string> sample_jpeg();

  // Scripted answers.
  static Handler json(std::string body, int status = 200);
  static Handler redirect(int status, std::string location);
  static Handler status(int status);
  static Handler bytes(std::shared_ptr<const std::string> body,
                       std::string type = "application/octet-stream");
  // Declares `declared` bytes and sends `sent` of them before closing.
  static Handler false_length(std::size_t declared, std::size_t sent);
  // `chunks` chunks of `chunk_bytes`, one every `interval`, without a declared length.
  static Handler slow(std::size_t chunks, std::size_t chunk_bytes,
                      std::chrono::milliseconds interval);
  // `before` bytes, then one byte every 100 ms (far below any stall limit) until the client goes
  // away, which sets `closed`.
  static Handler stalled(std::size_t before, std::shared_ptr<std::atomic<bool>> closed);

private:
  std::vector<std::string> m_providers;
  std::map<std::string, std::unique_ptr<FakeHttpServer>> m_servers;
  TempDir m_scratch;
  std::filesystem::path m_ca_file;
};

} // namespace vantory::testing
