#include "content/speech_models.h"

#include "content/job_cancel.h"

#include "media/jobs.h"
#include "platform/http_client.h"
#include "support/args.h"
#include "support/error.h"
#include "support/http_status.h"
#include "support/json_file.h"
#include "support/process.h"

#include <algorithm>
#include <optional>

namespace vantory {

namespace {

constexpr std::string_view kConnectionFailedMessage = "无法连接模型下载地址，请检查网络";
// Redirects are followed, as the release location sends every download to a file host.
constexpr int kMaxRedirects = 10;
// Bigger reads than libcurl's 16 KiB mean fewer chunks, and so fewer progress saves.
constexpr std::size_t kReceiveBufferBytes = 256 * 1024;

} // namespace

void download_model_file(const std::string& url, const std::filesystem::path& destination,
                         Json& job, double progress_from, double progress_to, std::stop_token stop,
                         const DownloadOptions& options) {
  // A bad or missing id fails here, before anything is asked or written.
  const std::string job_id = required_str_arg(job, "id");
  job_cancel_marker_path(job_id);

  HttpRequest request;
  request.url = url;
  request.max_redirects = kMaxRedirects;
  request.allow_loopback_http = true;
  request.receive_buffer_bytes = kReceiveBufferBytes;
  // Seen also while nothing arrives: a cancel ends a stall, not only the next chunk.
  request.stop = [&] { return job_cancel_seen(job_id, stop); };
  DownloadLimits limits;
  limits.stall = options.stall_limit;
  auto progress = [&](std::uint64_t received, std::optional<std::uint64_t> expected) {
    throw_if_job_cancelled(job_id, stop);
    if (!expected)
      return;
    double share =
        *expected == 0
            ? 1.0
            : std::min(static_cast<double>(received) / static_cast<double>(*expected), 1.0);
    job["progress"] = progress_from + (progress_to - progress_from) * share;
    save_job(job);
  };
  try {
    download_to_file(std::move(request), destination, progress, {}, limits);
  } catch (const CancelledError&) {
    throw CancelledError(std::string(kProcessStoppedMessage));
  } catch (const HttpError& error) {
    switch (error.kind()) {
    case HttpError::Kind::Status:
      throw Error("下载识别模型失败（" + http_status_text(error.status()) + "）");
    case HttpError::Kind::Transfer:
    case HttpError::Kind::TooLong:
      throw Error(error.message());
    default:
      // No reply, a stall or a refused address: the server is out of reach for now.
      throw Error(std::string(kConnectionFailedMessage),
                  std::make_exception_ptr(Error(error.message())));
    }
  }
}

} // namespace vantory
