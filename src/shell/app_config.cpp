/*
 * Assembles the desktop's constants into one `AppContext`, built anew on each call. The build's
 * release key decides whether updates are on, and its text travels to the updater inside the
 * `updater` object. The content security policy and the page address are put together from the
 * same scheme constants, so a renamed scheme changes both.
 */
#include "shell/app_config.h"

#include "services/cloud.h"
#include "shell/embedded_ui.h"
#include "support/base64.h"

namespace vantory {

namespace {

// The stock libraries' hosts whose pictures and sound previews the page shows directly.
constexpr const char* kStockImageOrigins =
    "https://api.openverse.org https://images.pexels.com https://cdn.pixabay.com "
    "https://images.unsplash.com https://cdn.freesound.org";
// Listed apart from the pictures because `img-src` and `media-src` are separate directives and
// neither falls back to the other.
constexpr const char* kStockMediaOrigins = "https://cdn.freesound.org";

std::string content_security_policy() {
  std::string media_sources =
      std::string("http://127.0.0.1:* ") + kMediaScheme + ": http://" + kMediaScheme + ".localhost";
  return std::string("default-src 'self'; ") + "img-src 'self' " +
         "http://127.0.0.1:* data: " + kMediaScheme + ": http://" + kMediaScheme + ".localhost " +
         kStockImageOrigins + "; " + "media-src 'self' " + media_sources + " " +
         kStockMediaOrigins + "; " + "style-src 'self' 'unsafe-inline'; " +
         "connect-src ipc: http://ipc.localhost 'self'";
}

} // namespace

bool updates_enabled() {
  return !configured_updater_public_key().empty();
}

AppContext build_app_context() {
  AppContext context;
  context.product_name = "vantory";
  context.version = VANTORY_VERSION;
  context.identifier = "app.vantory.desktop";
  WindowConfig& window = context.window;
  window.label = "main";
  window.page = "/index.html";
  window.title = "vantory";
  window.width = 1480;
  window.height = 960;
  window.min_width = 1100;
  window.min_height = 760;
  window.maximized = true;
  // One value for all three channels gives the grey #151515.
  window.background_rgb[0] = window.background_rgb[1] = window.background_rgb[2] = 0x15;
  context.content_security_policy = content_security_policy();
  context.page_scheme = kPageScheme;
  context.page_uri = std::string(kPageScheme) + "://app" + window.page;
  context.icon_png = embedded_ui_file("/brand/png/app/app-icon-128.png");
  context.updater = Json{
      {"endpoints", Json::array({std::string(kDefaultCloudUrl) +
                                 "/api/desktop-update/{{target}}/{{arch}}/{{current_version}}"})},
      // The Base64 text of the two-line key file; empty without a key: updates are off.
      {"pubkey", updates_enabled() ? encode_base64(configured_updater_public_key()) : ""},
      {"requireSignedVersion", true},
      {"windows", Json{{"installMode", "passive"}}}};
  return context;
}

} // namespace vantory
