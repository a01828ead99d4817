#include "shell/app_menu.h"

#include "shell/app_config.h"
#include "shell/desktop.h"
#include "support/events.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace vantory {
namespace {

using Kind = MenuItemSpec::Kind;

struct MenuLanguageCase {
  std::string language;
  bool chinese;
};

class AppMenuLanguage : public ::testing::TestWithParam<MenuLanguageCase> {};

TEST_P(AppMenuLanguage, LabelsFollowTheLanguageExactly) {
  const MenuLanguageCase& c = GetParam();
  std::vector<SubmenuSpec> menu = app_menu(c.language);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].title, "vantory");
  std::vector<std::string> product;
  std::vector<Kind> product_kinds;
  for (const MenuItemSpec& item : menu[0].items) {
    product.push_back(item.label);
    product_kinds.push_back(item.kind);
  }
  std::vector<std::string> edit;
  for (const MenuItemSpec& item : menu[1].items)
    edit.push_back(item.label);
  EXPECT_EQ(product_kinds, (std::vector<Kind>{Kind::Custom, Kind::Custom, Kind::Separator,
                                              Kind::Hide, Kind::Quit}));
  EXPECT_EQ(menu[0].items[0].id, "about");
  EXPECT_EQ(menu[0].items[1].id, "check-update");
  if (c.chinese) {
    EXPECT_EQ(product, (std::vector<std::string>{"关于 vantory", "检查更新…", "", "隐藏 vantory",
                                                 "退出 vantory"}));
    EXPECT_EQ(menu[1].title, "编辑");
    EXPECT_EQ(edit, (std::vector<std::string>{"撤销", "重做", "", "剪切", "复制", "粘贴", "全选"}));
  } else {
    EXPECT_EQ(product, (std::vector<std::string>{"About vantory", "Check for Updates…", "",
                                                 "Hide vantory", "Quit vantory"}));
    EXPECT_EQ(menu[1].title, "Edit");
    EXPECT_EQ(edit,
              (std::vector<std::string>{"Undo", "Redo", "", "Cut", "Copy", "Paste", "Select All"}));
  }
  // One character, not three points.
  EXPECT_EQ(menu[0].items[1].label.substr(menu[0].items[1].label.size() - 3), "…");
}

INSTANTIATE_TEST_SUITE_P(Languages, AppMenuLanguage,
                         ::testing::Values(MenuLanguageCase{"zh", true},
                                           MenuLanguageCase{"en", false},
                                           MenuLanguageCase{"zh-CN", false},
                                           MenuLanguageCase{"ZH", false},
                                           MenuLanguageCase{"", false}));

struct MenuEventCase {
  std::string id;
  std::vector<std::string> events;
};

class AppMenuEvents : public ::testing::TestWithParam<MenuEventCase> {};

TEST_P(AppMenuEvents, CustomItemsTellThePage) {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;
  set_ui_event_sink([&](std::string_view name, const Json& payload) {
    std::lock_guard lock(mutex);
    seen.emplace_back(std::string(name), payload);
  });
  on_app_menu_item(GetParam().id);
  set_ui_event_sink({});
  std::vector<std::string> names;
  for (const auto& [name, payload] : seen) {
    names.push_back(name);
    EXPECT_TRUE(payload.is_null());
  }
  EXPECT_EQ(names, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Items, AppMenuEvents,
                         ::testing::Values(MenuEventCase{"about", {"show-about"}},
                                           MenuEventCase{"check-update", {"check-update"}},
                                           MenuEventCase{"quit", {}}, MenuEventCase{"About", {}}));

TEST(AppConfig, TheOneWindowAndThePolicy) {
  AppContext context = build_app_context();
  EXPECT_EQ(context.product_name, "vantory");
  EXPECT_EQ(context.identifier, "app.vantory.desktop");
  EXPECT_EQ(context.version, "0.10.10");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "vantory");
  EXPECT_EQ(context.window.width, 1480);
  EXPECT_EQ(context.window.height, 960);
  EXPECT_EQ(context.window.min_width, 1100);
  EXPECT_EQ(context.window.min_height, 760);
  EXPECT_TRUE(context.window.maximized);
  EXPECT_EQ(context.window.background_rgb[0], 0x15);
  EXPECT_EQ(context.page_uri, "vantory-app://app/index.html");
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; img-src 'self' http://127.0.0.1:* data: vantory-media: "
            "http://vantory-media.localhost https://api.openverse.org https://images.pexels.com "
            "https://cdn.pixabay.com https://images.unsplash.com https://cdn.freesound.org; "
            "media-src 'self' http://127.0.0.1:* vantory-media: http://vantory-media.localhost "
            "https://cdn.freesound.org; style-src 'self' 'unsafe-inline'; connect-src ipc: "
            "http://ipc.localhost 'self'");
  ASSERT_TRUE(context.icon_png.has_value());
  EXPECT_EQ(context.icon_png->substr(1, 3), "PNG");
  EXPECT_EQ(context.updater["endpoints"][0],
            "https://vantory.app/api/desktop-update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(context.updater["requireSignedVersion"], true);
  EXPECT_EQ(context.updater["windows"]["installMode"], "passive");
}

TEST(PageFiles, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/main.js", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/brand/svg/app-icon.svg", "image/svg+xml"},
      {"/covers/sans.woff2", "font/woff2"},
      {"/brand/styles/tokens.json", "application/json"},
      {"/file.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases)
    EXPECT_EQ(page_content_type(path), type) << path;
}

TEST(PageInterface, TheScriptOffersTheFourMembers) {
  std::string script = page_interface_script();
  for (const char* member :
       {"__VANTORY_SHELL__", "invoke(", "listen(", "startDragging(", "toggleMaximize("})
    EXPECT_NE(script.find(member), std::string::npos) << member;
}

} // namespace
} // namespace vantory
