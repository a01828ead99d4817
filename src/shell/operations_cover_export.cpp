// The cover operations that hand pictures to the cover editor and write covers as PNG files: the
// preview, a background's picture, and the two exports with their dialogs. The dialogs speak
// Chinese whatever the interface language. Everything that can fail without the user's choice
// is checked before a dialog opens, so an export that cannot succeed never asks for a place.
#include "cover/cover_export.h"
#include "cover/cover_preview.h"
#include "cover/cover_records.h"
#include "shell/operations.h"
#include "store/project.h"
#include "support/args.h"
#include "support/text.h"

#include <sys/stat.h>

namespace vantory {

Json preview_cover_operation(const OperationCall& call) {
  return render_cover_preview(call.id, call.member("cover"));
}

Json cover_background_operation(const OperationCall& call) {
  return resolve_cover_background(call.id, call.member("background"));
}

std::string default_cover_file_name(const Json& project, const Json& cover) {
  std::string stem = cover_export_stem(required_str_arg(project, "name"));
  return stem + "-封面-" + to_compact_json(json_member(cover, "width")) + "x" +
         to_compact_json(json_member(cover, "height")) + ".png";
}

Json export_cover_operation(const OperationCall& call) {
  const Json project = load_project(call.id);
  const Json& cover = call.member("cover");
  validate_cover(cover);
  FileDialog dialog(FileDialogKind::SaveFile);
  add_dialog_filter(dialog, "PNG 封面", {"png"});
  dialog.default_file_name = default_cover_file_name(project, cover);
  auto chosen = ask_user(dialog);
  if (!chosen)
    return nullptr;
  std::string target = checked_path_text(chosen->front());
  // The dialog asked before letting the user pick an entry that exists (a link included); the
  // export replaces only a regular file that is still as it was.
  struct stat entry {};
  ReplaceExisting replace =
      ::lstat(target.c_str(), &entry) == 0 ? ReplaceExisting::Yes : ReplaceExisting::No;
  return export_cover_png(call.id, cover, target, replace);
}

Json export_cover_group_operation(const OperationCall& call) {
  const Json& group = call.member("group");
  parse_cover_group(group);
  std::vector<std::string> sizes = read_cover_export_sizes(call.member("sizes"));
  FileDialog dialog(FileDialogKind::ChooseFolder);
  set_dialog_title(dialog, "选择封面导出目录");
  auto chosen = ask_user(dialog);
  if (!chosen)
    return nullptr;
  return export_cover_group_files(call.id, group, sizes, checked_path_text(chosen->front()));
}

} // namespace vantory
