/*
 * Checks the JSON arguments of a stock search and settles which libraries are asked. The argument
 * check returns nothing: it throws an Error at the first broken rule, and the defaults it assumes
 * are not written back. The library list comes either from the caller's array, which is validated,
 * or from the kind, and both paths end in the same sorting and removal of repeats.
 */
#include "stock/stock_search_args.h"

#include "stock/stock_hosts.h"
#include "stock/stock_providers.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace vantory {

namespace {

// One day. It caps both duration filters and is the assumed maximum when none is given.
constexpr double kMaxDurationSeconds = 86400;

// A present member that must be a non-negative JSON integer within [low, high].
void check_page_number(const Json& args, std::string_view key, std::uint64_t fallback,
                       std::uint64_t low, std::uint64_t high) {
  std::uint64_t value = fallback;
  if (args.contains(key)) {
    const Json& member = args.at(std::string(key));
    // A non-negative integer may be held as signed or unsigned, so both forms are accepted; -1 and
    // 2.0 get the integer message, not the range message.
    if (member.is_number_unsigned())
      value = member.get<std::uint64_t>();
    else if (member.is_number_integer() && member.get<std::int64_t>() >= 0)
      value = static_cast<std::uint64_t>(member.get<std::int64_t>());
    else
      throw Error("分页参数需为整数");
  }
  if (value < low || value > high)
    throw Error("分页参数超出范围");
}

std::optional<double> duration_of(const Json& args, std::string_view key) {
  if (!args.contains(key))
    return std::nullopt;
  const Json& member = args.at(std::string(key));
  if (!member.is_number())
    throw Error("时长筛选无效");
  double value = member.get<double>();
  // NaN compares false with both bounds, so it needs the finiteness test.
  if (!std::isfinite(value) || value < 0 || value > kMaxDurationSeconds)
    throw Error("时长筛选无效");
  return value;
}

} // namespace

void parse_stock_search_args(const Json& args) {
  const std::string& query = required_str_arg(args, "query");
  // Trimming serves the count only: a query of blanks counts 0 and fails, while outer blanks do
  // not use up the 100.
  std::size_t length = utf8_length(trim_white_space(query));
  if (length < 1 || length > 100)
    throw Error("搜索词需为 1–100 字");
  const std::string& kind = required_str_arg(args, "kind");
  if (kind != "video" && kind != "image" && kind != "audio" && kind != "music")
    throw Error("kind 需为 video/image/audio/music");
  check_page_number(args, "page", 1, 1, 1000);
  check_page_number(args, "limitPerProvider", 5, 3, 20);
  if (args.contains("orientation")) {
    const Json& orientation = args.at("orientation");
    if (!is_text(orientation, "horizontal") && !is_text(orientation, "vertical") &&
        !is_text(orientation, "square"))
      throw Error("orientation 无效");
  }
  if (args.contains("cc0Only") && !args.at("cc0Only").is_boolean())
    throw Error("cc0Only 需为布尔值");
  // A missing bound takes the extreme value, so one filter alone passes: a minimum of 30 is
  // compared with 86400. Equal bounds are accepted.
  double minimum = duration_of(args, "minDuration").value_or(0);
  double maximum = duration_of(args, "maxDuration").value_or(kMaxDurationSeconds);
  if (maximum < minimum)
    throw Error("时长范围无效");
  // Presence counts, not value: cc0Only set to false still fails for a video search.
  bool audio_filters =
      args.contains("minDuration") || args.contains("maxDuration") || args.contains("cc0Only");
  if (audio_filters && kind != "audio" && kind != "music")
    throw Error("时长与 CC0 筛选目前仅适用于音频");
}

std::vector<std::string> parse_stock_providers_arg(const Json& elements) {
  std::vector<std::string> providers;
  for (const Json& element : elements) {
    if (!element.is_string())
      throw Error("平台名称无效");
    providers.push_back(element.get<std::string>());
  }
  return providers;
}

bool all_known_stock_providers(const std::vector<std::string>& providers) {
  return std::all_of(providers.begin(), providers.end(),
                     [](const std::string& id) { return is_stock_provider(id); });
}

std::vector<std::string> providers_for_kind(std::string_view kind) {
  std::vector<std::string> providers;
  for (std::string_view id : kStockProviderIds)
    if (provider_supports_kind(id, kind))
      providers.emplace_back(id);
  return providers;
}

std::vector<std::string> choose_stock_providers(const Json& args, std::string_view kind) {
  std::vector<std::string> providers;
  if (args.is_object() && args.contains("providers")) {
    const Json& chosen = args.at("providers");
    if (!chosen.is_array())
      throw Error("providers 需为数组");
    // The limit applies before repeats are removed, so six copies of one id fail.
    if (chosen.empty() || chosen.size() > 5)
      throw Error("请选择 1–5 个平台");
    // Every element is converted before any id is looked up, so a non-string is reported even
    // behind an unknown id. Whether a chosen library serves the kind is not checked here.
    providers = parse_stock_providers_arg(chosen);
    if (!all_known_stock_providers(providers))
      throw Error("未知素材平台");
  } else {
    providers = providers_for_kind(kind);
  }
  // std::unique drops only adjacent repeats, so the sort must come first: b, a, b becomes a, b.
  std::sort(providers.begin(), providers.end());
  providers.erase(std::unique(providers.begin(), providers.end()), providers.end());
  return providers;
}

} // namespace vantory
