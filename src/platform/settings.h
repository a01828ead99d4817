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
// was given, switches analytics to it. Returns the public view.
Json save_settings(const Json& changes);

// Reads the stored document, lets `change` edit it (an object; a stored non-object starts
// empty) and writes it back atomically, all under the settings lock. Only a missing or
// unparsable file starts empty; any other read error fails the call. Returns the written
// document. An exception from `change` leaves the file untouched.
Json update_settings(const std::function<void(Json& document)>& change);

// The public view: the seven path keys (the stored text or "") and "analyticsEnabled".
Json settings_to_json();

// False only when the stored document is an object whose "analyticsEnabled" is the boolean
// false. Never fails.
bool analytics_enabled_setting();

// The interface language the window chose last, "en" or "zh", stored as "uiLocale": the tools
// that agents and the command line run in other processes make their sample texts and default
// names in it. "zh", the language of the core's own texts, until a window has chosen one or when
// the stored value is neither. Never fails.
std::string interface_language_setting();

// Stores `language` ("en" or "zh") as "uiLocale"; the file is written only when the stored value
// differs. Fails with the write's error.
void store_interface_language(std::string_view language);

} // namespace vantory
