// Import operations: the dispatcher owns the dialogs and the order of the checks; the import
// itself (probing, pictures, the change, "project-changed") is the media import's, and a new
// project from one video is the tool "import_video".
#include "media/import.h"
#include "shell/operations.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "tools/tool_executor.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace vantory {

namespace {

const std::vector<std::string> kMediaExtensions = {"mp4", "mov", "mkv",  "webm", "m4v",  "avi",
                                                   "mp3", "wav", "m4a",  "aac",  "flac", "ogg",
                                                   "png", "jpg", "jpeg", "webp", "bmp"};

// Absolute, every link resolved; fails with the file system's error.
std::filesystem::path canonical_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved)
    throw system_error(errno);
  return resolved.get();
}

} // namespace

Json import_video_operation(const OperationCall& call) {
  FileDialog dialog(FileDialogKind::OpenFile);
  add_dialog_filter(dialog, call.text("视频", "Video"), {"mp4", "mov", "mkv", "webm"});
  auto chosen = ask_user(dialog);
  if (!chosen)
    return nullptr;
  Json args = Json::object();
  args["path"] = checked_path_text(chosen->front());
  return execute_tool("import_video", args, std::nullopt, call.stop);
}

Json import_assets_operation(const OperationCall& call) {
  // A project that is gone is reported before the user is asked for files.
  load_project(call.id);
  FileDialog dialog(FileDialogKind::OpenFiles);
  set_dialog_title(dialog, call.text("导入项目素材", "Import project media"));
  add_dialog_filter(dialog, call.text("媒体", "Media"), kMediaExtensions);
  auto chosen = ask_user(dialog);
  if (!chosen)
    return nullptr;
  std::uint64_t revision = call.revision_number();
  std::vector<std::filesystem::path> paths;
  for (const std::filesystem::path& path : *chosen)
    paths.emplace_back(checked_path_text(path));
  return import_assets_job(call.id, paths, revision, call.stop);
}

Json import_asset_paths_operation(const OperationCall& call) {
  load_project(call.id);
  const Json& items = call.member("paths");
  std::vector<std::filesystem::path> paths =
      drop_empty_paths(collect_arg_paths(items.is_array() ? items : Json::array()));
  if (paths.empty())
    return nullptr;
  std::uint64_t revision = call.revision_number();
  return import_assets_job(call.id, paths, revision, call.stop);
}

Json import_cover_image_operation(const OperationCall& call) {
  FileDialog dialog(FileDialogKind::OpenFile);
  add_dialog_filter(dialog, "封面图片", {"png", "jpg", "jpeg", "webp"});
  auto chosen = ask_user(dialog);
  if (!chosen)
    return nullptr;
  std::filesystem::path picture = canonical_path(chosen->front());
  std::uint64_t revision = call.revision_number();
  Json project = import_assets_job(call.id, {picture}, revision, call.stop);
  // The import stores every file under its canonical path, which finds the picture again.
  const Json* asset = find_item_by_path(required_array_arg(project, "assets"), picture);
  if (!asset)
    throw Error("图片导入失败");
  Json asset_record = *asset;
  Json reply = Json::object();
  reply["project"] = std::move(project);
  reply["asset"] = std::move(asset_record);
  return reply;
}

} // namespace vantory
