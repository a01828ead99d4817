// A stock library's API request: the address below the library's base with the caller's query,
// and the headers that carry its credential the way that library expects. The transport adds
// the method, the User-Agent and every network rule. Pure functions; safe from any thread.
#pragma once

#include "stock/stock_providers.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantory {

using StockQuery = std::vector<std::pair<std::string, std::string>>;

struct StockRequest {
  std::string url;
  // Name and value, in the order set.
  std::vector<std::pair<std::string, std::string>> headers;
};

// `path` resolved against the provider's API base, Pixabay's "key" pair first, then `query`
// form-encoded; Authorization as the provider places it, and Unsplash's Accept-Version. Fails
// with "未知素材平台", the address parser's message, or "平台凭据格式无效" for a credential that
// cannot be a header value.
StockRequest stock_provider_request(const StockCredentials& credentials, std::string_view path,
                                    const StockQuery& query);

} // namespace vantory
