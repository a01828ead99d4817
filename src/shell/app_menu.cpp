/*
 * Describes the menu as data and turns a chosen custom item into an event for the page. The
 * identifiers given to the custom items are the ones the handler compares with, so both places
 * must change together.
 */
#include "shell/app_menu.h"

#include "support/events.h"

namespace vantory {

std::vector<SubmenuSpec> app_menu(std::string_view language) {
  // Only the exact text "zh" selects Chinese; "zh-CN", for instance, gives English labels.
  const bool zh = language == "zh";
  auto label = [zh](const char* chinese, const char* english) {
    return std::string(zh ? chinese : english);
  };
  using Kind = MenuItemSpec::Kind;
  // Only the custom items carry an identifier; the others are told apart by their kind, and
  // separators have no label either.
  SubmenuSpec product{"vantory",
                      {
                          {Kind::Custom, "about", label("关于 vantory", "About vantory")},
                          {Kind::Custom, "check-update", label("检查更新…", "Check for Updates…")},
                          {Kind::Separator, "", ""},
                          {Kind::Hide, "", label("隐藏 vantory", "Hide vantory")},
                          {Kind::Quit, "", label("退出 vantory", "Quit vantory")},
                      }};
  SubmenuSpec edit{label("编辑", "Edit"),
                   {
                       {Kind::Undo, "", label("撤销", "Undo")},
                       {Kind::Redo, "", label("重做", "Redo")},
                       {Kind::Separator, "", ""},
                       {Kind::Cut, "", label("剪切", "Cut")},
                       {Kind::Copy, "", label("复制", "Copy")},
                       {Kind::Paste, "", label("粘贴", "Paste")},
                       {Kind::SelectAll, "", label("全选", "Select All")},
                   }};
  return {std::move(product), std::move(edit)};
}

// An unknown identifier, the empty one included, falls through without an event.
void on_app_menu_item(std::string_view id) {
  if (id == "about")
    emit_to_ui("show-about", Json());
  else if (id == "check-update")
    emit_to_ui("check-update", Json());
}

} // namespace vantory
