#include "platform/settings.h"

#include "platform/data_dir.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"

#include <array>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace vantory {

namespace {

constexpr std::string_view kInvalidSetting = "设置字段无效";
constexpr const char* kInterfaceLanguageKey = "uiLocale";

constexpr std::array<const char*, 4> kCloudManagedKeys = {"key", "endpoint", "model",
                                                          "reasoningEffort"};
constexpr std::array<const char*, 7> kPathKeys = {
    "ffmpegPath", "ffprobePath",         "codexAcpPath", "claudeAcpPath",
    "kimiPath",   "senseVoiceModelPath", "agentNodePath"};

// Serialises every read-modify-write of settings.json in this process, so two saves cannot
// each read the old document and lose the other's change.
std::mutex g_settings_mutex;

bool holds(const Json& changes, const char* key) {
  return changes.is_object() && changes.contains(key);
}

bool analytics_enabled_in(const Json& document) {
  const Json& value = json_member(document, "analyticsEnabled");
  return !(value.is_boolean() && !value.get<bool>());
}

// The stored document for a rewrite. A missing file or one that does not parse starts empty,
// as readers see it; any other read failure (permissions, I/O) must not turn the next save
// into a nearly empty file, so it fails.
Json load_settings_for_update() {
  std::filesystem::path path = settings_path();
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const Error&) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
      return Json::object();
    rethrow_with_context("无法读取设置文件");
  }
  try {
    Json document = parse_json(bytes);
    return document.is_object() ? document : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

} // namespace

std::filesystem::path settings_path() {
  return data_dir() / "settings.json";
}

Json load_settings() {
  try {
    return read_json_file(settings_path());
  } catch (const std::exception&) {
    return Json::object();
  }
}

std::optional<std::string> setting_text(std::string_view key) {
  Json document = load_settings();
  const Json& value = json_member(document, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::filesystem::path> setting_path(std::string_view key) {
  std::optional<std::string> text = setting_text(key);
  if (!text || !is_usable_path_text(*text))
    return std::nullopt;
  return std::filesystem::path(std::move(*text));
}

Json update_settings(const std::function<void(Json& document)>& change) {
  std::lock_guard lock(g_settings_mutex);
  Json document = load_settings_for_update();
  change(document);
  ensure_data_dirs();
  write_json_atomic(settings_path(), document);
  return document;
}

Json save_settings(const Json& changes) {
  for (const char* key : kCloudManagedKeys) {
    if (holds(changes, key))
      throw Error("模型配置由 Vantory 后台管理，请登录 Vantory 账户");
  }
  update_settings([&](Json& document) {
    for (const char* key : kCloudManagedKeys)
      swap_remove(document, key);
    for (const char* key : kPathKeys) {
      if (!holds(changes, key))
        continue;
      const Json& value = changes.at(key);
      if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxSettingPathBytes)
        throw Error(std::string(kInvalidSetting));
      require_path_without_nul(value.get_ref<const std::string&>(), kInvalidSetting);
      document[key] = value;
    }
    if (holds(changes, "analyticsEnabled")) {
      const Json& value = changes.at("analyticsEnabled");
      if (!value.is_boolean())
        throw Error("统计设置无效");
      document["analyticsEnabled"] = value;
    }
  });
  if (holds(changes, "analyticsEnabled"))
    set_analytics_enabled(analytics_enabled_setting());
  return settings_to_json();
}

Json settings_to_json() {
  Json document = load_settings();
  Json view = Json::object();
  for (const char* key : kPathKeys) {
    const Json& value = json_member(document, key);
    view[key] = value.is_string() ? value : Json("");
  }
  view["analyticsEnabled"] = analytics_enabled_in(document);
  return view;
}

bool analytics_enabled_setting() {
  try {
    return analytics_enabled_in(load_settings());
  } catch (...) {
    return true;
  }
}

std::string interface_language_setting() {
  std::optional<std::string> stored = setting_text(kInterfaceLanguageKey);
  return stored == "en" ? "en" : "zh";
}

void store_interface_language(std::string_view language) {
  const Json stored = load_settings();
  if (is_text(json_member(stored, kInterfaceLanguageKey), language))
    return;
  update_settings([&](Json& document) { document[kInterfaceLanguageKey] = std::string(language); });
}

} // namespace vantory
