// Caption overlay frames: the captions of a timeline drawn as a few transparent PNG pictures,
// one per distinct state of the caption area, and an ffconcat list that shows each picture for
// exactly the stretch of timeline time during which that state holds. The pictures of a list
// share one size: the canvas's width and the band at its bottom that holds every caption's
// lines, so that the export, which lays the list over the bottom of its picture as one more
// ffmpeg input, blends those rows alone. The cover frame capture's picture is the canvas's size.
//
// Text is laid out by fixed rules (an estimated width per character, no glyph measuring) and
// drawn by librsvg with the fonts installed on the system; highlighted phrases take the accent
// colour.
//
// Synchronous and free of shared state: each call touches only the folder it is given, so any
// number may run at once on any threads as long as their folders differ.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantory {

// One piece of a caption's text, plain or highlighted.
struct CaptionRun {
  std::string text;
  bool highlighted = false;
};

// The caption's text cut into runs at its highlighted phrases (the non-empty texts of
// "highlights", longest first, every occurrence, the earliest match winning). Without phrases
// one run holding the whole text, highlighted when "highlight" is true. A caption with phrases
// and an empty text has no runs.
std::vector<CaptionRun> caption_highlight_runs(const Json& caption);

// True when the caption's "start" ≤ t and its "end" > t; a member that is missing or not a
// number counts as 0.
bool caption_active_at(double t, const Json& caption);

// "ffconcat version 1.0" and a line feed.
std::string new_ffconcat_list();

// The sizes every frame of a timeline shares.
struct CaptionLayout {
  double width = 0;
  double height = 0;
  double font_size = 0;
  double line_limit = 0; // in em
  double centre_x = 0;
  double bottom_baseline = 0;
  double stroke_width = 0;
  std::uint32_t raster_width = 0;
  std::uint32_t raster_height = 0;
};

// The layout for the timeline's "width" and "height" ("无效数值 width" / "height").
CaptionLayout caption_layout(const Json& timeline);

// The sorted interval boundaries: 0, the timeline's length and every caption's start and end
// (cut at the length), with every boundary closer than 0.0001 s to the one kept before it dropped.
// Fails with "无效数值 start" / "end" for a caption without those numbers.
std::vector<double> caption_boundaries(const Json& timeline);

// The SVG document of one frame showing `active` (captions, top first).
std::string caption_frame_svg(const CaptionLayout& layout, const std::vector<const Json*>& active);

// Writes "caption-<n>.png" frames (the canvas's width, the caption band's height, all alike;
// drawn on a few threads of its own, which end before it returns) and "captions.ffconcat" into
// `folder` (created with its parents) and returns the list's path; none, with no folder made, when
// the timeline's "captions" is missing, not an array or empty. Fails with the file system's text,
// "无效数值 …", the renderer's text, "字幕画布过大", "字幕时间为空" (no interval of time to show),
// or a `CancelledError` once `stop` is requested. Frames already written stay for the caller to
// remove.
std::optional<std::filesystem::path> render_caption_overlay(const Json& timeline,
                                                            const std::filesystem::path& folder,
                                                            std::stop_token stop = {});

// Writes "caption.png" into `folder` (created with its parents): the picture of the list of
// `render_caption_overlay` that ffmpeg lays over frame `frame` of a picture at `fps` frames a
// second (a whole rate, as timelines have), and returns its path; none when the timeline has no
// captions. Fails as `render_caption_overlay`.
std::optional<std::filesystem::path> render_caption_picture_at(const Json& timeline,
                                                               std::uint64_t frame,
                                                               std::uint64_t fps,
                                                               const std::filesystem::path& folder);

} // namespace vantory
