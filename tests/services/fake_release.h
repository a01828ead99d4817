// A stand-in for the release service on 127.0.0.1: the update manifest at
// "/api/desktop-update/<target>/<arch>/<version>" and the release file at "/release/app", each
// with a status the test sets. The file goes with a Content-Length or chunked, in pieces; a gate
// can hold the manifest or the file's second piece until the test opens it. Every request is
// recorded. Handlers run on the server's threads; every member may be called from any thread.
#pragma once

#include "common/fake_http_server.h"
#include "support/json.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace vantory::testing {

class FakeRelease {
public:
  FakeRelease();
  ~FakeRelease();

  std::string base_url() const { return m_http.base_url(); }
  std::string release_url() const { return base_url() + "/release/app"; }
  std::vector<RecordedRequest> requests() const { return m_http.requests(); }

  // The manifest's body and status (204 without a body means no newer release).
  void set_manifest(std::string body, int status = 200);
  void set_release(std::string bytes, int status = 200, bool chunked = false);
  // While closed, the manifest and the release's second piece wait.
  void close_gate();
  void open_gate();
  // True once a request waits at the gate.
  bool waiting() const;

private:
  void wait_gate();

  FakeHttpServer m_http;
  mutable std::mutex m_mutex; // guards every member below
  std::condition_variable m_gate_changed;
  std::string m_manifest;
  int m_manifest_status = 204;
  std::string m_release;
  int m_release_status = 200;
  bool m_chunked = false;
  bool m_gate_closed = false;
  int m_waiting = 0;
};

} // namespace vantory::testing
