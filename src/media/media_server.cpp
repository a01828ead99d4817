#include "media/media_server.h"

#include "media/media_files.h"
#include "support/error.h"
#include "support/uuid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace vantory {

namespace fs = std::filesystem;

namespace {

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

const std::string* find_header(const std::vector<MediaHeader>& headers, std::string_view name) {
  for (const MediaHeader& header : headers)
    if (equals_ignoring_case(header.name, name))
      return &header.value;
  return nullptr;
}

// The token guards every local file the projects name from other local programs and pages;
// compare it without an early exit so that timing tells nothing about its prefix.
bool token_matches(std::string_view segment, std::string_view token) {
  if (segment.size() != token.size())
    return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(segment[i] ^ token[i]);
  return difference == 0;
}

std::string_view target_path(std::string_view target) {
  if (!target.starts_with('/')) {
    // An absolute address: the path starts after the authority.
    const std::size_t scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos) {
      target.remove_prefix(scheme_end + 3);
      const std::size_t authority_end = target.find_first_of("/?");
      target.remove_prefix(authority_end == std::string_view::npos ? target.size() : authority_end);
    }
  }
  return target.substr(0, target.find('?'));
}

// ---- HTTP/1 on one connection ----

std::string_view reason_phrase(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 206:
    return "Partial Content";
  case 400:
    return "Bad Request";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 416:
    return "Range Not Satisfiable";
  case 431:
    return "Request Header Fields Too Large";
  case 503:
    return "Service Unavailable";
  default:
    return "";
  }
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// True when the comma-separated header value lists `option` (letter case ignored).
bool lists_option(std::string_view value, std::string_view option) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (equals_ignoring_case(trim_blanks(value.substr(0, comma)), option))
      return true;
    if (comma == std::string_view::npos)
      break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

struct ParsedRequest {
  MediaRequest request;
  bool keep_alive = true;
  // An HTTP/1.0 client that asked to keep the connection must be told it is kept.
  bool announce_keep_alive = false;
  std::uint64_t content_length = 0;
  // A body we cannot skip without decoding it (chunked), or one the client holds back until we
  // say "continue": the connection closes after the answer instead.
  bool unskippable_body = false;
};

// The request head up to and including its blank line; none when it is malformed.
std::optional<ParsedRequest> parse_request_head(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (line.empty())
      break; // the blank line that ends the head
    lines.push_back(line);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
  }
  if (lines.empty())
    return std::nullopt;

  ParsedRequest parsed;
  const std::string_view request_line = lines.front();
  const std::size_t first_space = request_line.find(' ');
  const std::size_t last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space)
    return std::nullopt;
  const std::string_view method = request_line.substr(0, first_space);
  const std::string_view target =
      request_line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = request_line.substr(last_space + 1);
  if (!is_token(method) || target.empty() ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    return std::nullopt;
  bool http10 = false;
  if (version == "HTTP/1.0")
    http10 = true;
  else if (version != "HTTP/1.1")
    return std::nullopt;
  parsed.request.method = method;
  parsed.request.target = target;

  bool close = false;
  bool keep_alive_asked = false;
  bool expects_continue = false;
  std::optional<std::uint64_t> content_length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
      return std::nullopt;
    if (equals_ignoring_case(name, "content-length")) {
      std::optional<std::uint64_t> length;
      if (!value.empty() &&
          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        length = parse_range_number(value);
      if (!length || (content_length && *content_length != *length))
        return std::nullopt;
      content_length = length;
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      parsed.unskippable_body = true;
    } else if (equals_ignoring_case(name, "connection")) {
      close = close || lists_option(value, "close");
      keep_alive_asked = keep_alive_asked || lists_option(value, "keep-alive");
    } else if (equals_ignoring_case(name, "expect")) {
      expects_continue = expects_continue || equals_ignoring_case(value, "100-continue");
    }
    parsed.request.headers.push_back(MediaHeader{std::string(name), std::string(value)});
  }
  // Both framings at once is how requests are smuggled past a peer; refuse it.
  if (content_length && parsed.unskippable_body)
    return std::nullopt;
  parsed.content_length = content_length.value_or(0);
  if (expects_continue && parsed.content_length > 0)
    parsed.unskippable_body = true;
  parsed.keep_alive = http10 ? keep_alive_asked && !close : !close;
  parsed.announce_keep_alive = http10 && parsed.keep_alive;
  return parsed;
}

// The end of the request head at the start of `buffer` (just past its blank line), or none
// while it is incomplete.
std::optional<std::size_t> find_head_end(std::string_view buffer) {
  for (std::size_t newline = buffer.find('\n'); newline != std::string_view::npos;
       newline = buffer.find('\n', newline + 1)) {
    const std::string_view after = buffer.substr(newline + 1);
    if (after.starts_with('\n'))
      return newline + 2;
    if (after.starts_with("\r\n"))
      return newline + 3;
  }
  return std::nullopt;
}

bool send_all(int socket, std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads what the kernel cannot splice (some FUSE and network file systems) in bounded pieces.
bool copy_file_body(int socket, int file, off_t offset, std::uint64_t remaining) {
  std::array<char, 64 * 1024> piece;
  while (remaining > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, piece.size()));
    const ssize_t got = ::pread(file, piece.data(), want, offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    if (!send_all(socket, std::string_view(piece.data(), static_cast<std::size_t>(got)), 0))
      return false;
    offset += got;
    remaining -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// The kernel copies from the page cache to the socket: no byte of the body passes through our
// memory, however long the file.
bool send_file_body(int socket, const MediaFileBody& body) {
  off_t offset = static_cast<off_t>(body.offset);
  std::uint64_t remaining = body.length;
  while (remaining > 0) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, std::uint64_t{1} << 30));
    const ssize_t sent = ::sendfile(socket, body.file.get(), &offset, count);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if ((errno == EINVAL || errno == ENOSYS) && remaining == body.length)
        return copy_file_body(socket, body.file.get(), offset, remaining);
      return false;
    }
    // The file became shorter than announced: the response cannot be completed.
    if (sent == 0)
      return false;
    remaining -= static_cast<std::uint64_t>(sent);
  }
  return true;
}

enum class AfterResponse { KeepOpen, Close };

bool send_response(int socket, const MediaResponse& response, const ParsedRequest* request,
                   AfterResponse after) {
  std::string head = "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += reason_phrase(response.status);
  head += "\r\n";
  for (const MediaHeader& header : response.headers) {
    head += header.name;
    head += ": ";
    head += header.value;
    head += "\r\n";
  }
  // The framing of an answer without a body of its own: a persistent connection needs it.
  if (!find_header(response.headers, "content-length"))
    head += "content-length: " + std::to_string(response.body.size()) + "\r\n";
  if (after == AfterResponse::Close)
    head += "connection: close\r\n";
  else if (request && request->announce_keep_alive)
    head += "connection: keep-alive\r\n";
  head += "\r\n";

  const bool body_follows = !response.body.empty() || response.file_body;
  if (!send_all(socket, head, body_follows ? MSG_MORE : 0))
    return false;
  if (!response.body.empty() && !send_all(socket, response.body, 0))
    return false;
  if (response.file_body)
    return send_file_body(socket, *response.file_body);
  return true;
}

using Clock = std::chrono::steady_clock;

// Waits until `socket` has bytes (or its end) to read; false once `deadline` has passed first.
bool wait_readable(int socket, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    pollfd wait{socket, POLLIN, 0};
    const int ready =
        ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready > 0)
      return true;
    if (ready < 0 && errno != EINTR)
      return false;
  }
}

// Reads more of the request stream into `buffer`; false at its end or on an error.
bool receive_more(int socket, std::string& buffer) {
  std::array<char, 16 * 1024> piece;
  for (;;) {
    const ssize_t got = ::recv(socket, piece.data(), piece.size(), 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    buffer.append(piece.data(), static_cast<std::size_t>(got));
    return true;
  }
}

// Drops `length` bytes of request body, first from what is buffered, then from the socket; a
// client that sends none of it for `idle` loses the connection.
bool skip_body(int socket, std::string& buffer, std::uint64_t length,
               std::chrono::milliseconds idle) {
  const std::size_t buffered =
      static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
  buffer.erase(0, buffered);
  length -= buffered;
  std::array<char, 16 * 1024> piece;
  while (length > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
    if (!wait_readable(socket, Clock::now() + idle))
      return false;
    const ssize_t got = ::recv(socket, piece.data(), want, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// Serves HTTP/1 requests on one accepted connection, one after another, until the client closes
// it, breaks the protocol, is too slow with a head or stays idle too long. Sending an answer has
// no time limit: a player may read a long video as slowly as it plays.
// True when the request's first path segment is the token.
bool carries_token(const MediaRequest& request, std::string_view token) {
  const std::vector<std::string_view> segments = media_path_segments(request.target);
  return !segments.empty() && token_matches(segments[0], token);
}

// `on_token` runs once, when the connection's first request with the token has been read. A
// request without it is answered and the connection closed: holding it open would let any local
// program keep serving slots from the page.
void serve_media_connection(int socket, std::string_view token, const MediaServerLimits& limits,
                            const std::function<void()>& on_token) {
  bool token_seen = false;
  std::string buffer;
  // The head clock runs from the connection's start, and from the first byte of each later
  // request; between requests the idle clock runs. Blank lines sent while idle start nothing.
  bool head_started = true;
  Clock::time_point deadline = Clock::now() + limits.head;
  for (;;) {
    // Empty lines before a request line are allowed.
    const std::size_t start = buffer.find_first_not_of("\r\n");
    buffer.erase(0, start == std::string::npos ? buffer.size() : start);

    std::optional<std::size_t> head_end = find_head_end(buffer);
    while (!head_end) {
      if (buffer.size() >= kMaxMediaRequestHead) {
        send_response(socket, media_status_response(431), nullptr, AfterResponse::Close);
        return;
      }
      if (!wait_readable(socket, deadline) || !receive_more(socket, buffer))
        return;
      if (buffer.find_first_not_of("\r\n") == std::string::npos)
        buffer.clear();
      if (!head_started && !buffer.empty()) {
        head_started = true;
        deadline = Clock::now() + limits.head;
      }
      head_end = find_head_end(buffer);
    }

    std::optional<ParsedRequest> parsed =
        parse_request_head(std::string_view(buffer).substr(0, *head_end));
    if (!parsed) {
      send_response(socket, media_status_response(400), nullptr, AfterResponse::Close);
      return;
    }
    buffer.erase(0, *head_end);

    const bool authorised = carries_token(parsed->request, token);
    if (authorised && !token_seen) {
      token_seen = true;
      on_token();
    }
    const MediaResponse response = handle_media_request(parsed->request, token);
    const AfterResponse after = authorised && parsed->keep_alive && !parsed->unskippable_body
                                    ? AfterResponse::KeepOpen
                                    : AfterResponse::Close;
    if (!send_response(socket, response, &*parsed, after) || after == AfterResponse::Close)
      return;
    if (!skip_body(socket, buffer, parsed->content_length, limits.idle))
      return;
    head_started = buffer.find_first_not_of("\r\n") != std::string::npos;
    deadline = Clock::now() + (head_started ? limits.head : limits.idle);
  }
}

// Errors that accept reports for one pending connection that failed before it was taken; the
// listener itself is fine (see accept(2)).
bool is_pending_connection_error(int error) {
  switch (error) {
  case ECONNABORTED:
  case EPROTO:
  case ENETDOWN:
  case ENOPROTOOPT:
  case EHOSTDOWN:
  case ENONET:
  case EHOSTUNREACH:
  case EOPNOTSUPP:
  case ENETUNREACH:
    return true;
  default:
    return false;
  }
}

} // namespace

const std::string* MediaRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

const std::string* MediaResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

std::vector<std::string_view> media_path_segments(std::string_view target) {
  std::string_view path = target_path(target);
  const std::size_t start = path.find_first_not_of('/');
  path.remove_prefix(start == std::string_view::npos ? path.size() : start);
  std::vector<std::string_view> segments;
  for (;;) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos)
      return segments;
    path.remove_prefix(slash + 1);
  }
}

std::optional<std::string_view> media_range_header(const MediaRequest& request) {
  const std::string* value = request.header("range");
  if (!value)
    return std::nullopt;
  const bool visible = std::all_of(value->begin(), value->end(),
                                   [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
  if (!visible)
    return std::nullopt;
  return std::string_view(*value);
}

std::optional<std::uint64_t> parse_range_number(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size) {
  if (!value.starts_with("bytes="))
    return std::nullopt;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  const std::string_view start_text = value.substr(0, dash);
  const std::string_view end_text = value.substr(dash + 1);
  if (size == 0)
    return std::nullopt;

  ByteRange range;
  if (start_text.empty()) {
    const std::optional<std::uint64_t> suffix = parse_range_number(end_text);
    if (!suffix || *suffix == 0)
      return std::nullopt;
    range.first = *suffix > size ? 0 : size - *suffix;
    range.last = size - 1;
  } else {
    const std::optional<std::uint64_t> first = parse_range_number(start_text);
    if (!first)
      return std::nullopt;
    range.first = *first;
    range.last = size - 1;
    if (!end_text.empty()) {
      const std::optional<std::uint64_t> last = parse_range_number(end_text);
      if (!last)
        return std::nullopt;
      range.last = std::min(*last, size - 1);
    }
  }
  if (range.first < size && range.first <= range.last)
    return range;
  return std::nullopt;
}

MediaResponse media_status_response(int status) {
  MediaResponse response;
  response.status = status;
  return response;
}

MediaResponse serve_media_file(const fs::path& file, std::optional<std::string_view> range,
                               bool head, const std::optional<fs::path>& within) {
  OpenedMediaFile opened = open_media_file(file, within);
  const std::uint64_t size = opened.size;

  MediaResponse response;
  ByteRange served{0, size - 1};
  std::uint64_t length = size;
  if (range) {
    const std::optional<ByteRange> parsed = parse_byte_range(*range, size);
    if (!parsed) {
      response.status = 416;
      response.headers.push_back({"content-range", "bytes */" + std::to_string(size)});
      return response;
    }
    response.status = 206;
    served = *parsed;
    length = served.last - served.first + 1;
  }

  response.headers.push_back({"content-type", std::string(media_content_type(file))});
  response.headers.push_back({"accept-ranges", "bytes"});
  response.headers.push_back({"content-length", std::to_string(length)});
  response.headers.push_back({"access-control-allow-origin", "*"});
  response.headers.push_back({"cache-control", "no-store"});
  if (response.status == 206)
    response.headers.push_back({"content-range", "bytes " + std::to_string(served.first) + "-" +
                                                     std::to_string(served.last) + "/" +
                                                     std::to_string(size)});
  if (!head && length > 0)
    response.file_body = MediaFileBody{std::move(opened.file), served.first, length};
  return response;
}

MediaResponse handle_media_request(const MediaRequest& request, std::string_view token) {
  try {
    const std::vector<std::string_view> segments = media_path_segments(request.target);
    if (segments.size() != 4 || !token_matches(segments[0], token))
      return media_status_response(404);
    if (request.method != "GET" && request.method != "HEAD") {
      MediaResponse response = media_status_response(405);
      response.headers.push_back({"allow", "GET, HEAD"});
      return response;
    }
    const ServedMediaPath served = resolve_served_media_file(segments[1], segments[2], segments[3]);
    return serve_media_file(served.file, media_range_header(request), request.method == "HEAD",
                            served.within);
  } catch (const MediaFileBusyError&) {
    // The file may be there: a "not found" would make the player give up on it for good.
    MediaResponse response = media_status_response(503);
    response.headers.push_back({"retry-after", "1"});
    return response;
  } catch (...) {
    return media_status_response(404);
  }
}

UniqueFd bind_media_listener() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener)
    throw system_error(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 128) != 0)
    throw system_error(errno);
  return listener;
}

// What the accept thread and the connection threads share. Connection threads are detached and
// hold it too, so it outlives the server object by as long as the last of them takes to return.
struct MediaServerState {
  std::string token;
  MediaServerLimits limits;
  // Written once by the destructor to wake the accept loop.
  UniqueFd wake;

  std::mutex mutex;
  // Guarded by `mutex`: the sockets of live connections, whether the server is stopping, and the
  // number of connection threads that have not finished.
  std::set<int> connections;
  bool stopping = false;
  std::size_t threads = 0;
  // Guarded by `mutex`: the live connections that have not yet sent a request with the token,
  // oldest first (by accept order), and the next accept number.
  std::map<std::uint64_t, int> unproven;
  std::uint64_t accepted = 0;
  // Notified when a connection thread finishes and when the server starts stopping.
  std::condition_variable all_done;
};

namespace {

void start_connection(const std::shared_ptr<MediaServerState>& state, int socket) {
  std::uint64_t number = 0;
  const int yes = 1;
  // Small answers (404, HEAD) and the tails of bodies must not wait for the client's delayed
  // acknowledgement; heads that a body follows are sent with MSG_MORE instead.
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  {
    std::lock_guard lock(state->mutex);
    if (state->stopping) {
      ::close(socket);
      return;
    }
    state->connections.insert(socket);
    number = state->accepted++;
    state->unproven.emplace(number, socket);
    ++state->threads;
  }
  try {
    std::thread([state, socket, number] {
      try {
        serve_media_connection(socket, state->token, state->limits, [&] {
          std::lock_guard lock(state->mutex);
          state->unproven.erase(number);
        });
      } catch (...) {
        // The connection's outcome is dropped, an error included.
      }
      std::lock_guard lock(state->mutex);
      state->unproven.erase(number);
      state->connections.erase(socket);
      ::close(socket);
      --state->threads;
      state->all_done.notify_all();
    }).detach();
  } catch (...) {
    // No thread for this connection: drop it, the server goes on.
    std::lock_guard lock(state->mutex);
    state->unproven.erase(number);
    state->connections.erase(socket);
    ::close(socket);
    --state->threads;
  }
}

// At the bound, the oldest connection that has not shown the token yet makes room for the next
// one: it is shut down (its thread then ends and closes it), so connections that never send the
// token cannot keep the page's out. The page sends its request as soon as it connects, so a new
// connection of its own is proven long before a crowd of newer ones could push it out. True when
// one was shut down.
bool shut_oldest_unproven(MediaServerState& state) {
  if (state.unproven.empty())
    return false;
  auto oldest = state.unproven.begin();
  ::shutdown(oldest->second, SHUT_RDWR);
  state.unproven.erase(oldest);
  return true;
}

// Waits for the listener (when given) or for `timeout` to pass; false once the server is being
// destroyed.
bool wait_for_listener(const MediaServerState& state, int listener, int timeout_ms) {
  std::array<pollfd, 2> waits{{{state.wake.get(), POLLIN, 0}, {listener, POLLIN, 0}}};
  const nfds_t count = listener >= 0 ? 2 : 1;
  if (::poll(waits.data(), count, timeout_ms) < 0 && errno != EINTR) {
    // Polling itself failed (short of memory): pause as for a failed accept.
    ::usleep(100'000);
    return true;
  }
  return waits[0].revents == 0;
}

// Accepts until the server is destroyed. The listener never closes before that: an accept that
// fails, for lack of descriptors or anything else, is tried again after a pause, and while the
// bound of connections is reached new ones wait in the listen queue.
void media_accept_loop(const std::shared_ptr<MediaServerState>& state, UniqueFd listener) {
  for (;;) {
    {
      std::unique_lock lock(state->mutex);
      state->all_done.wait(lock, [&] {
        return state->stopping || state->threads < state->limits.connections ||
               (!state->unproven.empty() && state->threads < 2 * state->limits.connections);
      });
      if (state->stopping)
        return;
      // A full server waits for a new connection before it makes room for it.
      if (state->threads >= state->limits.connections) {
        lock.unlock();
        if (!wait_for_listener(*state, listener.get(), -1))
          return;
        lock.lock();
        if (state->threads >= state->limits.connections && !shut_oldest_unproven(*state))
          continue;
      }
    }
    const int socket = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) {
      start_connection(state, socket);
      continue;
    }
    const int error = errno;
    if (error == EINTR || is_pending_connection_error(error))
      continue;
    // Any other failure (short of descriptors or memory above all) passes as connections end.
    const bool idle = error == EAGAIN || error == EWOULDBLOCK;
    if (!wait_for_listener(*state, idle ? listener.get() : -1, idle ? -1 : 100))
      return;
  }
}

} // namespace

std::unique_ptr<MediaServer> MediaServer::start(MediaServerLimits limits) {
  return std::make_unique<MediaServer>(bind_media_listener(), new_uuid(), limits);
}

MediaServer::MediaServer(UniqueFd listener, std::string token, MediaServerLimits limits)
    : m_state(std::make_shared<MediaServerState>()) {
  // sendfile has no MSG_NOSIGNAL: a client that goes away mid-body must give EPIPE, not end us.
  ignore_sigpipe();
  m_state->token = std::move(token);
  m_state->limits = limits;
  m_state->limits.connections = std::max<std::size_t>(m_state->limits.connections, 1);
  m_state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!m_state->wake)
    throw system_error(errno);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw system_error(errno);
  m_port = ntohs(address.sin_port);
  m_accept = std::jthread([state = m_state, listener = std::move(listener)]() mutable {
    media_accept_loop(state, std::move(listener));
  });
}

MediaServer::~MediaServer() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
  }
  m_state->all_done.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_state->wake.get(), &one, sizeof one);
  if (m_accept.joinable())
    m_accept.join();
  std::unique_lock lock(m_state->mutex);
  // A shut-down socket ends the blocked read or send of its connection thread at once.
  for (int socket : m_state->connections)
    ::shutdown(socket, SHUT_RDWR);
  m_state->all_done.wait(lock, [&] { return m_state->threads == 0; });
}

const std::string& MediaServer::token() const {
  return m_state->token;
}

std::string MediaServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/" + m_state->token;
}

} // namespace vantory
