// Every network request of the stock libraries: a GET that reaches only the named library's own
// hosts, follows redirects by hand so that each hop is checked again, resolves the host itself
// and connects only to the public addresses it checked (pinned), never through a proxy, and
// turns the library's refusals into messages for the user. The caller gets the head before the
// body and reads the body in chunks. On top of it, the bounded reading of one JSON answer.
//
// Threads: any; calls are independent. A call blocks its thread; every wait lasts at most
// 100 ms before it asks the caller's stop predicate, and a stop ends the call with a
// `CancelledError` at once, dropping the request.
#pragma once

#include "platform/http_client.h"
#include "stock/stock_request.h"
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// Limits of one request (each hop), from the start of connecting until its body is read.
struct StockTransferLimits {
  // The whole request.
  std::chrono::milliseconds total{0};
  // A body slower than `stall_bytes_per_second` for this long fails; none when zero.
  std::chrono::seconds stall{0};
  std::size_t stall_bytes_per_second = 1024;
};

// API reads (catalogs, details, download tracking): 120 s in all.
StockTransferLimits stock_api_limits();
// File downloads: below 1 KiB/s for 30 s is a stall, and 2 hours in all, so that a large file
// still arrives over a slow link.
StockTransferLimits stock_file_limits();

// True when the caller gives up; asked at every wait.
using StockStop = std::function<bool()>;

// The final successful response with its body unread.
class StockResponse {
public:
  explicit StockResponse(std::unique_ptr<HttpStream> stream);
  StockResponse(StockResponse&&) noexcept;
  StockResponse& operator=(StockResponse&&) noexcept;
  ~StockResponse();

  const HttpHead& head() const;
  // The next bytes of the body; none at its end. Fails with "素材下载中断，请重试", or a
  // `CancelledError` for a stop.
  std::optional<std::string> read();
  // Drops the connection; later reads return none.
  void close() noexcept;

private:
  std::unique_ptr<HttpStream> m_stream;
};

// Sends GET `url` for `provider` with `headers` (replacing any of the same name; dropped for
// good once a redirect leaves the origin) and returns the final 2xx response. Fails with the
// messages of the guarded transport ("资源地址不属于受支持的平台 HTTPS 地址", "下载重定向次数过多",
// "资源服务解析到了非公网地址", "资源服务连接失败或超时", the status messages, …).
StockResponse download_stock_file(const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& url, std::string_view provider,
                                  const StockTransferLimits& limits = stock_api_limits(),
                                  const StockStop& stop = {});

// Largest body `fetch_stock_catalog` accepts.
inline constexpr std::size_t kMaxStockCatalogBytes = 4194304;

struct StockCatalogOptions {
  StockTransferLimits limits = stock_api_limits();
  StockStop stop{};
  // Sees the size of each body chunk before it is kept.
  std::function<void(std::size_t)> on_chunk{};
};

// Sends `request` and reads its body as one JSON document of at most 4 MiB. Fails with the
// transport's messages, "资源目录响应过大", "资源目录读取失败" or "资源平台返回了无效 JSON".
Json fetch_stock_catalog(const StockRequest& request, std::string_view provider,
                         const StockCatalogOptions& options = {});

// `stock_provider_request` read with `fetch_stock_catalog` for the credentials' provider.
Json fetch_stock_asset_detail(const StockCredentials& credentials, std::string_view path,
                              const StockQuery& query, const StockCatalogOptions& options = {});

// Resolves a host name to numeric addresses, or fails.
using StockResolver = std::function<std::vector<std::string>(const std::string& host)>;
// Replaces the system's resolver (tests); none restores it. A stand-in may answer private or
// loopback addresses, never public ones: a public answer fails the lookup, so that no test
// reaches the network.
void set_stock_resolver(StockResolver resolver);

} // namespace vantory
