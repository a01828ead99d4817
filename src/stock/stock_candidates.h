// One item of a stock library's answer turned into a provider-neutral candidate: title, author,
// pages, preview, download address and extension, licence and credit line. Every address that
// will be fetched or shown is checked against the library's own hosts here. Pure functions;
// safe from any thread.
#pragma once

#include "stock/stock_providers.h"
#include "support/json.h"

#include <string_view>

namespace vantory {

// The candidate object of `item` for a search of `kind`, members in their stored order up to
// "attributionRequired"; fails with one message naming what the item lacks.
Json parse_stock_results(const StockCredentials& credentials, std::string_view kind,
                         const Json& item);

// False only for Freesound without an access token: its originals need one.
bool stock_original_available(const StockCredentials& credentials);

} // namespace vantory
