// The frame cache of a motion graphic: the numbered PNG frames in its render folder that the
// export takes as its picture. A save that left its frames for later wrote "render-request.json"
// there; `render_graphic_frames` completes and verifies such a folder under "render.lock", which
// excludes every other thread and process that checks or renders the same folder, and marks it
// with "frames-ready.json". Callable from any thread; blocks the caller's thread.
#pragma once

#include "support/json.h"

#include <stop_token>

namespace vantory {

// The message of a background render whose asset has meanwhile a newer render folder.
inline constexpr std::string_view kSupersededRenderMessage = "旧版动画渲染已取消";
inline constexpr std::string_view kFramesMismatchMessage = "动画帧缓存与当前参数不一致";
inline constexpr std::string_view kFramesIncompleteMessage = "动画帧缓存不完整";
inline constexpr std::string_view kPreparingFramesMessage = "正在准备 MG 动画导出帧";

// Makes sure the frames of the graphic asset `asset` are complete and match its graphic's
// parameters, reusing a verified folder, else running the motion engine for `job` (an export's
// record or a background render's, saved with `kPreparingFramesMessage` before the run). A
// `background` render first checks that the project's asset still names this folder. Fails with
// a `CancelledError` when `stop` is requested while waiting for the lock or during the run, with
// `kSupersededRenderMessage` (also a `CancelledError`), "缺少动画帧数",
// `kFramesMismatchMessage`, `kFramesIncompleteMessage`, or the message of the argument readers,
// the file system, the lock, the runtime lookup or the engine run. A folder without a render
// request must hold its first frame ("frame-000000.png"), else `kFramesIncompleteMessage`.
void render_graphic_frames(const Json& asset, Json& job, bool background, std::stop_token stop);

// The same for a caller without a job record (the cover frame capture): a foreground render whose
// engine run reports no progress and is entered in the media process table as a short run.
void render_graphic_frames(const Json& asset, std::stop_token stop);

// True when `found` (an asset looked up in a freshly loaded project; null when the lookup failed)
// names the same frames folder as `asset`: their graphics' "framesPath" are equal JSON values,
// both missing counting as equal.
bool same_frames_path(const Json* found, const Json& asset);

// The disk space `frame_count` frames of `width` × `height` pixels are reckoned to take: a
// quarter of their raw RGBA bytes each, which the engine's PNG frames of graphics stay well within.
std::uint64_t frames_disk_estimate(std::uint64_t frame_count, std::uint64_t width,
                                   std::uint64_t height);

// Fails with "磁盘空间不足：动画帧约需 X MB，所在磁盘只剩 Y MB" when the file system of `folder`
// has less room than `frames_disk_estimate` and 256 MiB to spare, so that a long graphic cannot
// fill the disk frame by frame; with the system's text when the free space cannot be read.
void check_frames_disk_space(const std::filesystem::path& folder, std::uint64_t frame_count,
                             std::uint64_t width, std::uint64_t height);

} // namespace vantory
