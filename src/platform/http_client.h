// The program's one HTTP client, over libcurl: a request described by one options record
// (method, headers, body, limits, the protocols and redirects allowed, proxies, trust, pinned
// addresses, a stop predicate), read whole, streamed through callbacks, or pulled piece by piece,
// and a guarded download to a file. Every libcurl option the program sets is set here, so each
// caller states its policy instead of assembling one. Nothing verbose is ever switched on, since
// requests carry credentials, and no signal is ever used, since requests run on many threads.
//
// Threads: a request runs on the calling thread; its callbacks run there too. An `HttpStream`
// belongs to one thread at a time.
#pragma once

#include "support/error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantory {

// How often a running request asks its stop predicate, at the least.
inline constexpr std::chrono::milliseconds kHttpStopPollInterval{100};

enum class HttpProxy {
  // libcurl's reading of http_proxy, https_proxy, ALL_PROXY and no_proxy.
  FromEnvironment,
  // Straight to the server, whatever the environment says.
  Bypass,
};

// One redirect about to be followed.
struct HttpHop {
  // 1 for the first redirect.
  int number = 0;
  long status = 0;
  std::string from;
  // The Location resolved against `from`.
  std::string to;
  // True when `to` has another scheme, host or port than `from`.
  bool origin_changes = false;
};

// A transfer slower than `bytes_per_second` for `seconds` fails with `message` (libcurl's text
// when empty).
struct HttpStallLimit {
  std::size_t bytes_per_second = 1;
  std::chrono::seconds seconds{0};
  std::string message{};
};

// A reply body longer than `bytes` fails with `message` as soon as the excess arrives; nothing
// more is read.
struct HttpReplyCap {
  std::size_t bytes = 0;
  std::string message{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // "Name: value" lines.
  std::vector<std::string> headers{};
  // Sent when not empty, or always for POST and PUT.
  std::string body{};
  // The whole exchange, all hops included; none when zero.
  std::chrono::milliseconds time_limit{0};
  std::optional<HttpStallLimit> stall{};
  // Setting up each connection; libcurl's default when zero.
  std::chrono::milliseconds connect_limit{0};
  std::optional<HttpReplyCap> reply_cap{};
  // https always; http only to 127.0.0.1, ::1 or localhost, and only when this is true. Any other
  // address is refused before a connection is made, on every hop.
  bool allow_loopback_http = false;
  // Redirects followed at most; none are when zero, and a redirect is then the reply.
  int max_redirects = 0;
  // Sees each hop before it is followed; throwing refuses it, and the request fails with that.
  std::function<void(const HttpHop&)> check_hop{};
  // Whether "Authorization" and "Cookie" headers go on to a hop of another origin.
  bool credentials_across_origins = false;
  HttpProxy proxy = HttpProxy::FromEnvironment;
  // The only certificates trusted when not empty (a PEM file), else the system's.
  std::filesystem::path ca_file{};
  // libcurl's pinned resolutions, "host:port:address".
  std::vector<std::string> resolve{};
  // Asked at least every `kHttpStopPollInterval`; true ends the request with a `CancelledError`.
  std::function<bool()> stop{};
  // libcurl's receive buffer; its default when zero.
  std::size_t receive_buffer_bytes = 0;
};

// The head of the final reply.
struct HttpHead {
  long status = 0;
  // In arrival order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::uint64_t> content_length{};
  std::string url;

  // The first value of `name` (compared without case), or "".
  std::string header(std::string_view name) const;
  // The media type of "Content-Type" without parameters, lower-cased.
  std::string media_type() const;
};

struct HttpReply {
  HttpHead head;
  std::string body;
};

// A failed request: what went wrong, for callers that word each case their own way.
class HttpError : public Error {
public:
  enum class Kind {
    // Refused before any connection: a scheme or address the request does not allow, a bad URL.
    Refused,
    // No reply arrived: name resolution, connection, TLS, a stall or timeout before the head.
    Connect,
    // The stall limit.
    Stalled,
    // The overall time limit.
    TimedOut,
    // The reply cap.
    TooLong,
    // More redirects than allowed, or a hop the client itself refuses.
    Redirect,
    // The transfer broke after the head arrived.
    Transfer,
    // `download_to_file` only: a status outside 200–299.
    Status,
  };
  HttpError(Kind kind, std::string message, long status = 0)
      : Error(std::move(message)), m_kind(kind), m_status(status) {}
  Kind kind() const { return m_kind; }
  long status() const { return m_status; }

private:
  Kind m_kind;
  long m_status;
};

// Runs `request` and reads the whole reply. With `on_body`, the body goes there piece by piece
// instead of into the reply; `on_head` sees the head before the first piece (or at the end of an
// empty body). Both may throw to end the request with their error. Fails with `HttpError`, a
// `CancelledError` for a stop, or what a callback threw.
HttpReply http_request(const HttpRequest& request,
                       const std::function<void(const HttpHead&)>& on_head = {},
                       const std::function<void(std::string_view)>& on_body = {});

// A request pulled piece by piece, for readers that decide between pieces (a server-sent event
// stream). Nothing is sent until the first `read`.
class HttpStream {
public:
  explicit HttpStream(HttpRequest request);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Waits for the next bytes of the body; none once it has ended. Fails as `http_request` does;
  // the connection is closed after any failure.
  std::optional<std::string> read();
  // The head, once `read` has returned bytes or the end.
  const HttpHead& head() const;
  // Sends the request if `read` has not, and waits for the final head (or the end of a reply
  // that has none); body bytes that arrive meanwhile are kept for `read`. Fails as `read` does.
  const HttpHead& wait_head();
  // Closes the connection; later reads return none.
  void close() noexcept;

private:
  class Transfer;
  std::unique_ptr<Transfer> m_transfer;
};

struct DownloadLimits {
  // Limits of the body; a longer one fails with `max_bytes_message`. None when zero.
  std::uint64_t max_bytes = 0;
  std::string max_bytes_message{};
  // A transfer slower than one byte per second for this long fails with `stall_message`; none
  // when zero.
  std::chrono::seconds stall{0};
  std::string stall_message{};
  // Whether the file is flushed to the device before its rename. A caller that checks the file's
  // digest and flushes it itself before it relies on it (the updater's install) may skip it.
  bool flush = true;
};

struct DownloadResult {
  HttpHead head;
  std::uint64_t bytes = 0;
  // 64 lower-case hexadecimal digits of what was written.
  std::string sha256;
};

// Downloads `request` to `target`: the body goes to a new file beside it (its last extension
// replaced by a UUID and ".part", created exclusively), hashed while it streams, flushed to the
// device (unless `limits.flush` is false) and renamed over `target`. On every way out but success
// the temporary file is removed and `target` is untouched. `progress` sees the bytes written so far
// and the Content-Length when there is one, after each piece; `written`, when given, sees each
// piece once it is in the file, for a digest of the caller's own without reading the file back.
// Fails as `http_request` does, with an `HttpError` of kind `Status` for a final status outside
// 200–299 (before any file is made), the system's text when the file cannot be written, and a
// `CancelledError` when `stop` is requested.
DownloadResult
download_to_file(HttpRequest request, const std::filesystem::path& target,
                 const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress,
                 std::stop_token stop, const DownloadLimits& limits,
                 const std::function<void(std::string_view)>& written = {});

// Downloads `request` into the open descriptor `fd`, from its current offset, with the limits,
// callbacks and failures of `download_to_file`; nothing is written for a status outside 200–299.
// The file is neither flushed nor renamed: the caller that holds it decides what becomes of it.
DownloadResult download_to_descriptor(
    HttpRequest request, int fd,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress,
    std::stop_token stop, const DownloadLimits& limits,
    const std::function<void(std::string_view)>& written = {});

// `reference` resolved against the absolute address `base`, as libcurl reads both: a
// redirect's Location against the address that sent it. Fails with an `HttpError` of kind
// `Refused` when either does not parse.
std::string resolve_url_reference(const std::string& base, const std::string& reference);

// True for 127.0.0.1, ::1 (bracketed or not) and localhost, in any letter case.
bool is_loopback_host(std::string_view host);

} // namespace vantory
