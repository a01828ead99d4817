#include "media/export.h"

#include "media/encoder.h"
#include "media/export_graph.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/media_runner.h"
#include "media/probe.h"
#include "store/project.h"
#include "store/timeline.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/slot.h"
#include "support/text.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace vantory {

namespace {

namespace fs = std::filesystem;

// A clip shorter than this after the crop is dropped; a hair below the shortest clip so that a
// clip cut to exactly that length by floating-point arithmetic stays.
constexpr double kMinCroppedClipLength = kShortestClipSeconds - 1e-8;
constexpr double kMinRangeLength = kShortestClipSeconds;

constexpr std::string_view kExportingMessage = "正在导出视频";
constexpr std::string_view kNoCaptionRenderer = "字幕渲染未安装";
constexpr std::string_view kNoGraphicsRenderer = "动画帧渲染未安装";
constexpr std::string_view kTargetMayExist = "无法保存导出；目标可能已存在";

// A graph that opens more inputs than this holds all their decoders and frame queues together;
// such timelines are rendered in spans of about this many clips each.
constexpr std::size_t kMaxSpanInputs = 8;
// Spans rendered at once: their single-threaded decoders keep two encodes busy.
constexpr std::size_t kParallelSpans = 2;
// The share of the progress that rendering the spans stands for; joining them is the rest.
constexpr double kSpanProgressShare = 0.9;

Slot<CaptionOverlayRenderer> g_caption_renderer;
std::atomic<ExportGraphRun> g_graph_run{ExportGraphRun::Spans};
std::atomic<ExportPicture> g_picture{ExportPicture::Joined};
Slot<GraphicFramesRenderer> g_graphic_renderer;

Error error_with_system_cause(std::string_view message, int errnum) {
  return Error(std::string(message), std::make_exception_ptr(system_error(errnum)));
}

// A JSON number, or null for a value that is not finite (JSON has no such numbers).
Json number_or_null(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// Smaller of the duration and the larger of `value` and 0; a value that is not a number is 0.
double clamp_to_timeline(double value, double duration) {
  if (std::isnan(value))
    value = 0;
  return std::min(duration, std::max(value, 0.0));
}

ExportTargetInfo info_of(const struct stat& entry) {
  ExportTargetInfo info;
  info.directory = S_ISDIR(entry.st_mode);
  info.symlink = S_ISLNK(entry.st_mode);
  info.regular = S_ISREG(entry.st_mode);
  info.modified = entry.st_mtim;
  info.size = entry.st_size;
  return info;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The canonical form of an existing path (absolute, links resolved), or none.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved)
    return std::nullopt;
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

// Whether `target` (in its canonical folder) is one of the project's source files under any
// name. The plain compare catches the path as stored even when the file is gone; the canonical
// compare catches "..", symbolic links in the folders and other spellings; the file identity
// catches a second hard link to a source file.
bool target_is_asset_file(const Json& assets, const fs::path& given_target, const fs::path& target,
                          const std::optional<struct stat>& target_entry) {
  if (find_item_by_path(assets, given_target))
    return true;
  for (const Json& asset : assets) {
    const Json& path = json_member(asset, "path");
    if (!path.is_string())
      continue;
    fs::path asset_path(path.get_ref<const std::string&>());
    std::optional<fs::path> canonical = canonical_or_none(asset_path);
    if (!canonical)
      continue; // a source that no longer resolves cannot be overwritten through the target
    if (*canonical == target)
      return true;
    struct stat asset_entry {};
    if (target_entry && ::stat(canonical->c_str(), &asset_entry) == 0 &&
        asset_entry.st_dev == target_entry->st_dev && asset_entry.st_ino == target_entry->st_ino)
      return true;
  }
  return false;
}

// The target checks of an export request. Returns the target to write (the canonical folder
// joined with the file name) and what exists there now.
std::pair<fs::path, std::optional<ExportTargetInfo>>
check_export_target(const Json& project, std::string_view target_text, ReplaceExisting replace) {
  static constexpr std::string_view kNotAnMp4Path = "导出位置必须是绝对路径的 MP4 文件";
  require_path_without_nul(target_text, kNotAnMp4Path);
  const fs::path given(target_text);
  const fs::path file_name = given.filename();
  if (!given.is_absolute() || file_name.extension() != ".mp4")
    throw Error(std::string(kNotAnMp4Path));

  const fs::path parent = given.parent_path();
  if (parent.empty())
    throw Error("导出目录无效");
  struct stat folder {};
  if (::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    throw Error("导出目录不存在");
  std::optional<fs::path> canonical_folder = canonical_or_none(parent);
  if (!canonical_folder)
    throw error_with_system_cause("导出目录不存在", errno);
  const fs::path target = *canonical_folder / file_name;

  const Json& assets = required_array_arg(project, "assets");
  struct stat entry {};
  int looked = ::lstat(target.c_str(), &entry);
  int look_error = looked == 0 ? 0 : errno;
  std::optional<struct stat> present;
  if (looked == 0)
    present = entry;
  if (target_is_asset_file(assets, given, target, present))
    throw Error("不能覆盖项目中的原始素材");

  if (looked != 0) {
    if (look_error == ENOENT)
      return {target, std::nullopt};
    throw error_with_system_cause("无法检查导出目标", look_error);
  }
  if (replace == ReplaceExisting::No)
    throw Error("目标文件已存在，请选择新文件名");
  // Only a regular file is replaced: a folder, a link (whose rename would replace the link, not
  // the file it names), a device or a pipe is not what the user chose to overwrite.
  if (!S_ISREG(entry.st_mode))
    throw Error("只能替换普通文件");
  return {target, info_of(entry)};
}

// Removes the export's temporary output and caption frames on every way out of the job's work
// once they may exist; failures are ignored.
struct ExportScratch {
  fs::path temporary;
  fs::path caption_folder;
  fs::path span_folder;
  ~ExportScratch() {
    if (!temporary.empty())
      ::unlink(temporary.c_str());
    std::error_code ignored;
    if (!caption_folder.empty())
      fs::remove_all(caption_folder, ignored);
    if (!span_folder.empty())
      fs::remove_all(span_folder, ignored);
  }
};

std::optional<fs::path> render_captions(const Json& timeline, const fs::path& folder,
                                        std::stop_token stop) {
  CaptionOverlayRenderer renderer = g_caption_renderer.get();
  if (renderer)
    return renderer(timeline, folder, std::move(stop));
  // Every role installs the renderer; without one, captions must not silently vanish from the
  // file.
  const Json& captions = json_member(timeline, "captions");
  if (captions.is_array() && !captions.empty())
    throw Error(std::string(kNoCaptionRenderer));
  return std::nullopt;
}

void render_graphic(const Json& asset, Json& job, std::stop_token stop) {
  GraphicFramesRenderer renderer = g_graphic_renderer.get();
  // Every role installs the renderer; without one, graphics must not silently vanish from the
  // file.
  if (!renderer)
    throw Error(std::string(kNoGraphicsRenderer));
  renderer(asset, job, std::move(stop));
}

// Prepares the frames of every motion-graphic asset that an eligible clip shows, once per asset.
void prepare_graphic_frames(const Json& project, Json& job, const std::stop_token& stop) {
  for (const Json& asset : shown_graphic_assets(project)) {
    if (stop.stop_requested())
      throw CancelledError();
    render_graphic(asset, job, stop);
  }
}

} // namespace

PictureEnds span_picture_ends(const Json& project, const std::vector<ExportSpan>& spans,
                              std::stop_token stop) {
  PictureEnds ends;
  std::set<std::string> probed;
  for (const Json* clip : active_clips_in_drawing_order(json_member(project, "timeline"))) {
    const Json& asset = find_asset(project, required_str_arg(*clip, "assetId"));
    if (!is_text(json_member(asset, "kind"), "video"))
      continue;
    const double at = required_number_arg(*clip, "at");
    const double end = at + required_number_arg(*clip, "out") - required_number_arg(*clip, "in");
    const bool opened_part_way = std::any_of(spans.begin(), spans.end(), [&](const ExportSpan& s) {
      return at < s.start && s.start < end;
    });
    const std::string& path = required_str_arg(asset, "path");
    if (!opened_part_way || !probed.insert(path).second)
      continue;
    if (stop.stop_requested())
      throw CancelledError();
    try {
      if (std::optional<double> picture_end = picture_stream_end(path, stop))
        ends.emplace(path, *picture_end);
    } catch (const CancelledError&) {
      throw;
    } catch (const Error&) {
      // The span that opens the source fails on it with ffmpeg's own words.
    }
  }
  return ends;
}

namespace {

// Renders `spans` of the project's timeline into part files in `span_folder`, a few at once, and
// joins them into `temporary`. The first failure stops the other parts and is the job's; a stop
// of the job ends every run as a cancel.
void run_span_export(JobContext& context, const Json& project, const std::string& encoder,
                     const std::vector<ExportSpan>& spans,
                     const std::optional<fs::path>& caption_list, const fs::path& span_folder,
                     const fs::path& temporary, ExportPicture picture) {
  const double duration = timeline_duration(json_member(project, "timeline"));
  std::error_code made;
  fs::create_directories(span_folder, made);
  if (made)
    throw system_error(made.value());

  std::optional<std::string> captions;
  if (caption_list)
    captions = read_file_bytes(*caption_list);
  const PictureEnds picture_ends = span_picture_ends(project, spans, context.stop_token());
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> names;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    names.push_back("span-" + std::to_string(k) + ".mov");
    std::optional<fs::path> span_captions;
    if (captions) {
      // Beside the full list, whose frame names are relative to its folder.
      span_captions = caption_list->parent_path() / ("span-" + std::to_string(k) + ".ffconcat");
      write_file_atomic(*span_captions, cut_caption_list(*captions, spans[k].start, spans[k].end));
    }
    runs.push_back(build_span_graph(project, encoder, spans[k], span_folder / names.back(),
                                    span_captions, picture, picture_ends));
  }

  std::mutex mutex; // guards the job record (through `context`), rendered, joined and failure
  std::vector<double> rendered(spans.size(), 0.0);
  double joined = 0;
  std::exception_ptr failure;
  auto report = [&] {
    double seconds = 0;
    for (double part : rendered)
      seconds += part;
    context.report_progress(
        media_progress(kSpanProgressShare * seconds + (1 - kSpanProgressShare) * joined, duration));
  };

  std::stop_source halt;
  std::stop_callback forward_stop(context.stop_token(), [&] { halt.request_stop(); });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k = next++; k < runs.size() && !halt.stop_requested(); k = next++) {
      const double length = spans[k].end - spans[k].start;
      try {
        run_timed_media_process(
            runs[k], "ffmpeg", context.id(),
            [&, k, length](double seconds) {
              std::lock_guard lock(mutex);
              rendered[k] = std::clamp(seconds, 0.0, length);
              report();
            },
            halt.get_token());
      } catch (const CancelledError&) {
        halt.request_stop();
        return;
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure)
          failure = std::current_exception();
        halt.request_stop();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < kParallelSpans && w < runs.size(); ++w)
      workers.emplace_back(work);
  }
  context.throw_if_stopped();
  if (failure)
    std::rethrow_exception(failure);

  const fs::path span_list = span_folder / "spans.ffconcat";
  write_file_atomic(span_list, span_list_text(spans, names));
  run_timed_media_process(
      build_span_join(span_list, duration, temporary), "ffmpeg", context.id(),
      [&](double seconds) {
        std::lock_guard lock(mutex);
        joined = std::clamp(seconds, 0.0, duration);
        report();
      },
      context.stop_token());
}

void export_work(JobContext& context, const Json& project, const std::string& encoder,
                 const fs::path& target, const std::optional<ExportTargetInfo>& target_info) {
  const fs::path folder = target.parent_path();
  if (folder.empty())
    throw Error("导出目录无效");
  const std::string& job_id = context.id();
  const fs::path temporary = job_temporary_output_path(target, job_id);
  const ExportWorkFolders work_folders =
      export_work_folders(required_str_arg(project, "id"), job_id);
  const fs::path& caption_folder = work_folders.captions;
  const fs::path& span_folder = work_folders.spans;
  const std::stop_token stop = context.stop_token();

  // A caption renderer that fails half-way may leave frames behind, so the scratch files are
  // cleaned up from the caption step on (ffmpeg creates the temporary output only later).
  ExportScratch scratch{temporary, caption_folder, span_folder};
  const Json& timeline = json_member(project, "timeline");
  std::optional<fs::path> caption_list = render_captions(timeline, caption_folder, stop);
  context.throw_if_stopped();

  prepare_graphic_frames(project, context.job(), stop);
  // The preparation may take long; a cancel that came meanwhile must not start the encode.
  context.throw_if_stopped();

  context.report_progress(0, std::string(kExportingMessage));

  const ExportPicture picture = g_picture.load();
  const std::vector<ExportSpan> spans = g_graph_run.load() == ExportGraphRun::Spans
                                            ? plan_export_spans(project, kMaxSpanInputs, picture)
                                            : std::vector<ExportSpan>{};
  if (spans.size() > 1) {
    run_span_export(context, project, encoder, spans, caption_list, span_folder, temporary,
                    picture);
  } else {
    std::vector<std::string> args =
        build_export_graph(project, encoder, temporary, caption_list, picture);
    run_media_process(args, "ffmpeg", context.job(), timeline_duration(timeline), stop);
  }
  replace_export_target(temporary, target, target_info);
  // The file is in place: a cancel from now on changes nothing.
  context.commit();
}

} // namespace

namespace {

bool is_motion_graphic(const Json& asset) {
  return is_text(json_member(json_member(asset, "graphic"), "engine"), "remotion");
}

// The assets for which `wanted` holds that an enabled clip on an active track shows, once each,
// in clip order.
template <typename Wanted> std::vector<Json> shown_assets(const Json& project, Wanted wanted) {
  const Json& timeline = json_member(project, "timeline");
  const Json& clips = required_array_arg(timeline, "clips");
  std::vector<Json> shown;
  std::set<std::string> seen;
  for (const Json& clip : clips) {
    // A disabled clip is passed over before the track list is required.
    if (!is_enabled_clip(clip) || !is_active_clip(required_array_arg(timeline, "tracks"), clip))
      continue;
    const std::string& asset_id = required_str_arg(clip, "assetId");
    const Json& asset = find_asset(project, asset_id);
    if (!wanted(asset))
      continue;
    if (seen.insert(required_str_arg(asset, "id")).second)
      shown.push_back(asset);
  }
  return shown;
}

// A picture changed on disk since its import (or imported before pictures were checked) that no
// longer decodes would keep the encode waiting on it while ffmpeg's memory grows.
void require_decodable_pictures(const Json& project, std::stop_token stop) {
  const std::vector<Json> pictures = shown_assets(project, [](const Json& asset) {
    return is_text(json_member(asset, "kind"), "image") && !is_motion_graphic(asset);
  });
  for (const Json& picture : pictures) {
    const Json& name = json_member(picture, "name");
    const std::string shown_name = name.is_string() ? name.get<std::string>() : std::string();
    try {
      const Json& width = json_member(picture, "width");
      const Json& height = json_member(picture, "height");
      if (!(width.is_number() && width.get<double>() > 0 && height.is_number() &&
            height.get<double>() > 0))
        throw Error(std::string(kUndecodablePicture));
      require_decodable_picture(required_str_arg(picture, "path"), stop);
    } catch (const CancelledError&) {
      throw;
    } catch (const Error&) {
      throw Error("图片素材「" + shown_name +
                      "」无法解码，文件已损坏或不是图片，请替换或移除后再导出",
                  std::current_exception());
    }
  }
}

} // namespace

std::vector<Json> shown_graphic_assets(const Json& project) {
  return shown_assets(project, is_motion_graphic);
}

std::optional<ExportTargetInfo> read_export_target_info(const fs::path& target) {
  struct stat entry {};
  if (::lstat(target.c_str(), &entry) != 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw system_error(errno);
  }
  return info_of(entry);
}

Json crop_timeline_to_range(const Json& timeline, double range_in, double range_out) {
  Json cropped = timeline;
  const Json& clips = required_array_arg(cropped, "clips");
  Json kept = Json::array();
  for (const Json& clip : clips) {
    double at = required_number_arg(clip, "at");
    double in = required_number_arg(clip, "in");
    double out = required_number_arg(clip, "out");
    double start = std::max(at, range_in);
    double end = std::min(range_out, at + out - in);
    if (end - start < kMinCroppedClipLength)
      continue;
    Json copy = clip;
    copy["at"] = number_or_null(start - range_in);
    copy["in"] = number_or_null(start + in - at);
    copy["out"] = number_or_null(in + end - at);
    kept.push_back(std::move(copy));
  }
  cropped["clips"] = std::move(kept);

  if (cropped.is_object()) {
    auto captions = cropped.find("captions");
    if (captions != cropped.end() && captions->is_array()) {
      Json kept_captions = Json::array();
      for (const Json& caption : *captions) {
        if (std::optional<Json> cut = cut_caption_to_range(range_in, range_out, caption))
          kept_captions.push_back(std::move(*cut));
      }
      *captions = std::move(kept_captions);
    }
  }
  return cropped;
}

Json export_video(std::string_view project_id, std::optional<ExportRange> range,
                  std::string_view target_text, ReplaceExisting replace, std::stop_token stop) {
  Json project = load_project(project_id);

  if (range) {
    double duration = timeline_duration(json_member(project, "timeline"));
    double in = clamp_to_timeline(range->in, duration);
    double out = clamp_to_timeline(range->out, duration);
    if (out - in < kMinRangeLength)
      throw Error("选区太短，无法导出");
    project["timeline"] = crop_timeline_to_range(json_member(project, "timeline"), in, out);
  }

  const Json& timeline = json_member(project, "timeline");
  if (!(timeline_duration(timeline) > 0))
    throw Error("时间轴为空");
  validate_timeline(timeline, json_member(project, "assets"));

  auto [target, target_info] = check_export_target(project, target_text, replace);
  require_decodable_pictures(project, stop);

  std::string encoder = check_h264_encoder(stop);
  Json job = create_job(project_id, "export", sanitize_utf8(target_text));

  start_job(job, [project = std::move(project), encoder = std::move(encoder),
                  target = std::move(target), target_info = target_info](JobContext& context) {
    export_work(context, project, encoder, target, target_info);
  });
  return job;
}

void replace_export_target(const fs::path& temporary, const fs::path& target,
                           const std::optional<ExportTargetInfo>& target_info,
                           const NewFileCalls& calls) {
  if (!target_info) {
    place_new_export_file(temporary, target, calls);
    return;
  }
  struct stat entry {};
  if (::lstat(target.c_str(), &entry) != 0)
    throw error_with_system_cause("导出期间目标文件被移动，请重新保存", errno);
  ExportTargetInfo now = info_of(entry);
  if (now.directory || now.symlink || !now.regular || now.size != target_info->size ||
      !same_time(now.modified, target_info->modified))
    throw Error("导出期间目标文件发生变化，请重新保存");
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    throw error_with_system_cause("无法替换目标文件", errno);
}

void place_new_export_file(const fs::path& temporary, const fs::path& target,
                           const NewFileCalls& calls) {
  bool placed = false;
  try {
    placed = place_new_file(temporary, target, calls);
  } catch (...) {
    rethrow_with_context(std::string(kTargetMayExist));
  }
  if (!placed)
    throw error_with_system_cause(kTargetMayExist, EEXIST);
}

void set_caption_overlay_renderer(CaptionOverlayRenderer renderer) {
  g_caption_renderer.set(std::move(renderer));
}

void set_graphic_frames_renderer(GraphicFramesRenderer renderer) {
  g_graphic_renderer.set(std::move(renderer));
}

void set_export_graph_run(ExportGraphRun run) {
  g_graph_run.store(run);
}

void set_export_picture(ExportPicture picture) {
  g_picture.store(picture);
}

bool has_caption_overlay_renderer() {
  return g_caption_renderer.filled();
}

bool has_graphic_frames_renderer() {
  return g_graphic_renderer.filled();
}

} // namespace vantory
