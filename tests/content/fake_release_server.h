// A stand-in for the sherpa-onnx release location on 127.0.0.1: files by name under
// "/asr-models/", with or without a Content-Length, error statuses, redirects, and responses
// that stop after their first chunk until the test lets them go on. It counts the requests of
// each name. Its handlers run on the server's own threads; every member may be called from any
// thread.
#pragma once

#include "common/fake_http_server.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantory::testing {

struct FakeFile {
  std::string bytes{};
  // Answered with this status (and `bytes` as the body) when not 200.
  int status = 200;
  // False sends the body chunked, without a Content-Length.
  bool declare_length = true;
  std::size_t chunk_bytes = 4096;
  // After the first chunk the response waits for `release()` (a stall when never released).
  bool hold_after_first_chunk = false;
  // When not empty, the answer is a 302 to this other name of the server.
  std::string redirect_to{};
  // Runs just before the first chunk is sent.
  std::function<void()> before_first_chunk{};
};

class FakeReleaseServer {
public:
  FakeReleaseServer();
  ~FakeReleaseServer();
  FakeReleaseServer(const FakeReleaseServer&) = delete;
  FakeReleaseServer& operator=(const FakeReleaseServer&) = delete;

  // "http://127.0.0.1:<port>/asr-models", the value for VANTORY_MODEL_BASE_URL.
  std::string base_url() const;
  // Serves `file` as "/asr-models/<name>"; names not put answer 404.
  void put(const std::string& name, FakeFile file);
  // Lets every held response go on.
  void release();
  // How many requests asked for `name` so far.
  std::size_t requests(const std::string& name) const;

private:
  FakeHttpServer m_http;
  mutable std::mutex m_mutex; // guards m_files, m_released and m_stopping
  std::condition_variable m_changed;
  std::map<std::string, std::shared_ptr<const FakeFile>> m_files;
  bool m_released = false;
  bool m_stopping = false;
};

} // namespace vantory::testing
