// The user's settings: "settings.json" in the data folder, with the paths of external programs,
// agent adapters and the speech model, and the analytics preference. Read afresh at every use,
// never cached. Saves are serialised by one process-wide lock, so concurrent read-modify-writes
// in this process never lose a change. Every function may be called from any thread.
#pragma once

#include "support/json.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// Longest path text, in UTF-8 bytes, that a path setting accepts.
inline constexpr std::size_t kMaxSettingPathBytes = 4095;

// data folder/"settings.json".
std::filesystem::path settings_path();

// The stored document; any failure (missing, unreadable, not JSON) reads as an empty object.
// Analytics asks `analytics_enabled_setting` instead, which tells those cases apart.
// A stored value that is not an object is returned as it is.
Json load_settings();

// The stored text of `key` when it is a non-empty text; empty texts count as absent.
std::optional<std::string> setting_text(std::string_view key);

// The path stored under `key` when it is a non-empty text without a NUL character. The system
// would read such a path only up to the NUL, so a file edited by hand that holds one counts as
// not set.
std::optional<std::filesystem::path> setting_path(std::string_view key);

// Applies `changes` from the interface: refuses the cloud-managed keys ("模型配置由 Vantory
// 后台管理，请登录 Vantory 账户"), drops them from the stored document, sets the seven path keys
// ("设置字段无效" for anything but a text of at most 4095 bytes without a NUL character) and
// "analyticsEnabled" ("统计设置无效" for a non-boolean), writes the file and, when the preference
// was given, switches analytics to it. Returns the public view, with a "notice" member when the
// save had to set an unreadable file aside (`add_settings_notice`).
Json save_settings(const Json& changes);

// What one rewrite of the settings did.
struct SettingsUpdate {
  // The document as written.
  Json document;
  // Where the bytes of a stored file that did not parse were kept, when there was one.
  std::optional<std::filesystem::path> set_aside;
  // The rewrite turned analytics off because the unreadable file may have held an opt-out.
  bool analytics_paused = false;
};

// Reads the stored document, lets `change` edit it (an object; a stored non-object starts
// empty) and writes it back atomically, all under the settings lock. A missing file starts
// empty. A file that does not parse starts empty as well, but is never lost: its bytes are kept
// first as "settings.json.unreadable-<UTC time>" beside it, and unless `change` set
// "analyticsEnabled" the new document says false and analytics is switched off, since the lost
// file may have held the user's opt-out. Any other read error fails the call with
// "无法读取设置文件". An exception from `change` leaves the file untouched.
SettingsUpdate update_settings(const std::function<void(Json& document)>& change);

// Adds to the reply of a save the one sentence that tells the user an unreadable file was set
// aside (and analytics turned off with it); adds nothing after an ordinary save.
void add_settings_notice(Json& reply, const SettingsUpdate& update);

// The public view: the seven path keys (the stored text or "") and "analyticsEnabled".
Json settings_to_json();

// False when the stored document is an object whose "analyticsEnabled" is the boolean false, and
// while a stored file cannot be read or parsed: such a file may hold an opt-out nobody can see.
// No file reads as true. Never fails.
bool analytics_enabled_setting();

} // namespace vantory
