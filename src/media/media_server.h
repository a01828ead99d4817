// The loopback media server: HTTP/1 on 127.0.0.1, a port the system picks and a random token as
// the first path segment, so that only our own web view (which learns the base address from the
// bootstrap reply) can fetch project media. It answers GET and HEAD of
// `/<token>/<projectId>/<kind>/<assetId>` with the file that `resolve_media_file` names, with one
// byte range per request, and streams bodies from the file without holding them in memory.
//
// Also the request and response records and the path and Range readers that the media scheme
// (media/media_scheme.h) shares with it.
//
// Threads: `MediaServer` accepts on a thread of its own and serves every connection on a thread
// of its own, requests of one connection one after another, connections in parallel up to the
// bound of `MediaServerLimits`. Connections are persistent; a request head and the idle time
// between requests are limited, a body being sent is not. The token is fixed at start, so
// nothing is locked per request. The free functions are pure or read only
// the project document and the media file; they may run on any number of threads at once.
#pragma once

#include "support/process.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantory {

struct MediaHeader {
  std::string name;
  std::string value;
};

// What a client asked for. Header names keep the client's letter case.
struct MediaRequest {
  std::string method;
  // The request target as sent: "/a/b?q", or an absolute address "scheme://host/a/b?q".
  std::string target;
  std::vector<MediaHeader> headers;

  // The value of the first header named `name` in any letter case, or null.
  const std::string* header(std::string_view name) const;
};

// A stretch of an open file that is sent as the body without being read into memory.
struct MediaFileBody {
  UniqueFd file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// An answer: status, headers in the order they are sent, and a body that is either bytes held
// in memory or a stretch of an open file (never both). A status answer has neither.
struct MediaResponse {
  int status = 200;
  std::vector<MediaHeader> headers;
  std::string body;
  std::optional<MediaFileBody> file_body;

  // The value of the first header named `name` in any letter case, or null.
  const std::string* header(std::string_view name) const;
};

// First and last byte, both inclusive.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The size of a request head beyond which a connection is answered 431 and closed.
inline constexpr std::size_t kMaxMediaRequestHead = 64 * 1024;

// The path of a request target (the query cut off) without its leading "/" characters, split at
// every "/"; empty pieces count, so a trailing "/" gives an empty last segment. Nothing is
// percent-decoded.
std::vector<std::string_view> media_path_segments(std::string_view target);

// The first "range" header, unless a byte of it is neither visible ASCII (0x20 to 0x7E) nor a
// tab: such a value is treated as no header at all.
std::optional<std::string_view> media_range_header(const MediaRequest& request);

// One or more decimal digits after an optional "+", fitting in 64 bits unsigned; else none.
std::optional<std::uint64_t> parse_range_number(std::string_view text);

// The single range of a "bytes=first-last", "bytes=first-" or "bytes=-suffix" value within a
// file of `size` bytes (the last byte clamped to the end, a suffix longer than the file meaning
// all of it), or none: another prefix or letter case, a list of ranges, a malformed number, a
// suffix of 0, a first byte at or past the end, a last byte before the first, or a size of 0.
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size);

// The given status with no header and no body.
MediaResponse media_status_response(int status);

// 200 with the whole file, or for a Range value 206 with its range ("content-range") or 416
// with only "content-range: bytes */<size>". Headers: content-type, accept-ranges, content-length
// (also for HEAD), access-control-allow-origin "*", cache-control "no-store". HEAD and empty
// bodies carry no body. Fails with the system's text when the file cannot be opened or sized, or
// is not reached inside `within` as `open_media_file` asks.
MediaResponse serve_media_file(const std::filesystem::path& file,
                               std::optional<std::string_view> range, bool head,
                               const std::optional<std::filesystem::path>& within = std::nullopt);

// Answers one request: 404 for a path that is not the token and three more segments; 405 with
// "allow: GET, HEAD" for another method; then the file of `resolve_served_media_file` through
// `serve_media_file`, where a file that cannot be opened for want of descriptors or memory is 503
// with "retry-after: 1" and every other failure is 404. Never fails; error texts never reach a
// client.
MediaResponse handle_media_request(const MediaRequest& request, std::string_view token);

// A TCP listener on 127.0.0.1 with a port the system picks, backlog 128, non-blocking and
// close-on-exec. Fails with the system's text.
UniqueFd bind_media_listener();

// What one client may hold of the server: any local program can connect, so neither a crowd of
// idle connections nor a client that trickles its head may keep the player from being served.
struct MediaServerLimits {
  // Connections served at once; further ones wait in the listen queue until one ends, except
  // that a new connection takes the place of the oldest one that has not yet sent a request with
  // the token. A request without the token is answered and its connection closed.
  std::size_t connections = 256;
  // A request head must be complete this long after the connection opened, or after the first
  // byte of a later request arrived.
  std::chrono::milliseconds head = std::chrono::seconds(5);
  // A persistent connection with no request under way is closed after this long.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
};

struct MediaServerState;

// A running media server. The desktop keeps one for the whole run; tests and benchmarks start
// their own.
class MediaServer {
public:
  // Binds with `bind_media_listener`, makes a fresh version-4 UUID token and starts accepting.
  static std::unique_ptr<MediaServer> start(MediaServerLimits limits = {});
  // Starts accepting on `listener` (bound, listening, non-blocking) with `token`.
  MediaServer(UniqueFd listener, std::string token, MediaServerLimits limits = {});
  // Stops accepting, ends the connections still open and waits until their threads are done.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return m_port; }
  const std::string& token() const;
  // "http://127.0.0.1:<port>/<token>", the base that the interface appends media paths to.
  std::string base_url() const;

private:
  std::shared_ptr<MediaServerState> m_state;
  std::uint16_t m_port = 0;
  // Runs the accept loop until the server is destroyed; a failed accept is tried again.
  std::jthread m_accept;
};

} // namespace vantory
