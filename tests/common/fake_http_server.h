// The loopback HTTP server that every fake remote service in the tests stands on: cpp-httplib on
// 127.0.0.1 at a port of the system's choosing, routes added before it starts, a record of every
// request those routes saw, and stop and join in the destructor. In TLS mode it makes a
// throwaway certificate authority and a leaf for 127.0.0.1, ::1 and localhost at start, and
// writes the authority's certificate to a temporary file for a client's CA option. Handlers run on
// the server's threads; every member but `route` may be called from any thread.
#pragma once

#include "common/test_support.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace vantory::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  // The query as sent, without the "?"; "" when there was none.
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of header `name` (compared without case), or "".
  std::string header(std::string_view name) const;
};

class FakeHttpServer {
public:
  enum class Mode { Plain, Tls };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit FakeHttpServer(Mode mode = Mode::Plain);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Answers `method` requests whose path matches the regular expression `pattern`. Only before
  // `start`; the first matching route of a method answers.
  void route(const std::string& method, const std::string& pattern, Handler handler);
  // Binds and serves; returns once the server accepts connections. Throws when it cannot.
  void start();
  // Stops serving and joins the server's thread; later requests find no server. Idempotent.
  void stop();

  int port() const { return m_port; }
  // "http://127.0.0.1:<port>", or "https://…" in TLS mode.
  std::string base_url() const;
  // The throwaway authority's certificate (PEM), TLS mode only.
  const std::filesystem::path& ca_file() const { return m_ca_file; }

  // Every request a route saw, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Those of `path`.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;

private:
  Mode m_mode;
  TempDir m_scratch;
  std::filesystem::path m_ca_file;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex; // guards m_requests and m_stopped
  std::vector<RecordedRequest> m_requests;
  bool m_stopped = false;
};

} // namespace vantory::testing
