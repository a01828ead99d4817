// The desktop's fixed configuration: identity, the one window, the page's content security
// policy and origin, the window icon and the self-update settings. Nothing of it is read from a
// file at run time. Pure; any thread.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

struct WindowConfig {
  std::string label;
  std::string page; // an embedded file's path
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  std::uint8_t background_rgb[3] = {0, 0, 0};
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  // Sent with every page file of the embedded table.
  std::string content_security_policy;
  // The scheme that serves the embedded table, and the page's first address on it.
  std::string page_scheme;
  std::string page_uri;
  // The window icon's PNG, from the embedded table.
  std::optional<std::string> icon_png;
  // The self-update facility's settings, kept for the updater.
  Json updater;
};

// The one configuration.
AppContext build_app_context();

// The text of the minisign public key file that every release must be signed with, as the build
// was configured with it (VANTORY_UPDATER_PUBLIC_KEY_FILE); empty when the build has none, and
// updates are then off. Defined by a source that the build writes for each executable.
std::string_view configured_updater_public_key();

// True when this build can update itself: it carries a release key.
bool updates_enabled();

// The scheme of the page's own files.
inline constexpr const char* kPageScheme = "vantory-app";
// The media scheme.
inline constexpr const char* kMediaScheme = "vantory-media";

} // namespace vantory
