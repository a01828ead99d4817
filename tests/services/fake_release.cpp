/*
 * Answers update requests with whatever a test last stored, and can hold an answer back at a gate.
 * Setters and handlers meet only in the state under one mutex; the release handler copies that
 * state before sending, so a later setter cannot alter a transfer under way. The gate locks the
 * same mutex, so handlers must reach it unlocked.
 */
#include "services/fake_release.h"

#include <httplib.h>

namespace vantory::testing {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

} // namespace

FakeRelease::FakeRelease() {
  m_http.route("GET", "/api/desktop-update/.*",
               [this](const httplib::Request&, httplib::Response& response) {
                 // Comes before the lock because the gate takes the same non-recursive mutex. A
                 // manifest set during the wait is the one served.
                 wait_gate();
                 std::lock_guard lock(m_mutex);
                 response.status = m_manifest_status;
                 if (!m_manifest.empty())
                   response.set_content(m_manifest, "application/json");
               });
  m_http.route("GET", "/release/app", [this](const httplib::Request&, httplib::Response& response) {
    std::string bytes;
    bool chunked;
    {
      std::lock_guard lock(m_mutex);
      response.status = m_release_status;
      bytes = m_release;
      chunked = m_chunked;
    }
    if (response.status < 200 || response.status > 299) {
      response.set_content("no release", "text/plain");
      return;
    }
    auto send = [this, bytes](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes.size())
        return false;
      // The first piece skips the gate, so a client sees progress before the transfer is held.
      if (offset > 0)
        wait_gate();
      // A release of 150 KiB goes out as 64, 64 and 22 KiB.
      std::size_t length = std::min(kPiece, bytes.size() - offset);
      return sink.write(bytes.data() + offset, length);
    };
    if (chunked) {
      // The provider's captures are const, so the running count of bytes sent lives behind a
      // pointer.
      auto offset = std::make_shared<std::size_t>(0);
      response.set_chunked_content_provider(
          "application/octet-stream", [send, offset, bytes](std::size_t, httplib::DataSink& sink) {
            if (*offset >= bytes.size()) {
              sink.done();
              return true;
            }
            std::size_t at = *offset;
            *offset += std::min(kPiece, bytes.size() - at);
            return send(at, sink);
          });
    } else {
      response.set_content_provider(bytes.size(), "application/octet-stream",
                                    [send](std::size_t offset, std::size_t,
                                           httplib::DataSink& sink) { return send(offset, sink); });
    }
  });
  m_http.start();
}

FakeRelease::~FakeRelease() {
  // Frees handlers still at the gate, which would otherwise sit out the 30 second limit.
  open_gate();
  m_http.stop();
}

void FakeRelease::set_manifest(std::string body, int status) {
  std::lock_guard lock(m_mutex);
  m_manifest = std::move(body);
  m_manifest_status = status;
}

void FakeRelease::set_release(std::string bytes, int status, bool chunked) {
  std::lock_guard lock(m_mutex);
  m_release = std::move(bytes);
  m_release_status = status;
  m_chunked = chunked;
}

void FakeRelease::close_gate() {
  std::lock_guard lock(m_mutex);
  m_gate_closed = true;
}

void FakeRelease::open_gate() {
  {
    std::lock_guard lock(m_mutex);
    m_gate_closed = false;
  }
  m_gate_changed.notify_all();
}

bool FakeRelease::waiting() const {
  std::lock_guard lock(m_mutex);
  return m_waiting > 0;
}

void FakeRelease::wait_gate() {
  std::unique_lock lock(m_mutex);
  ++m_waiting;
  // The wait gives up the mutex, so another thread can open the gate. After 30 seconds the request
  // goes on even if the gate is still closed.
  m_gate_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_gate_closed; });
  --m_waiting;
}

} // namespace vantory::testing
