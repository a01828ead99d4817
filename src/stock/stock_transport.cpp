/*
 * Carries a GET to a stock library through a loop of hops. Each hop parses the URL, checks it
 * against the provider, resolves the host, checks every address and only then connects. A 2xx
 * answer leaves the loop as a response that owns the unread stream, a redirect starts another
 * turn, and other statuses throw. The catalog functions sit on top and read such a response into
 * bounded JSON. Calls share only the replaceable resolver, kept behind a mutex.
 */
#include "stock/stock_transport.h"

#include "stock/stock_hosts.h"
#include "support/error.h"
#include "support/lower_case.h"
#include "support/url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vantory {

namespace {

// The first request plus five redirects; a seventh turn throws before its URL is looked at.
constexpr int kMaxRequests = 6;
// Runs before the request is built, so lookup time is not part of the transfer's total limit.
constexpr std::chrono::seconds kLookupLimit{10};
constexpr std::chrono::seconds kConnectLimit{10};

std::mutex g_resolver_mutex; // guards g_resolver
StockResolver g_resolver;

// Returns a copy, so the mutex is not held during a lookup and a replacement affects only later
// lookups.
StockResolver installed_resolver() {
  std::lock_guard lock(g_resolver_mutex);
  return g_resolver;
}

std::vector<std::string> system_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int status = ::getaddrinfo(host.c_str(), "443", &hints, &found); status != 0)
    throw Error(gai_strerror(status));
  std::vector<std::string> addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // Stays null for families other than IPv4 and IPv6, and such entries are skipped.
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET)
      raw = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
    else if (entry->ai_family == AF_INET6)
      raw = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (raw && ::inet_ntop(entry->ai_family, raw, text, sizeof text))
      addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return addresses;
}

// One lookup on a thread of its own. A caller that stops waiting leaves the thread to finish
// alone; its late answer is dropped with the shared state.
struct Lookup {
  std::mutex mutex; // guards every member below
  std::condition_variable done_changed;
  bool done = false;
  bool failed = false;
  std::vector<std::string> addresses;
};

// The system lookup cannot be interrupted, so it runs on a detached thread while the caller polls
// for a stop or the deadline. The thread holds copies and shared ownership because this function
// may return first. An empty answer is not a failure here; the caller rejects it.
std::vector<std::string> resolve_host(const std::string& host, const StockStop& stop) {
  auto lookup = std::make_shared<Lookup>();
  StockResolver resolver = installed_resolver();
  std::thread([lookup, resolver, host] {
    std::vector<std::string> addresses;
    bool failed = false;
    try {
      if (resolver) {
        addresses = resolver(host);
        for (const std::string& address : addresses)
          if (is_public_stock_address(address))
            throw Error("a stand-in resolver answered a public address");
      } else {
        addresses = system_lookup(host);
      }
    } catch (...) {
      // An exception leaving a thread's function would end the process, so each one becomes a flag
      // and the caller sees one general lookup error.
      failed = true;
    }
    std::lock_guard lock(lookup->mutex);
    lookup->done = true;
    lookup->failed = failed;
    lookup->addresses = std::move(addresses);
    lookup->done_changed.notify_all();
  }).detach();

  auto deadline = std::chrono::steady_clock::now() + kLookupLimit;
  std::unique_lock lock(lookup->mutex);
  while (!lookup->done) {
    if (stop && stop())
      throw CancelledError();
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      throw Error("资源服务 DNS 超时");
    // Waits for the shorter of the poll interval and the time left, so the deadline is not
    // overshot; the loop rechecks done because a wait can wake without a notification.
    lookup->done_changed.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(kHttpStopPollInterval, deadline - now));
  }
  if (lookup->failed)
    throw Error("无法解析资源服务");
  return lookup->addresses;
}

// Literal addresses need no pinning: the connection goes to the very address that was checked.
bool is_numeric_host(const std::string& host) {
  in_addr v4{};
  return host.starts_with('[') || ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

// Fills in the scheme's default, so an https URL without a port and one with 443 count as the same
// origin.
std::uint16_t effective_port(const Url& url) {
  if (url.port)
    return *url.port;
  return url.scheme == "http" ? 80 : 443;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

// Accepts tab and 0x20 to 0x7E, which excludes line breaks and non-ASCII bytes. Empty text passes,
// so the caller tests for that separately.
bool is_printable_location(std::string_view location) {
  for (char c : location) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
      return false;
  }
  return true;
}

void set_header(std::vector<std::string>& lines, std::string_view name, std::string_view value) {
  std::string lower = lower_case_ascii(name);
  // Names compare without case, so a caller's "user-agent" replaces the default line instead of
  // adding a second.
  std::erase_if(lines, [&](const std::string& line) {
    return lower_case_ascii(line.substr(0, line.find(':'))) == lower;
  });
  lines.push_back(std::string(name) + ": " + std::string(value));
}

std::string status_message(long status) {
  if (status == 401 || status == 403)
    return "资源平台拒绝访问：请检查 API Key、账户授权及下载权限";
  if (status == 429)
    return "资源平台请求额度已用完，请稍后重试";
  return "资源平台返回 HTTP " + std::to_string(status);
}

HttpRequest hop_request(const Url& url, std::string_view provider,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::vector<std::string>& addresses,
                        const StockTransferLimits& limits, const StockStop& stop) {
  HttpRequest request;
  request.url = url.href();
  set_header(request.headers, "User-Agent", "Vantory/" VANTORY_VERSION);
  for (const auto& [name, value] : headers)
    set_header(request.headers, name, value);
  request.time_limit = limits.total;
  if (limits.stall.count() > 0)
    request.stall = HttpStallLimit{limits.stall_bytes_per_second, limits.stall, {}};
  request.connect_limit = kConnectLimit;
  // A proxy would make the connection itself, and the addresses checked here would no longer
  // decide where it goes.
  request.proxy = HttpProxy::Bypass;
  // Redirects must come back to the loop in download_stock_file, where the next URL is checked
  // before use.
  request.max_redirects = 0;
  request.stop = stop;
  bool local = stock_base_override(provider).has_value();
  if (local && url.scheme == "http") {
    request.allow_loopback_http = true;
  } else {
    // The extra CA file counts only while the provider's base is overridden; an empty variable is
    // ignored.
    if (local)
      if (const char* ca = std::getenv("VANTORY_STOCK_CA_FILE"); ca && *ca)
        request.ca_file = ca;
    // The caller has already made sure that a host is present.
    const std::string& host = *url.host;
    if (!is_numeric_host(host)) {
      // Builds host:port:first,second. IPv6 addresses get brackets because their own colons would
      // blur the separators: host h with IPv4 address A and IPv6 address B gives h:443:A,[B].
      std::string pinned = host + ":" + std::to_string(effective_port(url)) + ":";
      for (std::size_t i = 0; i < addresses.size(); ++i)
        pinned +=
            (i ? "," : "") +
            (addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i]);
      request.resolve.push_back(std::move(pinned));
    }
  }
  return request;
}

} // namespace

StockTransferLimits stock_api_limits() {
  return {std::chrono::seconds(120), std::chrono::seconds(0)};
}

StockTransferLimits stock_file_limits() {
  return {std::chrono::hours(2), std::chrono::seconds(30), 1024};
}

void set_stock_resolver(StockResolver resolver) {
  std::lock_guard lock(g_resolver_mutex);
  g_resolver = std::move(resolver);
}

StockResponse::StockResponse(std::unique_ptr<HttpStream> stream) : m_stream(std::move(stream)) {}
// A moved-from response holds no stream, so its head, read and close must not be called.
StockResponse::StockResponse(StockResponse&&) noexcept = default;
StockResponse& StockResponse::operator=(StockResponse&&) noexcept = default;
StockResponse::~StockResponse() = default;

const HttpHead& StockResponse::head() const {
  return m_stream->head();
}

std::optional<std::string> StockResponse::read() {
  try {
    // A cancellation passes unchanged, ahead of the catch-all, so callers can tell a stop from a
    // broken download.
    return m_stream->read();
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
    rethrow_with_context("素材下载中断，请重试");
  }
}

void StockResponse::close() noexcept {
  m_stream->close();
}

StockResponse download_stock_file(const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& url, std::string_view provider,
                                  const StockTransferLimits& limits, const StockStop& stop) {
  std::vector<std::pair<std::string, std::string>> extra = headers;
  std::string current = url;
  for (int number = 1;; ++number) {
    if (number > kMaxRequests)
      throw Error("下载重定向次数过多");
    // A URL that does not parse leaves this empty and gets the same message as a foreign host.
    std::optional<Url> address;
    try {
      address = parse_url(current);
    } catch (const Error&) {
    }
    if (!address || !allowed_stock_url(*address, provider))
      throw Error("资源地址不属于受支持的平台 HTTPS 地址");
    if (!address->host || address->host->empty())
      throw Error("资源地址缺少域名");
    std::string host = *address->host;
    // The lookup takes an IPv6 literal without its brackets. Literals are resolved too, so they
    // meet the same address check as names.
    if (host.starts_with('['))
      host = host.substr(1, host.size() - 2);
    std::vector<std::string> addresses = resolve_host(host, stop);
    if (addresses.empty())
      throw Error("资源服务解析到了非公网地址");
    // One refused address fails the whole hop, since the connection may use any address in the
    // list.
    for (const std::string& resolved : addresses)
      if (!stock_address_allowed(provider, resolved))
        throw Error("资源服务解析到了非公网地址");

    auto stream = std::make_unique<HttpStream>(
        hop_request(*address, provider, extra, addresses, limits, stop));
    long status = 0;
    try {
      status = stream->wait_head().status;
    } catch (const CancelledError&) {
      throw;
    } catch (...) {
      rethrow_with_context("资源服务连接失败或超时");
    }
    if (status >= 200 && status <= 299)
      return StockResponse(std::move(stream));
    if (status < 300 || status > 399)
      throw Error(status_message(status));

    // Copied before the stream is closed. A 3xx without this header, such as a 304, ends in the
    // missing-address error.
    std::string location = stream->head().header("Location");
    stream->close();
    if (location.empty() || !is_printable_location(location))
      throw Error("下载重定向缺少地址");
    Url next;
    try {
      // A relative location is resolved against the current hop, not the first URL.
      next = parse_url(resolve_url_reference(address->href(), location));
    } catch (const Error&) {
      throw Error("下载重定向地址无效");
    }
    // The headers may carry credentials. Once cleared they stay gone: a chain from A to B and back
    // to A sends none on the last request. A change of scheme or port is enough.
    if (!same_origin(*address, next))
      extra.clear();
    current = next.href();
  }
}

Json fetch_stock_catalog(const StockRequest& request, std::string_view provider,
                         const StockCatalogOptions& options) {
  StockResponse response =
      download_stock_file(request.headers, request.url, provider, options.limits, options.stop);
  // Refuses an oversized answer before reading it; the length may be absent, so the loop below
  // counts as well.
  if (response.head().content_length && *response.head().content_length > kMaxStockCatalogBytes)
    throw Error("资源目录响应过大");
  std::string body;
  while (true) {
    std::optional<std::string> chunk;
    try {
      chunk = response.read();
    } catch (const CancelledError&) {
      throw;
    } catch (...) {
      throw Error("资源目录读取失败");
    }
    if (!chunk)
      break;
    // Tested before appending, so the body never exceeds the limit; exactly 4194304 bytes still
    // pass.
    if (body.size() + chunk->size() > kMaxStockCatalogBytes)
      throw Error("资源目录响应过大");
    if (options.on_chunk)
      options.on_chunk(chunk->size());
    body += *chunk;
  }
  try {
    return parse_json(body);
  } catch (...) {
    rethrow_with_context("资源平台返回了无效 JSON");
  }
}

Json fetch_stock_asset_detail(const StockCredentials& credentials, std::string_view path,
                              const StockQuery& query, const StockCatalogOptions& options) {
  // The provider that shapes the request is also the one whose hosts it may reach.
  return fetch_stock_catalog(stock_provider_request(credentials, path, query), credentials.provider,
                             options);
}

} // namespace vantory
