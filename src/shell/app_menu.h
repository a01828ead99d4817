// The application menu: a "vantory" submenu with About, Check for Updates, Hide and Quit, and an
// Edit submenu with the standard editing entries, labelled in Chinese for the language "zh" and
// in English for every other value. Choosing About or Check for Updates tells the page.
//
// Threads: `app_menu` is pure; `on_app_menu_item` may run on any thread.
#pragma once

#include "platform/web_window.h"

#include <string_view>
#include <vector>

namespace vantory {

// The whole menu in `language`, built anew on every call.
std::vector<SubmenuSpec> app_menu(std::string_view language);

// A custom item was chosen: "about" emits "show-about", "check-update" emits "check-update",
// both with a null payload; any other identifier does nothing.
void on_app_menu_item(std::string_view id);

} // namespace vantory
