/*
 * Sends HTTP requests over libcurl and delivers the replies as a stream, a whole body or a file.
 * HttpStream forwards to a Transfer, which starts on the first read or wait_head and runs on the
 * calling thread. libcurl's callbacks fill the head and the pending bytes, read hands those bytes
 * out, and finish_hop decides whether a hop ends the request, leads to a redirect or fails.
 * Redirects are followed here, not by libcurl, so that each new address is checked before it is
 * contacted. http_request loops over read, and the downloads build on it to write and hash.
 */
#include "platform/http_client.h"

#include "support/json_file.h"
#include "support/lower_case.h"
#include "support/sha256.h"
#include "support/unique_fd.h"
#include "support/uuid.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace vantory {

namespace {

// Body bytes that wait for a read at most, beyond the piece that crossed the mark. Kept below
// the allocator's threshold for mapping fresh pages, so that the buffers of a long download are
// reused memory instead of new pages, which cost more to fault in than to fill.
constexpr std::size_t kMaxPendingBytes = 64 * 1024;

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist make_slist(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    // On failure curl_slist_append leaves the old list as it was, so it still has to be freed by
    // hand. With no lines the result is a null list, which begin_hop tests for.
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (!longer) {
      curl_slist_free_all(list);
      throw Error("out of memory");
    }
    list = longer;
  }
  return Slist(list);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // The default port is filled in from the scheme, so an https address without a port gets 443 and
  // has the same origin as one that spells it out. A part the address lacks comes back empty.
  if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || !text)
    return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

struct Address {
  std::string href;
  std::string scheme;
  std::string host;
  std::string port;
  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

// Parses `text` (resolved against `base` when one is given).
Address parse_address(const std::string& text, const std::string& base = {}) {
  UrlHandle url(curl_url());
  if (!url)
    throw Error("out of memory");
  if (!base.empty() && curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    throw HttpError(HttpError::Kind::Refused, "invalid address");
  // Setting a second URL on the same handle resolves it against the first: "b" on a base with the
  // path "/a/c" gives "/a/b". Without a base a relative text is refused.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    throw HttpError(HttpError::Kind::Refused, "invalid address");
  Address address;
  address.href = url_part(url.get(), CURLUPART_URL);
  address.scheme = lower_case_ascii(url_part(url.get(), CURLUPART_SCHEME));
  address.host = lower_case_ascii(url_part(url.get(), CURLUPART_HOST));
  address.port = url_part(url.get(), CURLUPART_PORT);
  return address;
}

void check_allowed(const Address& address, const HttpRequest& request) {
  if (address.scheme == "https")
    return;
  // Extra resolve entries could send a loopback name to another machine, so plain http is refused
  // whenever there are some.
  if (address.scheme == "http" && request.allow_loopback_http && request.resolve.empty() &&
      is_loopback_host(address.host))
    return;
  throw HttpError(HttpError::Kind::Refused,
                  "refused address: only https, or http to this machine where allowed");
}

bool is_credential_header(std::string_view line) {
  std::string name = lower_case_ascii(line.substr(0, line.find(':')));
  return name == "authorization" || name == "cookie" || name == "proxy-authorization";
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

} // namespace

std::string resolve_url_reference(const std::string& base, const std::string& reference) {
  return parse_address(reference, base).href;
}

bool is_loopback_host(std::string_view host) {
  std::string lower = lower_case_ascii(host);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "::1" || lower == "[::1]";
}

std::string HttpHead::header(std::string_view name) const {
  std::string wanted = lower_case_ascii(name);
  for (const auto& [key, value] : headers)
    if (lower_case_ascii(key) == wanted)
      return value;
  return {};
}

std::string HttpHead::media_type() const {
  std::string type = header("Content-Type");
  // "Text/HTML; charset=utf-8" gives "text/html"; without the header the result is empty.
  return lower_case_ascii(trimmed(std::string_view(type).substr(0, type.find(';'))));
}

// One request across its hops: a multi handle driving one easy handle at a time.
class HttpStream::Transfer {
public:
  // Method, body and headers are copied because redirects change them, while m_request keeps what
  // was asked. Nothing is checked or sent until the first read or wait_head.
  explicit Transfer(HttpRequest request) : m_request(std::move(request)) {
    m_method = m_request.method;
    m_body = m_request.body;
    m_headers = m_request.headers;
  }

  ~Transfer() { close(); }

  // Returns as soon as any body bytes wait, so pieces vary in size. None means that the reply has
  // ended or the stream was closed; failures and cancellation are thrown.
  std::optional<std::string> read() {
    if (!m_started)
      start();
    while (m_pending.empty()) {
      if (m_done)
        return std::nullopt;
      if (m_paused) {
        // What the caller took makes room again; libcurl hands over what it held back.
        m_paused = false;
        // The flag is cleared before this call because libcurl may run on_body inside it, which
        // can pause again.
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
        if (!m_pending.empty())
          break;
      }
      // Asked before each round of network work; the poll below is bounded so that a quiet
      // connection cannot delay this question for long.
      if (m_request.stop && m_request.stop()) {
        close();
        throw CancelledError();
      }
      int running = 0;
      curl_multi_perform(m_multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          CURLcode code = message->data.result;
          // finish_hop may free the multi handle or add the next hop to it, so the message loop is
          // left at once.
          finish_hop(code);
          break;
        }
      }
      if (!m_pending.empty() || m_done)
        continue;
      curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(kHttpStopPollInterval.count()),
                      nullptr);
    }
    std::string bytes = std::move(m_pending);
    m_pending.clear();
    return bytes;
  }

  // Runs the transfer until the final head has arrived (or the reply has ended), keeping any
  // body bytes that came with it for the next `read`.
  const HttpHead& wait_head() {
    if (!m_started)
      start();
    while (!m_head_complete && !m_done) {
      if (m_request.stop && m_request.stop()) {
        close();
        throw CancelledError();
      }
      int running = 0;
      curl_multi_perform(m_multi, &running);
      // A reply that broke off after its head still has a head; `read` reports the break.
      if (m_head_complete)
        break;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finish_hop(message->data.result);
          break;
        }
      }
      if (m_head_complete || m_done)
        break;
      curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(kHttpStopPollInterval.count()),
                      nullptr);
    }
    return m_head;
  }

  const HttpHead& head() const { return m_head; }
  bool head_complete() const { return m_head_complete; }

  // May be called repeatedly. The easy handle must leave the multi handle before either is freed.
  // Pending bytes are kept, so the last piece of a finished reply can still be read; after it,
  // read returns none.
  void close() noexcept {
    if (m_multi && m_easy)
      curl_multi_remove_handle(m_multi, m_easy);
    if (m_easy)
      curl_easy_cleanup(m_easy);
    if (m_multi)
      curl_multi_cleanup(m_multi);
    m_easy = nullptr;
    m_multi = nullptr;
    m_done = true;
  }

private:
  void start() {
    m_started = true;
    // Taken once, so the time limit covers the whole request with its redirects.
    m_begun = std::chrono::steady_clock::now();
    Address address = parse_address(m_request.url);
    check_allowed(address, m_request);
    m_address = std::move(address);
    initialise_curl_once();
    m_multi = curl_multi_init();
    if (!m_multi)
      throw HttpError(HttpError::Kind::Connect, "the HTTP client could not be created");
    m_resolve = make_slist(m_request.resolve);
    begin_hop();
  }

  // Sets up and adds the easy handle of the current address.
  void begin_hop() {
    if (!m_easy) {
      m_easy = curl_easy_init();
      if (!m_easy)
        throw HttpError(HttpError::Kind::Connect, "the HTTP client could not be created");
    } else {
      curl_multi_remove_handle(m_multi, m_easy);
      // The reset drops the earlier hop's options, so that a POST or HEAD setting does not carry
      // over; everything is set again below.
      curl_easy_reset(m_easy);
    }
    m_error_text[0] = '\0';
    m_head = HttpHead{};
    m_head_complete = false;
    m_follow = false;
    m_location.clear();
    // libcurl keeps only the pointer to this list, so the old one may be freed only now that the
    // handle has been reset.
    m_header_list = make_slist(m_headers);
    CURL* easy = m_easy;
    curl_easy_setopt(easy, CURLOPT_URL, m_address.href.c_str());
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR,
                     m_request.allow_loopback_http ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Otherwise a proxy's reply to CONNECT would reach take_header and be taken for the final
    // head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (m_method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (m_method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (m_method == "POST")
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
      else
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m_method.c_str());
      // POST and PUT set a body even when it is empty, so that a length of zero is sent. libcurl
      // does not copy the bytes, so m_body must stay unchanged until the hop ends.
      if (m_method == "POST" || m_method == "PUT" || !m_body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
      }
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_header_list.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_error_text);
    if (m_request.time_limit.count() > 0) {
      // What earlier hops used is subtracted: of 30 seconds with 12 gone, 18000 ms are left. The
      // floor of 1 matters because libcurl reads 0 as no limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          m_request.time_limit - (std::chrono::steady_clock::now() - m_begun));
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       std::max<long>(1, static_cast<long>(left.count())));
    }
    if (m_request.stall && m_request.stall->seconds.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                       static_cast<long>(m_request.stall->bytes_per_second));
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(m_request.stall->seconds.count()));
    }
    if (m_request.connect_limit.count() > 0)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(m_request.connect_limit.count()));
    if (m_request.proxy == HttpProxy::Bypass) {
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_request.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, m_request.ca_file.c_str());
      // Switches off the default certificate folder, so that only the authorities in the given
      // file count.
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    if (m_resolve)
      curl_easy_setopt(easy, CURLOPT_RESOLVE, m_resolve.get());
    if (m_request.receive_buffer_bytes > 0)
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(m_request.receive_buffer_bytes));
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
      throw HttpError(HttpError::Kind::Connect, "the HTTP client could not be created");
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    // A count other than the length given makes libcurl abort with a write error; m_follow and
    // m_too_long record why.
    return transfer->take_header(std::string_view(data, length)) ? length : 0;
  }

  // False aborts the transfer: a redirect to follow, or a declared length beyond the cap.
  bool take_header(std::string_view line) {
    if (m_head_complete)
      return true; // trailers
    if (line.starts_with("HTTP/")) {
      // An interim reply such as 100 comes with its own status line and headers, which must not
      // mix with the final ones.
      m_head.headers.clear();
      m_location.clear();
      return true;
    }
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200)
        return true; // an interim reply; the final one follows
      m_head.status = status;
      m_head.url = m_address.href;
      // With max_redirects at 0, or without a Location, a redirect is an ordinary final reply and
      // its body is delivered.
      if (is_redirect_status(status) && !m_location.empty() && m_request.max_redirects > 0) {
        m_follow = true;
        return false;
      }
      curl_off_t length = -1;
      if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length >= 0)
        m_head.content_length = static_cast<std::uint64_t>(length);
      // Set before the cap is checked, so wait_head still returns the head of an over-long reply
      // and the next read throws.
      m_head_complete = true;
      if (m_request.reply_cap && m_head.content_length &&
          *m_head.content_length > m_request.reply_cap->bytes) {
        m_too_long = true;
        return false;
      }
      return true;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return true;
    std::string name(trimmed(line.substr(0, colon)));
    std::string value = trimmed(line.substr(colon + 1));
    if (lower_case_ascii(name) == "location")
      m_location = value;
    m_head.headers.emplace_back(std::move(name), std::move(value));
    return true;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    // The body is held back once a read's worth waits, so that a fast connection never piles
    // up more than that in memory between two reads; libcurl delivers this piece again later.
    if (transfer->m_pending.size() >= kMaxPendingBytes) {
      // The held piece is not counted yet, because it will come again. With 60000 bytes waiting a
      // piece of 16384 is still taken, giving 76384; the next one pauses.
      transfer->m_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Catches replies that declare no length. With a cap of 100 and 90 received, a piece of 20
    // aborts, while a piece of 10 still passes.
    if (transfer->m_request.reply_cap &&
        transfer->m_total + length > transfer->m_request.reply_cap->bytes) {
      transfer->m_too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
    transfer->m_total += length;
    transfer->m_pending.append(data, length);
    return length;
  }

  // Always throws. Bytes not yet read are dropped, and a later read returns none.
  void fail(HttpError error) {
    close();
    m_pending.clear();
    throw std::move(error);
  }

  std::string error_text(CURLcode code) const {
    return m_error_text[0] ? std::string(m_error_text) : std::string(curl_easy_strerror(code));
  }

  void finish_hop(CURLcode code) {
    // Both flags are tested before the code, since an abort by a callback arrives as a write error
    // that says nothing of the reason.
    if (m_too_long)
      fail(HttpError(HttpError::Kind::TooLong, m_request.reply_cap->message.empty()
                                                   ? "the reply is too long"
                                                   : m_request.reply_cap->message));
    if (m_follow) {
      follow();
      return;
    }
    if (code == CURLE_OK) {
      m_head_complete = true;
      m_done = true;
      close();
      return;
    }
    std::string text = error_text(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      // libcurl uses one code for the overall, stall and connect limits, so the clock helps to
      // tell them apart. The 50 ms allow for a timer that fires early: at 29.96 of 30 seconds it
      // is the overall limit, at 12 a stall if a stall limit is set.
      auto elapsed = std::chrono::steady_clock::now() - m_begun;
      bool overall = m_request.time_limit.count() > 0 &&
                     elapsed + std::chrono::milliseconds(50) >= m_request.time_limit;
      if (!overall && m_request.stall && m_request.stall->seconds.count() > 0)
        fail(HttpError(HttpError::Kind::Stalled,
                       m_request.stall->message.empty() ? text : m_request.stall->message));
      if (overall)
        fail(HttpError(HttpError::Kind::TimedOut, text));
    }
    fail(HttpError(m_head_complete ? HttpError::Kind::Transfer : HttpError::Kind::Connect, text));
  }

  void follow() {
    // With a limit of 3, the fourth redirect fails.
    if (++m_hops > m_request.max_redirects)
      fail(HttpError(HttpError::Kind::Redirect,
                     "more than " + std::to_string(m_request.max_redirects) + " redirects"));
    Address next;
    try {
      next = parse_address(m_location, m_address.href);
    } catch (const HttpError&) {
      fail(HttpError(HttpError::Kind::Redirect, "invalid redirect address"));
    }
    // Refused even when allow_loopback_http would accept the target.
    if (m_address.scheme == "https" && next.scheme != "https")
      fail(HttpError(HttpError::Kind::Redirect, "a redirect from https to " + next.scheme));
    try {
      check_allowed(next, m_request);
    } catch (const HttpError& error) {
      fail(HttpError(HttpError::Kind::Redirect, error.message()));
    }
    HttpHop hop{m_hops, m_head.status, m_address.href, next.href,
                next.origin() != m_address.origin()};
    if (m_request.check_hop) {
      // The callback can stop the hop by throwing, before the new address is contacted; its
      // exception passes through unchanged.
      try {
        m_request.check_hop(hop);
      } catch (...) {
        close();
        throw;
      }
    }
    // Removed for the rest of the request: a later hop back to the first origin does not get them
    // again.
    if (hop.origin_changes && !m_request.credentials_across_origins)
      std::erase_if(m_headers, is_credential_header);
    // A 303 turns all but HEAD into GET, 301 and 302 only POST; 307 and 308 repeat the method and
    // body.
    if (m_head.status == 303 ||
        ((m_head.status == 301 || m_head.status == 302) && m_method == "POST")) {
      if (m_method != "HEAD")
        m_method = "GET";
      m_body.clear();
    }
    m_address = std::move(next);
    m_total = 0;
    begin_hop();
  }

  HttpRequest m_request;
  std::string m_method;
  std::string m_body;
  std::vector<std::string> m_headers;
  Address m_address;
  CURLM* m_multi = nullptr;
  CURL* m_easy = nullptr;
  Slist m_header_list;
  Slist m_resolve;
  // libcurl writes here and reads m_body and the two lists through plain pointers, so they must
  // outlive the easy handle; the destructor closes it before the members go.
  char m_error_text[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point m_begun;
  bool m_started = false;
  bool m_done = false;
  bool m_head_complete = false;
  bool m_follow = false;
  bool m_too_long = false;
  int m_hops = 0;
  std::string m_location;
  HttpHead m_head;
  std::size_t m_total = 0;
  std::string m_pending;
  // The write callback asked libcurl to hold the body back until the next read.
  bool m_paused = false;
};

HttpStream::HttpStream(HttpRequest request)
    : m_transfer(std::make_unique<Transfer>(std::move(request))) {}

HttpStream::~HttpStream() = default;

std::optional<std::string> HttpStream::read() {
  return m_transfer->read();
}

const HttpHead& HttpStream::head() const {
  return m_transfer->head();
}

const HttpHead& HttpStream::wait_head() {
  return m_transfer->wait_head();
}

void HttpStream::close() noexcept {
  m_transfer->close();
}

HttpReply http_request(const HttpRequest& request,
                       const std::function<void(const HttpHead&)>& on_head,
                       const std::function<void(std::string_view)>& on_body) {
  HttpStream stream(request);
  HttpReply reply;
  bool head_seen = false;
  auto see_head = [&] {
    if (head_seen)
      return;
    head_seen = true;
    if (on_head)
      on_head(stream.head());
  };
  while (std::optional<std::string> bytes = stream.read()) {
    see_head();
    if (on_body)
      on_body(*bytes);
    else
      reply.body += *bytes;
  }
  // An empty body gives no piece, so on_head is called here instead.
  see_head();
  reply.head = stream.head();
  return reply;
}

namespace {

// Streams the body of `request` into the descriptor that `open_output` gives once the head has
// a status of 200–299, hashing it as it goes.
DownloadResult
stream_download(HttpRequest request, std::stop_token stop, const DownloadLimits& limits,
                const std::function<int(const HttpHead&)>& open_output,
                const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress,
                const std::function<void(std::string_view)>& written) {
  // The lambda takes over the caller's own stop function before the assignment replaces it, so
  // either source can stop the download.
  request.stop = [stop, own = std::move(request.stop)] {
    return stop.stop_requested() || (own && own());
  };
  if (limits.max_bytes > 0)
    request.reply_cap =
        HttpReplyCap{static_cast<std::size_t>(limits.max_bytes), limits.max_bytes_message};
  if (limits.stall.count() > 0)
    request.stall = HttpStallLimit{1, limits.stall, limits.stall_message};
  Sha256Hasher hasher;
  DownloadResult result;
  int output = -1;
  auto see_head = [&](const HttpHead& head) {
    // Thrown before open_output runs, so an error reply creates no file.
    if (head.status < 200 || head.status > 299)
      throw HttpError(HttpError::Kind::Status, "HTTP status " + std::to_string(head.status),
                      head.status);
    result.head = head;
    output = open_output(head);
  };
  http_request(request, see_head, [&](std::string_view piece) {
    write_all(output, piece);
    hasher.update(piece);
    if (written)
      written(piece);
    result.bytes += piece.size();
    if (progress)
      progress(result.bytes, result.head.content_length);
  });
  result.sha256 = hasher.finish_hex();
  return result;
}

} // namespace

// Writes to a temporary file beside the target and renames it at the end, so a failed download
// leaves an existing target as it was.
DownloadResult
download_to_file(HttpRequest request, const std::filesystem::path& target,
                 const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress,
                 std::stop_token stop, const DownloadLimits& limits,
                 const std::function<void(std::string_view)>& written) {
  // Removes the temporary file on every way out but the final rename.
  struct Temporary {
    std::filesystem::path path;
    UniqueFd file;
    ~Temporary() {
      file.reset();
      if (!path.empty())
        ::unlink(path.c_str());
    }
  } temporary;
  auto open_file = [&](const HttpHead&) {
    std::filesystem::path path = target;
    // The same folder keeps the rename within one file system: "model.bin" becomes "model." with a
    // fresh id and ".part".
    path.replace_extension(new_uuid() + ".part");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
      throw system_error(errno);
    temporary.file = UniqueFd(fd);
    // Set only after the open succeeded, so the clean-up never unlinks a file it did not create.
    temporary.path = std::move(path);
    return fd;
  };
  DownloadResult result =
      stream_download(std::move(request), stop, limits, open_file, progress, written);
  // Done before the rename, so that the finished name does not appear ahead of its data.
  if (limits.flush && ::fsync(temporary.file.get()) != 0)
    throw system_error(errno);
  // Closed by hand to see a late write error; release keeps the destructor from closing it again.
  if (::close(temporary.file.release()) != 0)
    throw system_error(errno);
  std::error_code error;
  std::filesystem::rename(temporary.path, target, error);
  if (error)
    throw system_error(error.value());
  temporary.path.clear();
  return result;
}

// The descriptor stays the caller's: it is not closed or flushed here, and after a failure the
// bytes already written remain.
DownloadResult download_to_descriptor(
    HttpRequest request, int fd,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress,
    std::stop_token stop, const DownloadLimits& limits,
    const std::function<void(std::string_view)>& written) {
  return stream_download(
      std::move(request), stop, limits, [fd](const HttpHead&) { return fd; }, progress, written);
}

} // namespace vantory
