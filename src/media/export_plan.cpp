#include "media/export_plan.h"

#include "store/project.h"
#include "store/timeline.h"
#include "support/args.h"

#include <algorithm>
#include <cmath>

namespace vantory {

namespace {

// A source that feeds joined pieces may be read on past this many seconds of unused picture
// (a silence cut's pauses) instead of being opened again further on: decoding that much costs
// about what a seek to the next key frame does.
constexpr double kMaxRunGap = 10;
// Each stretch left out is one more term of the expression that drops its pictures, a few
// operations a picture; every input opened again holds a decoder and its frames all through the
// run, about a tenth of what the encoder holds. Past this many, the source is opened again.
constexpr std::size_t kMaxRunGaps = 1000;
// How long before its source's picture ends a span opens a clip that it starts after that end:
// the source's last picture lies within its last frame's length of the end.
constexpr double kHeldPictureLead = 1.0;

double number_or_zero(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

bool full_frame_clip(const Json& timeline, const Json& clip, const Json& asset) {
  if (!is_text(json_member(asset, "kind"), "video"))
    return false; // pictures and frame sequences may be transparent
  const double canvas_width = required_number_arg(timeline, "width");
  const double canvas_height = required_number_arg(timeline, "height");
  const double scale = required_number_arg(clip, "scale");
  if (picture_side(canvas_width, scale) != static_cast<std::uint64_t>(canvas_width) ||
      picture_side(canvas_height, scale) != static_cast<std::uint64_t>(canvas_height))
    return false;
  if (required_number_arg(clip, "x") != 0 || required_number_arg(clip, "y") != 0)
    return false;
  if (number_or_zero(clip, "fadeIn") > 0 || number_or_zero(clip, "fadeOut") > 0)
    return false;
  // The canvas's shape: scaled to fit, the picture fills it with no border.
  const double width = number_or_zero(asset, "width");
  const double height = number_or_zero(asset, "height");
  return width > 0 && height > 0 && width * canvas_height == height * canvas_width;
}

// How far into a laid-over clip its input is opened: where the window starts, unless the source's
// picture has ended before that; then a second before the picture's end, or the clip's start, so
// that the last picture is decoded and held, as the one graph holds it from where it ran out.
double laid_over_input_skip(const PlacedClip& placed, const GraphWindow& window) {
  if (!window.picture_ends || !(placed.input_skip > 0) ||
      !is_text(json_member(*placed.asset, "kind"), "video"))
    return placed.input_skip;
  const auto end = window.picture_ends->find(required_str_arg(*placed.asset, "path"));
  if (end == window.picture_ends->end())
    return placed.input_skip;
  const double held_from = std::max(placed.in, end->second - kHeldPictureLead);
  return std::min(placed.input_skip, held_from - placed.in);
}

} // namespace

bool clip_in_stretch(double at, double end, double from, double to) {
  return std::llround((std::min(end, to) - std::max(at, from)) * 48000) >= 1;
}

// The clips that take part in the window, in drawing order, with the frames each covers.
std::vector<PlacedClip> placed_clips(const Json& project, const GraphWindow& window,
                                     std::uint64_t frames) {
  const Json& timeline = json_member(project, "timeline");
  const double fps = required_number_arg(timeline, "fps");
  const ExportSpan* span = window.span;
  const double start = span ? span->start : 0.0;
  const double end = span ? span->end : timeline_duration(timeline);
  std::vector<PlacedClip> clips;
  for (const Json* clip_pointer : active_clips_in_drawing_order(timeline)) {
    const Json& clip = *clip_pointer;
    PlacedClip placed;
    placed.clip = clip_pointer;
    placed.asset = &find_asset(project, required_str_arg(clip, "assetId"));
    const double out = required_number_arg(clip, "out");
    placed.in = required_number_arg(clip, "in");
    placed.length = out - placed.in;
    placed.at = required_number_arg(clip, "at");
    if (span && !clip_in_stretch(placed.at, placed.at + placed.length, start, end))
      continue;
    placed.motion_graphic =
        is_text(json_member(json_member(*placed.asset, "graphic"), "engine"), "remotion");
    placed.skip = std::max(0.0, start - placed.at);
    placed.input_skip = placed.motion_graphic ? 0.0 : placed.skip;
    placed.picture = !is_text(json_member(*placed.asset, "kind"), "audio");
    placed.full_frame = !window.canvas && placed.picture && !placed.motion_graphic &&
                        full_frame_clip(timeline, clip, *placed.asset);
    if (!placed.full_frame)
      placed.input_skip = laid_over_input_skip(placed, window);
    const FrameRange covered =
        covered_frames(placed.at - start, placed.at + placed.length - start, fps);
    placed.first_frame = std::min(covered.first, frames);
    placed.end_frame = std::min(covered.end, frames);
    clips.push_back(std::move(placed));
  }
  return clips;
}

// Which full-frame clip each of the window's `frames` pictures shows: the one drawn last, as it
// is on top; `kNoClip` where none does.
std::vector<std::size_t> full_frame_shown(const std::vector<PlacedClip>& clips,
                                          std::uint64_t frames) {
  std::vector<std::size_t> shown(frames, kNoClip);
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const PlacedClip& placed = clips[c];
    if (placed.full_frame)
      std::fill(shown.begin() + static_cast<std::ptrdiff_t>(placed.first_frame),
                shown.begin() + static_cast<std::ptrdiff_t>(placed.end_frame), c);
  }
  return shown;
}

// The stretches of `shown` that show one full-frame clip, or black, in time order; one black
// piece for a window without pictures.
std::vector<BasePiece> base_pieces(const std::vector<std::size_t>& shown) {
  std::vector<BasePiece> base;
  for (std::uint64_t frame = 0; frame < shown.size();) {
    std::uint64_t stop = frame;
    while (stop < shown.size() && shown[stop] == shown[frame])
      ++stop;
    BasePiece piece;
    if (shown[frame] != kNoClip)
      piece.clip = shown[frame];
    piece.first_frame = frame;
    piece.end_frame = stop;
    base.push_back(piece);
    frame = stop;
  }
  if (base.empty())
    base.push_back({});
  return base;
}

// Notes in each clip the stretches of its frames that a full-frame clip drawn above it hides.
void mark_hidden(std::vector<PlacedClip>& clips, const std::vector<std::size_t>& shown) {
  for (std::size_t c = 0; c < clips.size(); ++c) {
    PlacedClip& placed = clips[c];
    for (std::uint64_t frame = placed.first_frame; frame < placed.end_frame;) {
      if (shown[frame] == kNoClip || shown[frame] <= c) {
        ++frame;
        continue;
      }
      std::uint64_t stop = frame;
      while (stop < placed.end_frame && shown[stop] != kNoClip && shown[stop] > c)
        ++stop;
      placed.hidden.emplace_back(frame, stop);
      frame = stop;
    }
  }
}

// The runs that read the joined pieces from their sources: pieces that read on in the same
// source share its input.
std::vector<SourceRun> source_runs(const GraphLayout& layout, double start, double fps) {
  std::vector<SourceRun> runs;
  const double step = 1.0 / fps;
  for (std::size_t p = 0; p < layout.base.size(); ++p) {
    if (!layout.base[p].clip)
      continue;
    const std::size_t c = *layout.base[p].clip;
    const PlacedClip& placed = layout.clips[c];
    const std::string& path = required_str_arg(*placed.asset, "path");
    const double clip_from = placed.in + placed.input_skip;
    const double clip_to = placed.in + placed.length;
    // The source times the piece shows, from its first picture to its end.
    auto source_time = [&](std::uint64_t frame) {
      return std::clamp(placed.in + static_cast<double>(frame) * step + start - placed.at,
                        clip_from, clip_to);
    };
    const double piece_from = source_time(layout.base[p].first_frame);
    const double piece_to = source_time(layout.base[p].end_frame);
    SourceRun* run = nullptr;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      const bool member = std::find(it->clips.begin(), it->clips.end(), c) != it->clips.end();
      // A new clip's sound must follow the sound already read as well.
      if (it->path == path && it->reached <= piece_from + 1e-3 &&
          piece_from - it->reached <= kMaxRunGap && (member || it->to <= clip_from + 1e-3) &&
          (piece_from <= it->reached + 1e-3 || it->gaps < kMaxRunGaps)) {
        run = &*it;
        break;
      }
    }
    if (!run) {
      runs.push_back({path, {}, {}, clip_from, clip_to, piece_to});
      run = &runs.back();
    }
    if (!run->pieces.empty() && piece_from > run->reached + 1e-3)
      ++run->gaps;
    run->pieces.push_back(p);
    if (std::find(run->clips.begin(), run->clips.end(), c) == run->clips.end())
      run->clips.push_back(c);
    run->from = std::min(run->from, clip_from);
    run->to = std::max(run->to, clip_to);
    run->reached = std::max(run->reached, piece_to);
  }
  return runs;
}

GraphLayout plan_graph(const Json& project, const GraphWindow& window) {
  const Json& timeline = json_member(project, "timeline");
  const double fps = required_number_arg(timeline, "fps");
  const ExportSpan* span = window.span;
  GraphLayout layout;
  layout.frames = span ? span->frames : frame_at_or_after(timeline_duration(timeline), fps);
  layout.clips = placed_clips(project, window, layout.frames);
  const std::vector<std::size_t> shown = full_frame_shown(layout.clips, layout.frames);
  layout.base = base_pieces(shown);
  mark_hidden(layout.clips, shown);
  layout.runs = source_runs(layout, span ? span->start : 0.0, fps);
  std::vector<bool> joined(layout.clips.size(), false);
  for (const SourceRun& run : layout.runs)
    for (std::size_t c : run.clips)
      joined[c] = true;
  for (std::size_t c = 0; c < layout.clips.size(); ++c)
    if (!joined[c])
      layout.own_inputs.push_back(c);
  return layout;
}

} // namespace vantory
