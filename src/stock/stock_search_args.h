// The rules a stock search's arguments must meet, and the libraries a search asks. Pure
// functions; safe from any thread.
#pragma once

#include "support/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// Checks the search arguments in their fixed order; fails with the first rule broken.
void parse_stock_search_args(const Json& args);

// The elements of a providers array as texts; fails with "平台名称无效" at the first that is not
// a JSON string. The ids are not checked.
std::vector<std::string> parse_stock_providers_arg(const Json& elements);

// True when every entry is one of the five ids; an empty list gives true.
bool all_known_stock_providers(const std::vector<std::string>& providers);

// The ids that serve `kind`, in table order.
std::vector<std::string> providers_for_kind(std::string_view kind);

// The libraries to ask: the "providers" member when there is one (checked), else those that serve
// `kind`; sorted by id and without repeats.
std::vector<std::string> choose_stock_providers(const Json& args, std::string_view kind);

} // namespace vantory
