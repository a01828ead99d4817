// The command line of an export: turns a project's multi-track timeline into the complete
// argument list (everything after the program name) of the one ffmpeg run that writes the H.264
// MP4 file. The list holds the global options, the inputs (one per source run of joined clips,
// with a second one for its sound when the run is parted into several pieces, and one per other
// clip), the filter graph that composes the picture ("[base]": the joined clips,
// black between them, with the other clips laid over it) and mixes the clips' sound over silence
// ("[silent]", "[audio]"), an optional caption overlay, and the output options. The export job runs
// the list through the media process runner; the cover frame capture reuses it with its own encoder
// and output and relies on "-filter_complex" and the first "-map" being where they are.
//
// A timeline of many clips is rendered in spans instead: `plan_export_spans` cuts it where few
// clips overlap, `build_span_graph` renders one span from its own clips into a part file, and
// `build_span_join` joins the parts into the MP4 file without encoding the picture again.
//
// Numbers are written in three fixed forms: seconds and factors as the shortest decimal text
// that reads back as the same double (5 → "5", 0.1 + 0.2 → "0.30000000000000004"); input
// indices and pixel sizes as plain unsigned integers; the canvas size and frame rates as the
// JSON text the document holds (30 → "30", 30.0 → "30.0", 29.97 → "29.97").
//
// Pure: starts nothing, writes nothing, touches no file. Safe from any thread as long as no other
// thread writes the project it is given.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// How the picture is composed. `Joined`: clips that fill the canvas unmoved, unfaded and opaque
// are joined one after the other in their own pixel format, black where none shows, and only the
// other clips (placed, scaled, faded, pictures, motion graphics) and the captions are laid over
// that, blending in YUV with alpha. `Canvas`: every clip is converted to RGBA and laid over a
// black canvas, as exports were first built; slower, and kept only as the reference the joined
// picture is measured against.
enum class ExportPicture { Joined, Canvas };

// The image-sequence pattern of a graphic's rendered frames in `frames_folder`, a '%' of the
// folder's name doubled, since ffmpeg reads '%' anywhere in the pattern as a placeholder.
std::filesystem::path frame_pattern(const std::string& frames_folder);

// A side of a clip's picture box: the canvas side times the clip's scale, rounded half away from
// zero, at least 2 and even, as yuv420p output needs.
std::uint64_t picture_side(double canvas_side, double scale);

// How far an edge of a picture in time (a clip's start or end, the timeline's end) may lie from a
// frame time and still count as on it: tools write clip times as running sums of floating-point
// lengths, which miss a frame time by a rounding error either way. A microsecond, the finest time
// ffmpeg reads from a command line.
inline constexpr double kFrameTimeTolerance = 1e-6;

// The first frame, counting from 0 at time 0, whose time k/fps lies at or after `seconds` (within
// `kFrameTimeTolerance`).
std::uint64_t frame_at_or_after(double seconds, double fps);

// Frames [first, end) at a frame rate.
struct FrameRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool operator==(const FrameRange&) const = default;
};

// The frames a picture shown from `at` to `end` seconds covers: frame k exactly when
// at ≤ k/fps < end, each edge taken as on a frame time within `kFrameTimeTolerance` of it. Every
// picture path (the joined picture, the canvas, spans and the cover frame) decides with this
// which frames show a clip.
FrameRange covered_frames(double at, double end, double fps);

// An overlay "enable" expression true on exactly `frames` at `fps` ("gte(t,…)*lt(t,…)"), tested
// halfway between frame times so that the rounding of a frame's time cannot move an edge.
std::string frames_switch(const FrameRange& frames, double fps);

// The ffmpeg arguments that render the project's "timeline" (already cut to the export range)
// with its "assets" into `output`, encoding the picture with `encoder` ("libx264",
// "h264_videotoolbox", "h264_mf", or the cover capture's "png"), with the caption overlay frames
// of `caption_list` (an ffconcat list) laid on top when one is given. Throws `vantory::Error` with
// the first problem met: the timeline validator's message, "时间轴为空", or an argument reader's
// message such as "缺少字段 path" or "无效数值 fps".
std::vector<std::string>
build_export_graph(const Json& project, std::string_view encoder,
                   const std::filesystem::path& output,
                   const std::optional<std::filesystem::path>& caption_list,
                   ExportPicture picture = ExportPicture::Joined);

// A stretch of the timeline that a long export renders on its own: from `start` to `end`
// seconds, which is `frames` pictures from picture `first_frame` on and `samples` sound samples
// at 48 kHz. Starts fall on frames, on one whose time is a whole millisecond where the frame rate
// has one nearby.
struct ExportSpan {
  double start = 0;
  double end = 0;
  std::uint64_t first_frame = 0;
  std::uint64_t frames = 0;
  std::uint64_t samples = 0;
};

// Cuts the timeline (as `build_export_graph` takes it) into spans that each overlap at most
// `max_inputs` drawn clips, cutting near clip edges; one span of the whole timeline when it has
// no more clips than that, or when the one graph of `picture` opens no more inputs than that
// (joined clips that read on in one source share its input). A moment where more clips overlap than
// allowed gets a span of its own that holds them all. A clip overlaps a span where it shares at
// least one sound sample with it, so that a clip whose edge lies a rounding error past a cut
// belongs to one span alone. The argument readers' messages.
std::vector<ExportSpan> plan_export_spans(const Json& project, std::size_t max_inputs,
                                          ExportPicture picture = ExportPicture::Joined);

// Where the picture of each video source that a span opens part-way through ends, in seconds
// from the source's start, keyed by the asset's "path" (`span_picture_ends`, media/export.h).
using PictureEnds = std::map<std::string, double>;

// The ffmpeg arguments that render `span` of the timeline into the QuickTime file `output`:
// the same picture and sound as `build_export_graph` gives for that stretch, made from only the
// clips that overlap it (as `plan_export_spans` counts them), each decoded on one thread, with
// `caption_list` already cut to the span (`cut_caption_list`); the picture encoded with `encoder`,
// the sound kept as float samples so that the parts join without gaps. A laid-over clip that the
// span opens after its source's picture has ended (`picture_ends`) is opened a little before
// that end, so that it holds its last picture as it does in the one graph. The same failures as
// `build_export_graph`.
std::vector<std::string> build_span_graph(const Json& project, std::string_view encoder,
                                          const ExportSpan& span,
                                          const std::filesystem::path& output,
                                          const std::optional<std::filesystem::path>& caption_list,
                                          ExportPicture picture = ExportPicture::Joined,
                                          const PictureEnds& picture_ends = {});

// The ffconcat list that joins span files `files` (names relative to the list's folder) in the
// order of `spans`, each lasting its span.
std::string span_list_text(const std::vector<ExportSpan>& spans,
                           const std::vector<std::string>& files);

// The ffmpeg arguments that join the parts listed in `span_list` into the MP4 file `output` of
// `duration` seconds: the picture copied as it is, the sound encoded as AAC in one go.
std::vector<std::string> build_span_join(const std::filesystem::path& span_list, double duration,
                                         const std::filesystem::path& output);

// The part of a caption overlay list (an ffconcat list of "file", "option" and "duration"
// lines) that lies between `start` and `end` seconds, shifted to begin at `start`: the entry
// shown at `start` comes first, shortened by the time before it, the last one ends at `end`,
// and a closing entry repeats it there.
std::string cut_caption_list(std::string_view list, double start, double end);

} // namespace vantory
