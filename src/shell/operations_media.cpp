// Media and job operations: waveform and preview preparation, the export with its save dialog
// and default file name, cancelling a job, and showing a finished export or an asset's file in
// the file manager. Only finished exports (of videos, and the covers and cover batches this
// process wrote) and asset files are ever shown, so the interface cannot open arbitrary files
// through "reveal".
#include "cover/cover_export.h"
#include "media/export.h"
#include "media/jobs.h"
#include "media/preview.h"
#include "shell/desktop_routines.h"
#include "shell/operations.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantory {

namespace {

// Rounded half away from zero and saturated: negative and NaN give 0, too large the largest.
std::uint64_t whole_seconds(double seconds) {
  double rounded = std::round(seconds);
  if (!(rounded > 0))
    return 0;
  if (rounded >= 18446744073709551616.0)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

// `range` when it is an object: both ends must be JSON numbers.
std::optional<ExportRange> export_range(const Json& range) {
  if (!range.is_object())
    return std::nullopt;
  const Json& in = json_member(range, "in");
  if (!in.is_number())
    throw Error("选区入点无效");
  const Json& out = json_member(range, "out");
  if (!out.is_number())
    throw Error("选区出点无效");
  return ExportRange{in.get<double>(), out.get<double>()};
}

} // namespace

Json prepare_waveform_operation(const OperationCall& call) {
  Json project = load_project(call.id);
  prepare_waveform(call.id, find_asset(project, call.asset_id), call.stop);
  return nullptr;
}

Json prepare_asset_preview_operation(const OperationCall& call) {
  load_project(call.id);
  prepare_preview_job(call.id, call.asset_id, call.stop);
  return nullptr;
}

Json prepare_preview_operation(const OperationCall& call) {
  Json project = load_project(call.id);
  // The project's first asset, whatever `assetId` says.
  const Json& assets = json_member(project, "assets");
  const Json& first = assets.is_array() && !assets.empty() ? assets.front() : Json();
  std::string asset_id = required_str_arg(first, "id");
  prepare_preview_job(call.id, asset_id, call.stop);
  return nullptr;
}

std::string default_export_file_name(const Json& project, const std::optional<ExportRange>& range) {
  std::string stem = sanitize_file_stem(required_str_arg(project, "name"), kFileStemSeparators);
  std::string ending = "-v" + to_compact_json(json_member(project, "revision"));
  if (range)
    ending += "-" + std::to_string(whole_seconds(range->in)) + "s-" +
              std::to_string(whole_seconds(range->out)) + "s";
  ending += ".mp4";
  // A long name in CJK or emoji is cut between two characters, so that the name fits.
  return utf8_prefix_within(stem, kMaxFileNameBytes - std::min(ending.size(), kMaxFileNameBytes)) +
         ending;
}

Json export_video_operation(const OperationCall& call) {
  // Everything that can fail without the user's choice comes before the dialog.
  Json project = load_project(call.id);
  std::optional<ExportRange> range = export_range(call.member("range"));
  FileDialog dialog(FileDialogKind::SaveFile);
  // Titled as the export it saves, not with the window system's name of the program.
  set_dialog_title(dialog, call.text("导出视频", "Export video"));
  add_dialog_filter(dialog, call.text("MP4 视频", "MP4 video"), {"mp4"});
  dialog.default_file_name = default_export_file_name(project, range);
  auto chosen = ask_user(dialog);
  if (!chosen)
    return nullptr;
  std::string target = checked_path_text(chosen->front());
  // The dialog asked before letting the user pick a file that exists; the export's own checks
  // decide what may be replaced.
  ReplaceExisting replace = path_exists(target) ? ReplaceExisting::Yes : ReplaceExisting::No;
  return export_video(call.id, range, target, replace, call.stop);
}

Json cancel_job_operation(const OperationCall& call) {
  cancel_job(call.id);
  return nullptr;
}

Json reveal_operation(const OperationCall& call) {
  const std::string& path = required_str_arg(call.args, "path");
  if (is_cover_export_output(path)) {
    // A batch of covers is a folder, shown as long as it is still there.
    struct stat entry {};
    if (::stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode))
      desktop_integration()->show_file(path);
    else
      reveal_in_file_manager(path);
    return nullptr;
  }
  if (!check_export_output(list_jobs(), path))
    throw Error("只可打开已完成的导出");
  reveal_in_file_manager(path);
  return nullptr;
}

Json reveal_asset_operation(const OperationCall& call) {
  reveal_in_file_manager(asset_file_path(call.id, call.asset_id));
  return nullptr;
}

} // namespace vantory
