/*
 * Answers GET requests below "/asr-models/" from a map of files by name, checking in turn for an
 * unknown name, a redirect, an error status and last a body to stream. Test threads and handler
 * threads share the map and two flags under one mutex. A held body sleeps on the condition
 * variable until `release()` or the destructor sets its flag and notifies. The release flag is not
 * reset, so after one release later held responses run straight through.
 */
#include "content/fake_release_server.h"

#include <httplib.h>

#include <algorithm>

namespace vantory::testing {

FakeReleaseServer::FakeReleaseServer() {
  m_http.route(
      "GET", "/asr-models/(.*)",
      [this](const httplib::Request& request, httplib::Response& response) {
        std::string name = request.matches[1];
        // The handler's own reference keeps the file alive while it is sent, so the lock can be
        // dropped early and a later `put` of the same name affects new requests alone.
        std::shared_ptr<const FakeFile> file;
        {
          std::lock_guard lock(m_mutex);
          auto found = m_files.find(name);
          if (found != m_files.end())
            file = found->second;
        }
        if (!file) {
          response.status = 404;
          return;
        }
        if (!file->redirect_to.empty()) {
          response.set_redirect(base_url() + "/" + file->redirect_to);
          return;
        }
        response.status = file->status;
        // An error answer goes out whole, so the chunk size, the hold and the hook before the
        // first chunk play no part in it.
        if (file->status != 200) {
          response.set_content(file->bytes, "text/plain");
          return;
        }
        // Sends the body from `offset` in pieces of the file's chunk size, holding after the first
        // one when asked to; false ends the response early.
        auto send = [this, file, first = std::make_shared<bool>(true)](std::size_t offset,
                                                                       httplib::DataSink& sink) {
          if (*first) {
            *first = false;
            if (file->before_first_chunk)
              file->before_first_chunk();
          } else if (file->hold_after_first_chunk) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released || m_stopping; });
            if (m_stopping)
              return false;
          }
          // With 10000 bytes and the default 4096 the pieces are 4096, 4096 and 1808 bytes long.
          std::size_t length = std::min(file->chunk_bytes, file->bytes.size() - offset);
          return sink.write(file->bytes.data() + offset, length);
        };
        if (file->declare_length) {
          response.set_content_provider(
              file->bytes.size(), "application/octet-stream",
              [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return send(offset, sink);
              });
        } else {
          response.set_chunked_content_provider(
              "application/octet-stream",
              [send, size = file->bytes.size()](std::size_t offset, httplib::DataSink& sink) {
                // Without a declared length httplib can't tell where the body ends, so `done()`
                // has to close it.
                if (offset >= size) {
                  sink.done();
                  return true;
                }
                return send(offset, sink);
              });
        }
      });
  m_http.start();
}

FakeReleaseServer::~FakeReleaseServer() {
  {
    std::lock_guard lock(m_mutex);
    // Set and announced before the server is stopped, because a handler still held in its wait
    // would otherwise have nobody left to wake it.
    m_stopping = true;
  }
  m_changed.notify_all();
  m_http.stop();
}

std::string FakeReleaseServer::base_url() const {
  return m_http.base_url() + "/asr-models";
}

void FakeReleaseServer::put(const std::string& name, FakeFile file) {
  std::lock_guard lock(m_mutex);
  m_files[name] = std::make_shared<const FakeFile>(std::move(file));
}

void FakeReleaseServer::release() {
  {
    std::lock_guard lock(m_mutex);
    m_released = true;
  }
  m_changed.notify_all();
}

std::size_t FakeReleaseServer::requests(const std::string& name) const {
  return m_http.requests_to("/asr-models/" + name).size();
}

} // namespace vantory::testing
