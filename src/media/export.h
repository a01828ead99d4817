// The H.264 MP4 export: `export_video` checks a request (range, timeline, target file, encoder),
// creates the export job and starts its work on the job runtime: it prepares caption overlay
// frames and motion-graphic frames, runs ffmpeg into a temporary file beside the target (a
// timeline whose graph would open many inputs as spans of a few clips each, two at a time,
// joined at the end, so that memory follows what is on screen at once rather than the clip
// count; joined full-frame clips share their sources' inputs) and puts the finished
// file in place without ever overwriting a file that appeared or changed
// meanwhile; the runtime records the outcome in the job. A cancel (the job's marker, a stop, the
// shut-down) is honoured during the preparation and the encode, and ignored once the file is in
// place.
//
// Captions and motion graphics are drawn by subsystems above this folder; they plug in through
// `set_caption_overlay_renderer` and `set_graphic_frames_renderer`, which each role fills
// (shell/roles.h); without them, an export that needs them fails rather than leave them out.
//
// Threads: `export_video` runs on the caller's thread and blocks it for the checks and the
// encoder check only; each export job then runs on its own job-runtime thread, and any number
// may run at once. The renderer registrations may be changed from any thread.
#pragma once

#include "media/export_graph.h"
#include "support/json.h"
#include "support/json_file.h"

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The part of the timeline to export, in seconds.
struct ExportRange {
  double in = 0;
  double out = 0;
};

// Whether a file that exists at the target may be replaced (the save dialog has asked).
enum class ReplaceExisting { No, Yes };

// What an export remembers of a target that existed when it was asked for, to tell at the end
// whether someone else changed it meanwhile. Read without following a symbolic link.
struct ExportTargetInfo {
  bool directory = false;
  bool symlink = false;
  bool regular = false;
  timespec modified{};
  off_t size = 0;
};

// The target's information, none when nothing is there; fails with the system's error for
// anything but a missing entry.
std::optional<ExportTargetInfo> read_export_target_info(const std::filesystem::path& target);

// The motion-graphic assets that an enabled clip on an active track of the project's timeline
// shows, once each, in clip order: the graphics whose frames a render of the timeline needs.
// Fails with the argument readers' messages or the asset lookup's.
std::vector<Json> shown_graphic_assets(const Json& project);

// Checks the request and starts the export of project `project_id` (the whole timeline, or
// `range` of it) to the MP4 file `target`; returns a copy of the new "running" job record.
// Failures, all before any job exists: the project loader's message; "选区太短，无法导出";
// the crop's messages; "时间轴为空"; the timeline validator's message; "导出位置必须是绝对路径的
// MP4 文件" (also for a path holding a NUL character); "导出目录无效"; "导出目录不存在"; "缺少数组
// assets"; "不能覆盖项目中的原始素材" (for every spelling of an asset's file, hard links included);
// "无法检查导出目标"; "目标文件已存在，请选择新文件名"; "只能替换普通文件";
// "图片素材「name」无法解码， 文件已损坏或不是图片，请替换或移除后再导出" for a shown picture that
// no longer decodes; the encoder check's message; the job creation's message. The project document
// is never written.
Json export_video(std::string_view project_id, std::optional<ExportRange> range,
                  std::string_view target, ReplaceExisting replace, std::stop_token stop = {});

// Where the picture of each video source ends (`picture_stream_end`) whose clip one of `spans`
// opens part-way through, for `build_span_graph`; sources that state no picture length, or whose
// probe fails (the export then meets the fault itself), are left out. A stop fails with the
// cancel.
PictureEnds span_picture_ends(const Json& project, const std::vector<ExportSpan>& spans,
                              std::stop_token stop = {});

// A copy of `timeline` cut to [range_in, range_out] and shifted to start at 0: clips keep what
// lies inside (those with less than 0.04 s left are dropped), captions likewise (any positive
// length stays); tracks and every other member are unchanged. "缺少数组 clips", or "无效数值 at"
// / "in" / "out" for a clip without those numbers.
Json crop_timeline_to_range(const Json& timeline, double range_in, double range_out);

// Puts the finished `temporary` file at `target`. With `target_info` the target must still be
// the regular file seen then (same size and last-write time), and is replaced in one rename:
// "导出期间目标文件被移动，请重新保存" when it is gone, "导出期间目标文件发生变化，请重新保存"
// when it changed, "无法替换目标文件" when the rename fails. Without it the target is created and
// never overwritten (`place_new_export_file`, with `calls`). The temporary name may still exist
// afterwards.
void replace_export_target(const std::filesystem::path& temporary,
                           const std::filesystem::path& target,
                           const std::optional<ExportTargetInfo>& target_info,
                           const NewFileCalls& calls = {});

// Creates `target` with the content of `temporary` through `place_new_file` (support/json_file.h),
// which never replaces an entry there. Fails with "无法保存导出；目标可能已存在" (the system
// error as its cause) when an entry exists and when every way fails.
void place_new_export_file(const std::filesystem::path& temporary,
                           const std::filesystem::path& target, const NewFileCalls& calls = {});

// Draws a timeline's captions as overlay frames into `folder` and returns the path of their
// ffconcat list, or none when the timeline has no captions. `stop` is the export's: a renderer
// that sees it requested ends with a `CancelledError`.
using CaptionOverlayRenderer = std::function<std::optional<std::filesystem::path>(
    const Json& timeline, const std::filesystem::path& folder, std::stop_token stop)>;
// Makes sure the rendered frame sequence of a motion-graphic asset is ready for the export
// running as `job` (which it may save with a message of its own); blocks until it is, or until
// `stop` is requested (then a `CancelledError`).
using GraphicFramesRenderer =
    std::function<void(const Json& asset, Json& job, std::stop_token stop)>;

// How an export runs its graph: in spans of a few clips each once the one graph would open more
// inputs than it should decode at once (the default), or always as the one graph of
// `build_export_graph`, whose memory then grows with the clips laid over the joined picture
// (kept to measure against).
enum class ExportGraphRun { Spans, SingleGraph };
// Sets it for the exports that start from now on; any thread.
void set_export_graph_run(ExportGraphRun run);
// How the exports that start from now on compose their picture (`ExportPicture`, joined by
// default; the canvas is kept to measure against); any thread.
void set_export_picture(ExportPicture picture);

// Install the renderers (an empty function removes one). Without a caption renderer an export of
// a timeline with captions fails with "字幕渲染未安装", without a graphics renderer one that shows
// a motion graphic fails with "动画帧渲染未安装".
void set_caption_overlay_renderer(CaptionOverlayRenderer renderer);
void set_graphic_frames_renderer(GraphicFramesRenderer renderer);
// Whether a renderer is installed.
bool has_caption_overlay_renderer();
bool has_graphic_frames_renderer();

} // namespace vantory
