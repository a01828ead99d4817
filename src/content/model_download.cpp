#include "content/speech_models.h"

#include "content/job_cancel.h"

#include "media/jobs.h"
#include "platform/curl_easy.h"
#include "support/args.h"
#include "support/error.h"
#include "support/http_status.h"
#include "support/json_file.h"
#include "support/process.h"
#include "support/uuid.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace vantory {

namespace {

constexpr std::string_view kConnectionFailedMessage = "无法连接模型下载地址，请检查网络";
// Redirects are followed, as the release location sends every download to a file host.
constexpr long kMaxRedirects = 10;
// Bigger reads than libcurl's 16 KiB mean fewer chunks, and so fewer progress saves.
constexpr long kReceiveBufferBytes = 256 * 1024;

// One download in progress: what the callbacks need, and what they leave for the caller.
class Transfer {
public:
  Transfer(CURL* curl, const std::filesystem::path& destination, Json& job, double progress_from,
           double progress_to, std::stop_token stop)
      : m_curl(curl), m_destination(destination), m_job(job), m_from(progress_from),
        m_to(progress_to), m_stop(std::move(stop)) {
    const Json& id = json_member(m_job, "id");
    if (id.is_string())
      m_job_id = id.get<std::string>();
  }

  ~Transfer() { discard_temporary(); }

  // libcurl's write callback: one chunk of the final response's body.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    try {
      transfer->receive(std::string_view(data, length));
      return length;
    } catch (...) {
      transfer->m_failure = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  }

  // libcurl's progress callback, called often also while nothing arrives: a cancel is seen
  // during a stall, not only with the next chunk.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(self);
    if (transfer->m_failure)
      return 1;
    try {
      transfer->check_cancel();
      return 0;
    } catch (...) {
      transfer->m_failure = std::current_exception();
      return 1;
    }
  }

  bool body_started() const { return m_started; }
  const std::exception_ptr& failure() const { return m_failure; }

  // The steps once the response has arrived, for a response whose body was empty.
  void start_if_needed() {
    if (!m_started)
      start();
  }

  // Flushes and closes the file and moves it over the destination. A failed move leaves the
  // temporary file where it is.
  void complete() {
    if (::fsync(m_file.get()) != 0)
      throw system_error(errno);
    int fd = m_file.release();
    if (::close(fd) != 0)
      throw system_error(errno);
    std::error_code error;
    std::filesystem::rename(m_temporary, m_destination, error);
    if (error) {
      m_temporary.clear();
      throw system_error(error.value());
    }
    m_temporary.clear();
  }

  // Deletes the temporary file after a failure; failures of that are ignored.
  void discard_temporary() noexcept {
    m_file.reset();
    if (!m_temporary.empty()) {
      ::unlink(m_temporary.c_str());
      m_temporary.clear();
    }
  }

private:
  // The final response has arrived: check its status, note its length and open the file.
  void start() {
    m_started = true;
    long status = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
      throw Error("下载识别模型失败（" + http_status_text(status) + "）");
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      m_expected = static_cast<std::uint64_t>(length);
    std::filesystem::path temporary = m_destination;
    temporary.replace_extension(new_uuid() + ".part");
    // A bad or missing id fails here, before anything is written.
    job_cancel_marker_path(required_str_arg(m_job, "id"));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
      throw system_error(errno);
    m_file = UniqueFd(fd);
    m_temporary = std::move(temporary);
  }

  void receive(std::string_view chunk) {
    start_if_needed();
    check_cancel();
    write_all(m_file.get(), chunk);
    m_received += chunk.size();
    if (m_expected) {
      double share =
          *m_expected == 0
              ? 1.0
              : std::min(static_cast<double>(m_received) / static_cast<double>(*m_expected), 1.0);
      m_job["progress"] = m_from + (m_to - m_from) * share;
      save_job(m_job);
    }
  }

  void check_cancel() { throw_if_job_cancelled(m_job_id, m_stop); }

  CURL* m_curl;
  std::filesystem::path m_destination;
  Json& m_job;
  double m_from;
  double m_to;
  std::stop_token m_stop;
  std::string m_job_id;
  bool m_started = false;
  std::optional<std::uint64_t> m_expected;
  std::uint64_t m_received = 0;
  std::filesystem::path m_temporary;
  UniqueFd m_file;
  std::exception_ptr m_failure;
};

} // namespace

void download_model_file(const std::string& url, const std::filesystem::path& destination,
                         Json& job, double progress_from, double progress_to, std::stop_token stop,
                         const DownloadOptions& options) {
  initialise_curl_once();
  CurlEasy curl(curl_easy_init());
  if (!curl)
    throw Error(std::string(kConnectionFailedMessage),
                std::make_exception_ptr(Error("curl_easy_init failed")));
  Transfer transfer(curl.get(), destination, job, progress_from, progress_to, stop);
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A download that starts on https never continues in the clear.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.starts_with("https:") ? "https" : "http,https");
  // Signals would reach whichever thread runs; the job runs on one of many.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  CURLcode code = curl_easy_perform(handle);
  if (transfer.failure())
    std::rethrow_exception(transfer.failure());
  if (code != CURLE_OK) {
    std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
    // A stall ends as a timeout, before or during the body; both mean the server is out of
    // reach for now.
    if (!transfer.body_started() || code == CURLE_OPERATION_TIMEDOUT)
      throw Error(std::string(kConnectionFailedMessage), std::make_exception_ptr(Error(text)));
    throw Error(text);
  }
  transfer.start_if_needed();
  transfer.complete();
}

} // namespace vantory
