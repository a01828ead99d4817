// The plan of an export graph: which clips take part in a window of the timeline (the whole of
// it or a span), the frames each covers, the joined picture's pieces (the stretches of frames
// that show one full-frame clip, or black) and the source runs that read those pieces, several
// from one input where they follow each other in a source. `build_export_graph` and
// `build_span_graph` write their filter graphs from it; `plan_export_spans` counts its inputs.
//
// Pure: reads the project it is given and nothing else.
#pragma once

#include "media/export_graph.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantory {

// What a graph renders: the whole timeline into the export's MP4 file, or one span of it into a
// part file whose picture and sound are cut to whole frames and samples.
struct GraphWindow {
  const ExportSpan* span = nullptr;
  // Decoder threads per clip input; empty leaves ffmpeg's choice.
  std::string clip_threads;
  // Every clip laid over a black RGBA canvas, the way the picture was first composed: kept as the
  // reference the joined picture is measured against.
  bool canvas = false;
  // Where the pictures of a span's video sources end, when known.
  const PictureEnds* picture_ends = nullptr;
};

// A clip that takes part in the graph, with what drawing it needs.
struct PlacedClip {
  const Json* clip = nullptr;
  const Json* asset = nullptr;
  double at = 0;
  double in = 0;
  double length = 0;
  // How much of the clip lies before the window. Sources that seek are opened there; a frame
  // sequence is read from the clip's own first frame so that its frame numbers stay those of
  // the whole export, and its earlier frames fall before the window's first picture; a source
  // whose picture ends before the window is opened a second before that end, so that its last
  // picture is there to hold.
  double skip = 0;
  double input_skip = 0;
  bool motion_graphic = false;
  bool picture = false;
  // Opaque, unmoved, unfaded and exactly the canvas's size: it hides everything below it, so its
  // frames go into the picture as they are, without a canvas.
  bool full_frame = false;
  // The window's frames it covers, [first_frame, end_frame).
  std::uint64_t first_frame = 0;
  std::uint64_t end_frame = 0;
  // Stretches of those frames where a full-frame clip drawn above it hides it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hidden;
};

// A stretch of the window's frames that shows one full-frame clip, or black when `clip` is none.
struct BasePiece {
  std::optional<std::size_t> clip;
  std::uint64_t first_frame = 0;
  std::uint64_t end_frame = 0;
};

// One input that feeds several pieces from one source read front to back: pieces that follow
// each other in the source as they do on the timeline share it.
struct SourceRun {
  std::string path;
  std::vector<std::size_t> pieces;
  std::vector<std::size_t> clips; // each once, in the order of their first piece
  double from = 0;                // the source time the input is opened at
  double to = 0;                  // where it stops being read
  double reached = 0;             // the source time the last piece ends at
  std::size_t gaps = 0;           // stretches of the source left out between its pieces
};

struct GraphLayout {
  std::vector<PlacedClip> clips; // drawing order
  std::uint64_t frames = 0;      // pictures in the window
  std::vector<BasePiece> base;   // in time order, covering every picture
  std::vector<SourceRun> runs;
  // Clips with an input of their own, in drawing order: all but the joined ones.
  std::vector<std::size_t> own_inputs;
};

// Where a frame shows no full-frame clip.
inline constexpr std::size_t kNoClip = SIZE_MAX;

// Whether the clip from `at` to `end` seconds takes part in the stretch from `from` to `to`: where
// it overlaps the stretch by at least one sound sample. Tools write clip times as running sums of
// floating-point lengths, so a clip's edge may lie a rounding error past a span's cut; such a
// clip stays out of the span it barely touches, since the rest of it there would be written as
// a length that rounds to nothing, which ffmpeg reads as "no limit". A real sliver stays in: the
// single graph plays its sound and may show its picture on the span's first frame.
bool clip_in_stretch(double at, double end, double from, double to);

// The clips that take part in the window, in drawing order, with the frames of the window's
// `frames` that each covers (`covered_frames`). The argument readers' messages.
std::vector<PlacedClip> placed_clips(const Json& project, const GraphWindow& window,
                                     std::uint64_t frames);

// Which full-frame clip each of the window's `frames` pictures shows: the one drawn last, as it
// is on top; `kNoClip` where none does.
std::vector<std::size_t> full_frame_shown(const std::vector<PlacedClip>& clips,
                                          std::uint64_t frames);

// The stretches of `shown` that show one full-frame clip, or black, in time order; one black
// piece for a window without pictures.
std::vector<BasePiece> base_pieces(const std::vector<std::size_t>& shown);

// Notes in each clip the stretches of its frames that a full-frame clip drawn above it hides.
void mark_hidden(std::vector<PlacedClip>& clips, const std::vector<std::size_t>& shown);

// The runs that read the layout's joined pieces from their sources: a piece joins the latest run
// of its source that has not read past it, where the gap is short, and its clip's sound follows
// the sound already read.
std::vector<SourceRun> source_runs(const GraphLayout& layout, double start, double fps);

// The whole plan of the window.
GraphLayout plan_graph(const Json& project, const GraphWindow& window);

} // namespace vantory
