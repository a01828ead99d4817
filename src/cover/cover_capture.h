// Capturing one frame of the finished video as a cover picture: the timeline composed as the
// export composes it (captions and motion graphics included, no sound), at one time, by one
// ffmpeg run that reads only that moment of each clip, written as
// "cover-frame-<id>.png" in the project folder. The project document is not changed; the frame
// becomes a cover's background only when a cover holding its record is saved.
//
// No lock is taken: the expected revision is the guard, and several captures of one project may
// run at once, each in a work folder of its own. Blocks the calling thread for the ffmpeg run.
#pragma once

#include "support/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// Captures the frame at `seconds` of project `project_id` and returns its background record
// {"kind": "frame", "id", "seconds", "revision"}. Fails with "项目已更新，请刷新后重新选帧" when
// the stored revision is not `expected_revision`, "选帧时间需在成片范围内" for a time outside [0,
// duration), "此时间没有可用画面，请重新选帧", or the message of
// the project loader, the caption and graphic renders, the timeline validator, the ffmpeg run or
// the file system. `stop` ends the caption and graphic renders. A failure leaves no file behind.
Json pick_cover_frame(std::string_view project_id, std::uint64_t expected_revision, double seconds,
                      std::stop_token stop = {});

// Removes the frame stills of project `project_id` that nothing may still show: a
// "cover-frame-<id>.png" whose id the project file (its covers and its undo history) does not
// hold, last written before this process started and more than `kCoverFrameGrace` ago, so that
// a frame a page holds unsaved, in this process or in another one, stays. Runs under the project's
// lock, so no cover can be saved with a frame between the check and the removal; a lock that is
// busy or a project that cannot be read removes nothing. Returns how many frames went. Every
// capture runs it.
std::size_t remove_unreferenced_cover_frames(std::string_view project_id);

inline constexpr std::chrono::hours kCoverFrameGrace{24};

// The number of the export's frame that a capture at `seconds` shows: the frame nearest the
// time, as ffmpeg rounds a start time. Fails with "此时间没有可用画面，请重新选帧" for a time whose
// nearest frame lies past the timeline's end.
std::uint64_t cover_frame_number(const Json& timeline, double seconds);

// The ffmpeg arguments that write frame `frame` of the project's finished picture as one PNG on
// standard output: the export's canvas, clips and caption overlay (`caption_picture`, as
// `render_caption_picture_at` makes it) for that frame alone. Each clip shown then is opened at
// its own time (a video a moment before, a still or a graphic at the frame shown), and its frames
// carry the times that the export gives them, so that the picture is the export's frame. The
// timeline validator's messages and the argument readers'.
std::vector<std::string>
cover_frame_args(const Json& project, std::uint64_t frame,
                 const std::optional<std::filesystem::path>& caption_picture);

// The export's argument list turned into a one-frame PNG capture at `seconds` on standard
// output, by rendering the whole timeline up to that time: the reference that the one-frame
// arguments are checked against. The rest: the graph's unmapped audio output is consumed, and
// everything from the first "-map" on gives way to the video map, the time (shortest round-trip
// decimal) and the PNG output options. Fails with "缺少合成参数" or "缺少画面输出" when the list
// lacks the graph or the map.
std::vector<std::string> capture_frame_args(std::vector<std::string> args, double seconds);

// The index of the first argument that is exactly "-filter_complex".
std::optional<std::size_t> find_filter_complex_arg(const std::vector<std::string>& args);
// The index of the first argument that is exactly "-map".
std::optional<std::size_t> find_map_arg(const std::vector<std::string>& args);

} // namespace vantory
