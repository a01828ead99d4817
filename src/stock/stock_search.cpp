/*
 * Searches stock libraries and stores each result as a candidate file of the project. A search
 * first looks for an unexpired cache file keyed by provider and arguments; on a miss it builds the
 * library's own query, fetches the page, parses the items and writes the cache. Both ways meet in
 * one loop, which gives each item its id, saves the full candidate and returns a shortened
 * summary. A search over several providers runs a thread for each and collects a result or an
 * error per provider. The replaceable clock is shared by all searches and guarded by its mutex.
 */
#include "stock/stock_search.h"

#include "platform/data_dir.h"
#include "stock/stock_candidates.h"
#include "stock/stock_search_args.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/time.h"
#include "support/uuid.h"

#include <filesystem>
#include <mutex>
#include <thread>

namespace vantory {

namespace {

// One day, added to the time of writing to give a cache file's expiresAt.
constexpr std::int64_t kCacheSeconds = 86400;

std::mutex g_clock_mutex; // guards g_clock
std::function<std::chrono::system_clock::time_point()> g_clock;

std::chrono::system_clock::time_point now() {
  // The clock runs with the lock held, so a clock that calls set_stock_search_clock would
  // deadlock. With no clock set, the system time is used.
  std::lock_guard lock(g_clock_mutex);
  return g_clock ? g_clock() : std::chrono::system_clock::now();
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::uint64_t number_or(const Json& args, std::string_view key, std::uint64_t fallback) {
  const Json& value = json_member(args, key);
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return fallback;
}

double seconds_or(const Json& args, std::string_view key, double fallback) {
  const Json& value = json_member(args, key);
  return value.is_number() ? value.get<double>() : fallback;
}

// Gives nothing for a number above INT64_MAX, which does not fit the result, nor for a value that
// is not an integer.
std::optional<std::int64_t> signed_integer(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned())
    return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX)
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return std::nullopt;
}

// Negative numbers are ruled out before the cast, which would turn -1 into the largest 64-bit
// value and report it as above the bound.
bool integer_above(const Json& value, std::uint64_t bound) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() > bound;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
         static_cast<std::uint64_t>(value.get<std::int64_t>()) > bound;
}

struct ProviderQuery {
  std::string path;
  StockQuery pairs;
};

// Turns the common arguments into each library's own parameter names and values, with page first
// for all of them. An orientation that Pixabay cannot filter by fails the search, while Openverse
// and Freesound ignore the argument.
ProviderQuery provider_query(const std::string& provider, const std::string& kind,
                             const std::string& query, std::uint64_t page, std::uint64_t limit,
                             const Json& args) {
  ProviderQuery request{{}, {{"page", std::to_string(page)}}};
  std::string per_page = std::to_string(limit);
  const Json& orientation = json_member(args, "orientation");
  // Maps horizontal to landscape and vertical to portrait; any other text becomes the library's
  // word for square. It reads the value as text, so callers check is_string first.
  auto oriented = [&](std::string_view square) {
    std::string text = orientation.get<std::string>();
    return text == "horizontal" ? std::string("landscape")
           : text == "vertical" ? std::string("portrait")
                                : std::string(square);
  };
  StockQuery& pairs = request.pairs;
  if (provider == "pexels") {
    request.path = kind == "video" ? "v1/videos/search" : "v1/search";
    pairs.insert(pairs.end(), {{"query", query}, {"per_page", per_page}});
    if (orientation.is_string())
      pairs.emplace_back("orientation", oriented("square"));
  } else if (provider == "pixabay") {
    request.path = kind == "image" ? "api/" : "api/videos/";
    pairs.insert(pairs.end(), {{"q", query}, {"per_page", per_page}, {"safesearch", "true"}});
    if (kind == "image") {
      pairs.emplace_back("image_type", "photo");
      if (orientation.is_string()) {
        if (is_text(orientation, "square"))
          throw Error("Pixabay 不支持 square 筛选");
        // The value goes out unchanged here, without the mapping of oriented.
        pairs.emplace_back("orientation", orientation.get<std::string>());
      }
    } else if (!orientation.is_null()) {
      throw Error("Pixabay 视频不支持方向筛选");
    }
  } else if (provider == "unsplash") {
    request.path = "search/photos";
    pairs.insert(pairs.end(),
                 {{"query", query}, {"per_page", per_page}, {"content_filter", "high"}});
    if (orientation.is_string())
      pairs.emplace_back("orientation", oriented("squarish"));
  } else if (provider == "openverse") {
    request.path = "v1/images/";
    pairs.insert(
        pairs.end(),
        {{"q", query}, {"page_size", per_page}, {"source", "wikimedia"}, {"license", "cc0"}});
  } else {
    // Of the table's providers only freesound gets here. Music has no parameter of its own in this
    // request, so the word is added to the search text: "rain" becomes "rain music".
    request.path = "apiv2/search/";
    pairs.insert(pairs.end(),
                 {{"query", kind == "music" ? query + " music" : query},
                  {"page_size", per_page},
                  {"fields", "id,name,username,url,license,duration,type,previews,download,tags"}});
    std::vector<std::string> filters;
    if (is_true(json_member(args, "cc0Only")))
      filters.push_back("license:\"Creative Commons 0\"");
    // One bound is enough to add the range, and the other takes its default: minDuration 2 alone
    // asks for 2 to 86400 seconds.
    if (args.contains("minDuration") || args.contains("maxDuration"))
      filters.push_back("duration:[" + format_decimal(seconds_or(args, "minDuration", 0)) + " TO " +
                        format_decimal(seconds_or(args, "maxDuration", 86400)) + "]");
    if (!filters.empty()) {
      std::string joined;
      for (const std::string& filter : filters)
        joined += (joined.empty() ? "" : " ") + filter;
      pairs.emplace_back("filter", joined);
    }
  }
  return request;
}

std::string item_array_name(const std::string& provider, const std::string& kind) {
  if (provider == "pexels")
    return kind == "video" ? "videos" : "photos";
  if (provider == "pixabay")
    return "hits";
  return "results";
}

// Pexels and Freesound signal a further page with a text member, the others with a count. On
// Pixabay, 12 hits at 5 a page give more after page 2, as 12 is above 10, but not after page 3, as
// 12 is below 15. A member of another type means there is no more.
bool has_more(const std::string& provider, const Json& answer, std::uint64_t page,
              std::uint64_t limit) {
  if (provider == "pexels")
    return json_member(answer, "next_page").is_string();
  if (provider == "pixabay")
    return integer_above(json_member(answer, "totalHits"), page * limit);
  if (provider == "unsplash")
    return integer_above(json_member(answer, "total_pages"), page);
  if (provider == "openverse")
    return integer_above(json_member(answer, "page_count"), page);
  return json_member(answer, "next").is_string();
}

// The candidates and `more` from the library itself.
std::pair<Json, bool> ask_library(const Json& args, const StockCredentials& credentials,
                                  const StockStop& stop) {
  const std::string& provider = credentials.provider;
  const Json& kind_value = json_member(args, "kind");
  if (!kind_value.is_string())
    throw Error("需要 kind");
  std::string kind = kind_value.get<std::string>();
  if (!provider_supports_kind(provider, kind))
    throw Error("该平台不支持此媒体类型");
  const Json& query_value = json_member(args, "query");
  if (!query_value.is_string())
    throw Error("需要 query");
  std::uint64_t page = number_or(args, "page", 1);
  std::uint64_t limit = number_or(args, "limitPerProvider", 5);
  ProviderQuery request =
      provider_query(provider, kind, query_value.get<std::string>(), page, limit, args);
  StockCatalogOptions options;
  options.stop = stop;
  Json answer = fetch_stock_asset_detail(credentials, request.path, request.pairs, options);
  const Json& items = json_member(answer, item_array_name(provider, kind));
  // Fails rather than returning no candidates, so that an answer of the wrong shape is not cached
  // as an empty result.
  if (!items.is_array())
    throw Error("资源平台返回了不匹配的目录格式");
  Json candidates = Json::array();
  for (const Json& item : items) {
    // Counts accepted candidates, so an item passed over below does not use up a place.
    if (candidates.size() >= limit)
      break;
    // One item the library got wrong (no id, markup, another licence on Openverse) is passed
    // over: it must not cost the page its other results.
    try {
      candidates.push_back(parse_stock_results(credentials, kind, item));
    } catch (const Error&) {
    }
  }
  return {std::move(candidates), has_more(provider, answer, page, limit)};
}

// The candidate id of a result: the same result of the same project gets the same id at every
// search, so that repeating a search rewrites its candidate files instead of adding new ones.
// A version-4 UUID text made from a hash of what the file holds besides its time.
std::string candidate_id(const std::string& project_id, const Json& item, bool original_available) {
  std::string hex = sha256_hex(project_id + "\n" + (original_available ? "1" : "0") + "\n" +
                               to_compact_json(item));
  // Digits 12 and 16 carry the UUID version and variant. The variant is chosen by the low two bits
  // of the hash digit: e is 14, 14 & 3 is 2, which gives a. Of the 64 hash digits only the first
  // 32 are used.
  hex[12] = '4';
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

} // namespace

// Setting an empty function brings the system clock back.
void set_stock_search_clock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

StockSearchResult search_stock_provider(const std::string& project_id, const Json& args,
                                        const StockCredentials& credentials,
                                        const StockStop& stop) {
  std::filesystem::path cache_dir = data_dir() / "stock-cache";
  create_folders(cache_dir);
  std::filesystem::path candidates_dir = project_dir(project_id) / "stock-candidates";
  create_folders(candidates_dir);
  if (!args.is_object())
    throw Error("参数需为对象");

  // The project is left out of the key, so projects share cached results. The provider is part of
  // it, because the same arguments can go to several libraries.
  Json key_args = args;
  key_args.erase("projectId");
  std::filesystem::path cache_file =
      cache_dir / (sha256_hex(credentials.provider + ":" + to_compact_json(key_args)) + ".json");

  Json items;
  bool more = false;
  std::optional<Json> cached;
  try {
    cached = read_json_file(cache_file);
  } catch (const std::exception&) {
    // A missing or broken cache file is only a miss.
  }
  // An expiresAt that is not an integer counts as 0, hence as expired, and the library is asked
  // again.
  if (cached && signed_integer(json_member(*cached, "expiresAt")).value_or(0) > now_seconds()) {
    items = json_member(*cached, "items");
    if (!items.is_array() ||
        !std::all_of(items.begin(), items.end(), [](const Json& item) { return item.is_object(); }))
      throw Error("资源缓存格式无效");
    more = is_true(json_member(*cached, "more"));
  } else {
    std::tie(items, more) = ask_library(args, credentials, stop);
    // Written before the loop below adds its project fields, so the cache holds nothing that
    // belongs to one project.
    write_json_atomic(
        cache_file,
        Json{{"items", items}, {"more", more}, {"expiresAt", now_seconds() + kCacheSeconds}});
  }

  StockSearchResult result;
  result.more = more;
  // Worked out at each search and kept out of the cache, so cached items still follow the
  // credentials of this call.
  const bool original_available = stock_original_available(credentials);
  for (Json candidate : items) {
    // Taken before the fields below are added: with createdAt in the hash, the id would change
    // with the time of the search.
    std::string id = candidate_id(project_id, candidate, original_available);
    candidate["candidateId"] = id;
    candidate["projectId"] = project_id;
    candidate["originalAvailable"] = original_available;
    candidate["createdAt"] = format_rfc3339(now());
    // Saved before the erasures below, so the file keeps the download details that the caller's
    // summary lacks.
    write_json_atomic(candidates_dir / (id + ".json"), candidate);
    for (const char* kept_back : {"downloadUrl", "tracking", "extension", "projectId"})
      candidate.erase(kept_back);
    result.summaries.push_back(std::move(candidate));
  }
  return result;
}

std::vector<StockProviderOutcome> search_stock_providers(const std::vector<std::string>& providers,
                                                         const std::string& kind,
                                                         const std::string& project_id,
                                                         const Json& args) {
  // Sized before the first thread starts and not resized later, so the references held by the
  // threads stay valid. Each thread writes only to its own element, which therefore needs no lock.
  std::vector<StockProviderOutcome> outcomes(providers.size());
  {
    // std::jthread joins in its destructor, so the end of this inner scope waits for all searches.
    // Without the scope, outcomes could be handed back while threads still write to it.
    std::vector<std::jthread> searches;
    for (std::size_t i = 0; i < providers.size(); ++i) {
      outcomes[i].provider = providers[i];
      searches.emplace_back([&, i] {
        StockProviderOutcome& outcome = outcomes[i];
        // An exception leaving a thread would end the process. Caught here, it becomes this
        // provider's error and the other searches go on.
        try {
          if (!provider_supports_kind(outcome.provider, kind))
            throw Error("该平台不支持此媒体类型");
          StockCredentials credentials = check_stock_credentials(outcome.provider);
          outcome.result = search_stock_provider(project_id, args, credentials);
        } catch (const std::exception& error) {
          outcome.error = error.what();
        }
      });
    }
  }
  return outcomes;
}

} // namespace vantory
