#include "media/export_graph.h"

#include "media/ffmpeg.h"
#include "store/project.h"
#include "store/timeline.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vantory {

namespace {

// Seconds and factors: shortest round-trip decimal, no exponent.
std::string decimal(double value) {
  return format_decimal(value);
}

// Input indices, counts and pixel sizes.
std::string whole(std::uint64_t value) {
  return std::to_string(value);
}

// The canvas size and frame rates go out as the document holds them, so 30.0 stays "30.0".
std::string json_text(const Json& value) {
  return to_compact_json(value);
}

double number_or_zero(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

// The image-sequence pattern of a graphic's rendered frames. ffmpeg reads '%' anywhere in the
// pattern as a placeholder, so a '%' in the folder's own name is doubled to stay literal.
std::filesystem::path frame_pattern(const std::string& frames_folder) {
  std::string folder;
  folder.reserve(frames_folder.size());
  for (char c : frames_folder) {
    folder += c;
    if (c == '%')
      folder += '%';
  }
  return std::filesystem::path(folder) / "frame-%06d.png";
}

// A side of a clip's picture box: the canvas side times the clip's scale, rounded half away from
// zero, at least 2 and even (the lowest bit dropped), as yuv420p output needs.
std::uint64_t picture_side(double canvas_side, double scale) {
  double side = std::round(canvas_side * scale);
  if (!(side >= 2))
    side = 2;
  // Far beyond any canvas the validator lets through; keeps the conversion defined.
  side = std::min(side, 9007199254740992.0);
  return static_cast<std::uint64_t>(side) & ~std::uint64_t{1};
}

// Whether the clip from `at` to `end` seconds takes part in the stretch from `from` to `to`: where
// it overlaps the stretch by at least one sound sample. Tools write clip times as running sums of
// floating-point lengths, so a clip's edge may lie a rounding error past a span's cut; such a
// clip stays out of the span it barely touches, since the rest of it there would be written as
// a length that rounds to nothing, which ffmpeg reads as "no limit". A real sliver stays in: the
// single graph plays its sound and may show its picture on the span's first frame.
bool clip_in_stretch(double at, double end, double from, double to) {
  return std::llround((std::min(end, to) - std::max(at, from)) * 48000) >= 1;
}

// What a graph renders: the whole timeline into the export's MP4 file, or one span of it into a
// part file whose picture and sound are cut to whole frames and samples.
struct GraphWindow {
  const ExportSpan* span = nullptr;
  // Decoder threads per clip input; empty leaves ffmpeg's choice.
  std::string clip_threads;
};

std::vector<std::string> build_graph(const Json& project, std::string_view encoder,
                                     const std::filesystem::path& output,
                                     const std::optional<std::filesystem::path>& caption_list,
                                     const GraphWindow& window) {
  const Json& timeline = json_member(project, "timeline");
  validate_timeline(timeline, json_member(project, "assets"));

  const double duration = timeline_duration(timeline);
  if (!(duration > 0))
    throw Error("时间轴为空");
  const Json& tracks = required_array_arg(timeline, "tracks");
  required_array_arg(timeline, "clips");
  const std::vector<const Json*> clips = active_clips_in_drawing_order(timeline);

  const ExportSpan* span = window.span;
  const double start = span ? span->start : 0.0;
  const double end = span ? span->end : duration;
  const std::string fps_text = json_text(json_member(timeline, "fps"));
  std::vector<std::string> args{"-v", "error", "-filter_complex_threads", "1"};
  std::vector<std::string> filters;
  // A span's canvas runs one frame past its end so that the frame count, not the rounding of
  // the source's length, decides where its picture stops.
  const std::string canvas_length =
      span ? decimal(static_cast<double>(span->frames + 1) / required_number_arg(timeline, "fps"))
           : decimal(duration);
  filters.push_back("color=c=black:s=" + json_text(json_member(timeline, "width")) + "x" +
                    json_text(json_member(timeline, "height")) + ":r=" + fps_text +
                    ":d=" + canvas_length + ",format=rgba[base]");
  const std::string sound_cut =
      span ? "end_sample=" + whole(span->samples) : "duration=" + decimal(duration);
  filters.push_back("anullsrc=r=48000:cl=stereo,atrim=" + sound_cut + "[silent]");

  std::string video_label = "base";
  std::string audio_labels = "[silent]";
  std::uint64_t audio_count = 1;
  std::uint64_t index = 0;

  for (const Json* clip_pointer : clips) {
    const Json& clip = *clip_pointer;

    const Json& asset = find_asset(project, required_str_arg(clip, "assetId"));
    const double out = required_number_arg(clip, "out");
    const double in = required_number_arg(clip, "in");
    const double length = out - in;
    const double at = required_number_arg(clip, "at");
    if (span && !clip_in_stretch(at, at + length, start, end))
      continue;
    const std::string i = whole(index);

    const Json& kind = json_member(asset, "kind");
    const Json& graphic = json_member(asset, "graphic");
    const bool motion_graphic = is_text(json_member(graphic, "engine"), "remotion");
    // How much of the clip lies before the span. Sources that seek are opened there; a frame
    // sequence is read from the clip's own first frame so that its frame numbers stay those of
    // the whole export, and its earlier frames fall before the span's first picture.
    const double skip = std::max(0.0, start - at);
    const double input_skip = motion_graphic ? 0.0 : skip;

    if (motion_graphic) {
      const double graphic_fps = required_number_arg(graphic, "fps");
      args.insert(args.end(), {"-framerate", json_text(json_member(graphic, "fps")),
                               "-start_number", decimal(std::floor(in * graphic_fps))});
    } else if (is_text(kind, "image")) {
      args.insert(args.end(), {"-loop", "1", "-framerate", fps_text});
    } else {
      args.insert(args.end(), {"-ss", decimal(in + input_skip)});
    }
    const std::string input =
        motion_graphic ? ffmpeg_path_arg(frame_pattern(required_str_arg(graphic, "framesPath")))
                       : ffmpeg_path_arg(required_str_arg(asset, "path"));
    if (!window.clip_threads.empty())
      args.insert(args.end(), {"-threads", window.clip_threads});
    const double input_length = length - input_skip;
    args.insert(args.end(), {"-t", decimal(input_length), "-i", input});

    const double fade_in = number_or_zero(clip, "fadeIn");
    const double fade_out = number_or_zero(clip, "fadeOut");

    if (!is_text(kind, "audio")) {
      const double canvas_width = required_number_arg(timeline, "width");
      const double scale = required_number_arg(clip, "scale");
      const double canvas_height = required_number_arg(timeline, "height");
      const std::uint64_t width = picture_side(canvas_width, scale);
      const std::uint64_t height = picture_side(canvas_height, scale);

      std::string fades;
      if (fade_in > 0)
        fades += ",fade=t=in:st=0:d=" + decimal(fade_in) + ":alpha=1";
      if (fade_out > 0)
        fades +=
            ",fade=t=out:st=" + decimal(length - fade_out) + ":d=" + decimal(fade_out) + ":alpha=1";
      // The fades count from the clip's own start, so a clip opened part-way in gets its
      // skipped time back before them.
      const std::string rebase = input_skip > 0
                                     ? "setpts=PTS-STARTPTS+" + decimal(input_skip) + "/TB"
                                     : "setpts=PTS-STARTPTS";
      filters.push_back("[" + i + ":v]trim=duration=" + decimal(input_length) + "," + rebase +
                        ",scale=" + whole(width) + ":" + whole(height) +
                        ":force_original_aspect_ratio=decrease,setsar=1,format=rgba" + fades +
                        ",setpts=PTS+" + decimal(span ? at - start : at) + "/TB[v" + i + "]");

      const double x = required_number_arg(clip, "x");
      const double y = required_number_arg(clip, "y");
      filters.push_back("[" + video_label + "][v" + i + "]overlay=x='(W-w)/2+W*" + decimal(x) +
                        "':y='(H-h)/2+H*" + decimal(y) + "':enable='gte(t," +
                        decimal(span ? at - start : at) + ")*lt(t," +
                        decimal(span ? at + length - start : at + length) +
                        ")':eof_action=pass:repeatlast=0[o" + i + "]");
      video_label = "o" + i;
    }

    const Json* track = find_clip_track(tracks, clip);
    const bool muted = track != nullptr && is_true(json_member(*track, "muted"));
    if (is_true(json_member(asset, "hasAudio")) && !muted) {
      const double gain = required_number_arg(clip, "gain");
      if (gain > 0) {
        // Sound a frame sequence cannot seek to is cut off in the graph instead.
        const double sound_skip = skip - input_skip;
        const std::string sound_trim =
            sound_skip > 0 ? "start=" + decimal(sound_skip) + ":duration=" + decimal(length - skip)
                           : "duration=" + decimal(input_length);
        const double delay = span ? at + skip - start : at;
        filters.push_back("[" + i + ":a]atrim=" + sound_trim +
                          ",asetpts=PTS-STARTPTS,aresample=48000,volume=" + decimal(gain) +
                          ",adelay=" + decimal(std::round(delay * 1000)) + ":all=1[a" + i + "]");
        audio_labels += "[a" + i + "]";
        ++audio_count;
      }
    }
    ++index;
  }

  if (caption_list) {
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", ffmpeg_path_arg(*caption_list)});
    // The caption input comes after every clip input, so its index is the number of clips.
    filters.push_back("[" + video_label + "][" + whole(index) +
                      ":v]overlay=eof_action=pass:repeatlast=0[captioned]");
    video_label = "captioned";
  }
  if (span) {
    filters.push_back("[" + video_label + "]trim=end_frame=" + whole(span->frames) + "[picture]");
    video_label = "picture";
  }

  filters.push_back(audio_labels + "amix=inputs=" + whole(audio_count) +
                    ":duration=longest:normalize=0,atrim=" + sound_cut + "[audio]");

  if (encoder == "h264_videotoolbox")
    args.insert(args.end(), {"-allow_sw", "1"});

  std::string graph;
  for (const std::string& chain : filters) {
    if (!graph.empty())
      graph += ';';
    graph += chain;
  }
  args.insert(args.end(),
              {"-filter_complex", graph, "-map", "[" + video_label + "]", "-map", "[audio]", "-c:v",
               std::string(encoder), "-b:v", "6M", "-pix_fmt", "yuv420p", "-r", fps_text});
  if (span) {
    // The parts keep their sound as float samples, so that the one AAC encode of the joined
    // file sees the mix unchanged and without a codec's padding at every joint.
    args.insert(args.end(), {"-c:a", "pcm_f32le", "-ar", "48000", "-f", "mov"});
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-ar", "48000", "-t", decimal(duration), "-movflags",
                             "+faststart"});
  }
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", "-y", output.native()});
  return args;
}

// Where a span may start near `seconds`: the first frame at or after it whose time is a whole
// number of milliseconds, as caption lists and sound delays count time, so that both shift by
// the span's start exactly; at a rate whose frames never fall on one nearby, the first frame.
// The frame and its time; none before the timeline or beyond any frame number.
std::optional<std::pair<std::uint64_t, double>> span_start_near(double seconds, double fps) {
  const double first = std::ceil(seconds * fps - 1e-6);
  if (!(first >= 0) || !(first < 9007199254740992.0))
    return std::nullopt;
  const double limit = first + 2 * std::ceil(fps) + 2;
  for (double frame = first; frame <= limit; ++frame) {
    const double milliseconds = frame * 1000 / fps;
    if (std::abs(milliseconds - std::round(milliseconds)) < 1e-6)
      return std::pair{static_cast<std::uint64_t>(frame), std::round(milliseconds) / 1000};
  }
  return std::pair{static_cast<std::uint64_t>(first), first / fps};
}

// `text` without spaces, tabs and carriage returns at either end.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// A file name in a concat list: in single quotes, each quote written as '\''.
std::string concat_quoted(const std::string& name) {
  std::string quoted = "'";
  for (char c : name) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::uint64_t sample_at(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds * 48000));
}

// A text's whole number of microseconds, as the concat demuxer reads a "duration" line.
std::int64_t microseconds_of(std::string_view text) {
  std::optional<double> seconds = parse_decimal(trim_blanks(text), DecimalOverflow::Saturate);
  if (!seconds || !std::isfinite(*seconds))
    return 0;
  return static_cast<std::int64_t>(std::llround(*seconds * 1'000'000));
}

} // namespace

std::vector<std::string>
build_export_graph(const Json& project, std::string_view encoder,
                   const std::filesystem::path& output,
                   const std::optional<std::filesystem::path>& caption_list) {
  return build_graph(project, encoder, output, caption_list, GraphWindow{});
}

std::vector<ExportSpan> plan_export_spans(const Json& project, std::size_t max_inputs) {
  const Json& timeline = json_member(project, "timeline");
  const double duration = timeline_duration(timeline);
  const double fps = required_number_arg(timeline, "fps");
  struct Interval {
    double start;
    double end;
  };
  std::vector<Interval> intervals;
  std::vector<double> boundaries;
  for (const Json* clip : active_clips_in_drawing_order(timeline)) {
    const double at = required_number_arg(*clip, "at");
    const double end = at + required_number_arg(*clip, "out") - required_number_arg(*clip, "in");
    intervals.push_back({at, end});
    boundaries.push_back(at);
    boundaries.push_back(end);
  }
  const auto last_frame =
      static_cast<std::uint64_t>(std::max(0.0, std::ceil(duration * fps - 1e-6)));
  auto whole_span = [&] {
    return std::vector<ExportSpan>{{0.0, duration, 0, last_frame, sample_at(duration)}};
  };
  if (intervals.size() <= max_inputs || !(fps > 0))
    return whole_span();

  // Cut candidates: the clip edges, moved to frames where a span may start.
  std::vector<std::pair<std::uint64_t, double>> cuts;
  for (double boundary : boundaries) {
    std::optional<std::pair<std::uint64_t, double>> cut = span_start_near(boundary, fps);
    if (cut && cut->first > 0 && cut->first < last_frame)
      cuts.push_back(*cut);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  auto inputs_between = [&](double from, double to) {
    std::size_t count = 0;
    for (const Interval& interval : intervals)
      if (clip_in_stretch(interval.start, interval.end, from, to))
        ++count;
    return count;
  };

  std::vector<ExportSpan> spans;
  std::uint64_t span_frame = 0;
  double span_start = 0;
  std::optional<std::pair<std::uint64_t, double>> fitting;
  auto close_span = [&](const std::pair<std::uint64_t, double>& cut) {
    spans.push_back({span_start, cut.second, span_frame, cut.first - span_frame,
                     sample_at(cut.second) - sample_at(span_start)});
    span_frame = cut.first;
    span_start = cut.second;
  };
  for (std::size_t c = 0; c < cuts.size();) {
    if (inputs_between(span_start, cuts[c].second) <= max_inputs) {
      fitting = cuts[c];
      ++c;
      continue;
    }
    // Even the shortest span from here holds more inputs than asked: take it as it is.
    close_span(fitting ? *fitting : cuts[c]);
    if (!fitting)
      ++c;
    fitting.reset();
  }
  if (inputs_between(span_start, duration) > max_inputs && fitting)
    close_span(*fitting);
  if (spans.empty())
    return whole_span();
  spans.push_back({span_start, duration, span_frame, last_frame - span_frame,
                   sample_at(duration) - sample_at(span_start)});
  return spans;
}

std::vector<std::string>
build_span_graph(const Json& project, std::string_view encoder, const ExportSpan& span,
                 const std::filesystem::path& output,
                 const std::optional<std::filesystem::path>& caption_list) {
  GraphWindow window;
  window.span = &span;
  window.clip_threads = "1";
  return build_graph(project, encoder, output, caption_list, window);
}

std::vector<std::string> build_span_join(const std::filesystem::path& span_list, double duration,
                                         const std::filesystem::path& output) {
  return {"-v",        "error",      "-f",           "concat",
          "-safe",     "0",          "-i",           ffmpeg_path_arg(span_list),
          "-map",      "0:v",        "-map",         "0:a",
          "-c:v",      "copy",       "-c:a",         "aac",
          "-ar",       "48000",      "-t",           decimal(duration),
          "-movflags", "+faststart", "-progress",    "pipe:1",
          "-nostats",  "-y",         output.native()};
}

std::string span_list_text(const std::vector<ExportSpan>& spans,
                           const std::vector<std::string>& files) {
  std::string list = "ffconcat version 1.0\n";
  for (std::size_t k = 0; k < spans.size() && k < files.size(); ++k) {
    list += "file " + concat_quoted(files[k]) + "\n";
    list += "duration " + decimal(spans[k].end - spans[k].start) + "\n";
  }
  return list;
}

std::string cut_caption_list(std::string_view list, double start, double end) {
  struct Entry {
    std::string lines; // every line of the entry but its duration
    std::int64_t begin = 0;
    std::optional<std::int64_t> length;
  };
  std::vector<Entry> entries;
  std::int64_t clock = 0;
  std::size_t position = 0;
  while (position < list.size()) {
    std::size_t stop = list.find('\n', position);
    if (stop == std::string_view::npos)
      stop = list.size();
    std::string_view line = list.substr(position, stop - position);
    position = stop + 1;
    std::string_view trimmed = trim_blanks(line);
    if (trimmed.starts_with("file ")) {
      if (!entries.empty() && entries.back().length)
        clock += *entries.back().length;
      entries.push_back({std::string(line) + "\n", clock, std::nullopt});
    } else if (trimmed.starts_with("duration ") && !entries.empty()) {
      entries.back().length = microseconds_of(trimmed.substr(9));
    } else if (!entries.empty() && !trimmed.empty()) {
      entries.back().lines += std::string(line) + "\n";
    }
  }

  const std::int64_t from = std::llround(start * 1'000'000);
  const std::int64_t to = std::llround(end * 1'000'000);
  std::string cut = "ffconcat version 1.0\n";
  const Entry* last = nullptr;
  for (const Entry& entry : entries) {
    const bool open_ended = !entry.length;
    const std::int64_t entry_end = open_ended ? INT64_MAX : entry.begin + *entry.length;
    if (entry_end <= from)
      continue;
    if (entry.begin >= to)
      break;
    cut += entry.lines;
    last = &entry;
    if (!open_ended) {
      const std::int64_t shown = std::min(entry_end, to) - std::max(entry.begin, from);
      char text[32];
      std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(shown / 1'000'000),
                    static_cast<long long>(shown % 1'000'000));
      cut += "duration " + std::string(text) + "\n";
    }
  }
  // The overlay drops the captions once their input ends, just after its last picture: a
  // closing entry puts that picture again at the span's end, as the full list does at the
  // timeline's.
  if (last && last->length)
    cut += last->lines;
  return cut;
}

} // namespace vantory
