// One stock library's part of a search for a project, answered from a 24-hour cache in the data
// folder or by the library, its candidates stored in the project's "stock-candidates" folder; and
// the searches of several libraries at once, each outcome kept apart.
//
// Threads: any; a search blocks its thread on the library's request.
#pragma once

#include "stock/stock_providers.h"
#include "stock/stock_transport.h"
#include "support/json.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantory {

struct StockSearchResult {
  // Candidate summaries: the stored candidates without "downloadUrl", "tracking", "extension"
  // and "projectId".
  Json summaries = Json::array();
  bool more = false;
};

// Searches the credentials' library for `project_id` with the (already checked) tool arguments.
StockSearchResult search_stock_provider(const std::string& project_id, const Json& args,
                                        const StockCredentials& credentials,
                                        const StockStop& stop = {});

// One library's outcome: its result, or the message of its failure.
struct StockProviderOutcome {
  std::string provider;
  std::optional<StockSearchResult> result;
  std::string error;
};

// Searches every provider of `providers` at once, one thread each (credential check, cache,
// request, candidates), and returns the outcomes in the order of `providers`.
std::vector<StockProviderOutcome> search_stock_providers(const std::vector<std::string>& providers,
                                                         const std::string& kind,
                                                         const std::string& project_id,
                                                         const Json& args);

// Replaces the clock of the cache and the candidate times (tests); none restores the system's.
void set_stock_search_clock(std::function<std::chrono::system_clock::time_point()> clock);

} // namespace vantory
