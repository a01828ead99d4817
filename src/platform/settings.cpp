#include "platform/settings.h"

#include "platform/data_dir.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/time.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace vantory {

namespace {

constexpr std::string_view kInvalidSetting = "设置字段无效";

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

// What "settings.json" holds as a reader finds it.
struct StoredSettings {
  enum class State { Missing, Parsed, Unparsable, ReadFailed };
  State state = State::Missing;
  // The parsed value (any JSON value) when `Parsed`.
  Json document;
  // The file's bytes when `Unparsable`; the read's failure when `ReadFailed`.
  std::string bytes;
  std::exception_ptr read_error;
};

StoredSettings read_stored_settings() {
  const std::filesystem::path path = settings_path();
  StoredSettings stored;
  try {
    stored.bytes = read_file_bytes(path);
  } catch (const Error&) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
      return stored;
    stored.state = StoredSettings::State::ReadFailed;
    stored.read_error = std::current_exception();
    return stored;
  }
  try {
    stored.document = parse_json(stored.bytes, kMaxDocumentDepth);
    stored.state = StoredSettings::State::Parsed;
    stored.bytes.clear();
  } catch (const std::exception&) {
    stored.state = StoredSettings::State::Unparsable;
  }
  return stored;
}

// The stored keys: the parsed object, else none.
Json stored_object(StoredSettings stored) {
  if (stored.state == StoredSettings::State::Parsed && stored.document.is_object())
    return std::move(stored.document);
  return Json::object();
}

// The preference by the rule of the settings table, except that a file which is there but cannot
// be read or parsed may hold an opt-out nobody can see, and so counts as off.
bool analytics_enabled_in(const StoredSettings& stored) {
  switch (stored.state) {
  case StoredSettings::State::Missing:
    return true;
  case StoredSettings::State::Parsed:
    return analytics_enabled_in(stored.document);
  case StoredSettings::State::Unparsable:
  case StoredSettings::State::ReadFailed:
    break;
  }
  return false;
}

// Keeps the bytes of an unreadable settings file beside it, under a name no file has yet:
// "settings.json.unreadable-<UTC time>", with "-2", "-3" ... when two saves meet in one
// millisecond.
std::filesystem::path keep_unreadable_settings(std::string_view bytes) {
  std::string stamp = now_rfc3339();
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  const std::string base = settings_path().string() + ".unreadable-" + stamp;
  for (int attempt = 1;; ++attempt) {
    std::filesystem::path aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (write_file_atomic(aside, bytes, ExistingTarget::Keep))
      return aside;
  }
}

// The notice of a save that set an unreadable file aside, once, in the reply of that save.
std::string set_aside_notice(const SettingsUpdate& update) {
  const std::string name = update.set_aside->filename().string();
  if (update.analytics_paused)
    return "设置文件无法读取，原文件已另存为 " + name + "；使用情况统计已关闭，可在设置中重新开启";
  return "设置文件无法读取，原文件已另存为 " + name;
}

} // namespace

std::filesystem::path settings_path() {
  return data_dir() / "settings.json";
}

Json load_settings() {
  StoredSettings stored = read_stored_settings();
  if (stored.state == StoredSettings::State::Parsed)
    return std::move(stored.document);
  return Json::object();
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

SettingsUpdate update_settings(const std::function<void(Json& document)>& change) {
  std::lock_guard lock(g_settings_mutex);
  StoredSettings stored = read_stored_settings();
  // A passing fault (permissions, I/O) must not turn the next save into a nearly empty file.
  if (stored.state == StoredSettings::State::ReadFailed) {
    try {
      std::rethrow_exception(stored.read_error);
    } catch (...) {
      rethrow_with_context("无法读取设置文件");
    }
  }
  const bool unparsable = stored.state == StoredSettings::State::Unparsable;
  std::string unreadable_bytes = unparsable ? std::move(stored.bytes) : std::string();
  SettingsUpdate update;
  update.document = stored_object(std::move(stored));
  change(update.document);
  ensure_data_dirs();
  if (unparsable) {
    // The lost file may have held the user's opt-out: analytics stays off until the user turns
    // it on again, unless this very save gave the preference.
    if (!update.document.contains("analyticsEnabled")) {
      update.document["analyticsEnabled"] = false;
      update.analytics_paused = true;
    }
    update.set_aside = keep_unreadable_settings(unreadable_bytes);
  }
  write_json_atomic(settings_path(), update.document);
  if (update.analytics_paused)
    set_analytics_enabled(false);
  return update;
}

void add_settings_notice(Json& reply, const SettingsUpdate& update) {
  if (update.set_aside)
    reply["notice"] = set_aside_notice(update);
}

Json save_settings(const Json& changes) {
  for (const char* key : kCloudManagedKeys) {
    if (holds(changes, key))
      throw Error("模型配置由 Vantory 后台管理，请登录 Vantory 账户");
  }
  SettingsUpdate update = update_settings([&](Json& document) {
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
  Json view = settings_to_json();
  add_settings_notice(view, update);
  return view;
}

Json settings_to_json() {
  StoredSettings stored = read_stored_settings();
  const bool analytics = analytics_enabled_in(stored);
  const Json document = stored_object(std::move(stored));
  Json view = Json::object();
  for (const char* key : kPathKeys) {
    const Json& value = json_member(document, key);
    view[key] = value.is_string() ? value : Json("");
  }
  view["analyticsEnabled"] = analytics;
  return view;
}

bool analytics_enabled_setting() {
  try {
    return analytics_enabled_in(read_stored_settings());
  } catch (...) {
    return false;
  }
}

} // namespace vantory
