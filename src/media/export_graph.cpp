#include "media/export_graph.h"

#include "media/export_plan.h"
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
#include <initializer_list>
#include <span>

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

std::uint64_t sample_at(double seconds);

// The label list "[x0][x1]…" of `count` labels made by `name`.
template <typename Name> std::string label_list(std::size_t count, Name name) {
  std::string labels;
  for (std::size_t k = 0; k < count; ++k)
    labels += "[" + name(k) + "]";
  return labels;
}

// What every stage of a graph reads: the window, the canvas and the texts it writes them as.
struct GraphContext {
  const Json& project;
  const Json& timeline;
  const Json& tracks;
  const GraphWindow& window;
  const ExportSpan* span = nullptr;
  double start = 0; // the window's start on the timeline
  double duration = 0;
  double fps = 0;
  std::string fps_text;
  std::string size_text;
  // Brings a source's pictures to the canvas's size and to the joined picture's format.
  std::string to_canvas;
  // The overlays blend in YUV with alpha; the reference canvas hands them RGBA.
  std::string overlay_format;
};

GraphContext graph_context(const Json& project, const GraphWindow& window) {
  const Json& timeline = json_member(project, "timeline");
  const std::string width = json_text(json_member(timeline, "width"));
  const std::string height = json_text(json_member(timeline, "height"));
  return {project,
          timeline,
          required_array_arg(timeline, "tracks"),
          window,
          window.span,
          window.span ? window.span->start : 0.0,
          timeline_duration(timeline),
          required_number_arg(timeline, "fps"),
          json_text(json_member(timeline, "fps")),
          width + "x" + height,
          "scale=" + width + ":" + height + ",setsar=1,format=yuv420p",
          window.canvas ? "rgba" : "yuva420p"};
}

// The command as the stages build it: the inputs' options in input order, and the filter chains.
struct GraphCommand {
  std::vector<std::string> inputs;
  std::vector<std::string> filters;
  std::uint64_t input_count = 0;

  // Appends one input's options (ending with "-i" and its path); its index.
  std::string add_input(std::initializer_list<std::vector<std::string>> options) {
    for (const std::vector<std::string>& part : options)
      inputs.insert(inputs.end(), part.begin(), part.end());
    return whole(input_count++);
  }
};

// A clip's sound chain: "[source]" + cut + "volume=…" + place + "[label]".
struct SoundChain {
  std::string source;
  std::string cut;   // the clip's stretch of its source, at 48 kHz from its first sample
  std::string gain;  // "volume=…"
  std::string place; // where it goes in the window
  std::string label;
  // Where the clip's sound begins in its stream, in seconds.
  double from = 0;
  // Where the sound lies in the window, in samples: its delay and its length.
  std::int64_t delay = 0;
  std::int64_t length = 0;
  std::string text() const { return "[" + source + "]" + cut + gain + place + "[" + label + "]"; }
};

// The mix of every clip's sound: the chains, the joins of chains that follow each other, and the
// labels the mix takes.
struct SoundMix {
  std::vector<SoundChain> chains;
  std::vector<std::string> joins;
  std::string labels;
  std::uint64_t count = 0;

  void add(SoundChain chain) {
    labels += "[" + chain.label + "]";
    ++count;
    chains.push_back(std::move(chain));
  }
};

// The sound of a clip from a stream that begins `offset` seconds before the clip's part in the
// window, without its source; none when the clip is silent (no sound, a muted track, no gain).
std::optional<SoundChain> clip_sound(const GraphContext& context, const PlacedClip& placed,
                                     double offset, const std::string& label) {
  const Json& clip = *placed.clip;
  const Json* track = find_clip_track(context.tracks, clip);
  const bool muted = track != nullptr && is_true(json_member(*track, "muted"));
  if (!is_true(json_member(*placed.asset, "hasAudio")) || muted)
    return std::nullopt;
  const double gain = required_number_arg(clip, "gain");
  if (!(gain > 0))
    return std::nullopt;
  // Sound a frame sequence cannot seek to is cut off in the graph instead.
  const double sound_skip = offset + placed.skip - placed.input_skip;
  const double length =
      sound_skip > 0 ? placed.length - placed.skip : placed.length - placed.input_skip;
  const std::string sound_trim =
      sound_skip > 0 ? "start=" + decimal(sound_skip) + ":duration=" + decimal(length)
                     : "duration=" + decimal(length);
  const double delay = context.span ? placed.at + placed.skip - context.start : placed.at;
  SoundChain chain;
  chain.cut = "atrim=" + sound_trim + ",asetpts=PTS-STARTPTS,aresample=48000,";
  chain.gain = "volume=" + decimal(gain);
  chain.place = ",adelay=" + decimal(std::round(delay * 1000)) + ":all=1";
  chain.label = label;
  chain.from = std::max(0.0, sound_skip);
  chain.delay = std::llround(std::round(delay * 1000) * 48);
  chain.length = std::llround(length * 48000);
  return chain;
}

// Whether `chains` follow each other in the window.
bool sounds_follow(std::span<const SoundChain> chains) {
  std::int64_t reached = 0;
  for (const SoundChain& chain : chains) {
    if (chain.delay < reached)
      return false;
    reached = chain.delay + chain.length;
  }
  return true;
}

// The sounds of `chains`, which follow each other (`sounds_follow`), as one stream `label`:
// each padded or cut to its own length, with silence between them, one after the other. Mixed
// sound by sound, every clip would stay an input of the mix for the whole window, its delay made
// of silence. The silences' chains go to `filters`; the chains become parts of the join.
std::string join_sounds(std::span<SoundChain> chains, const std::string& i,
                        std::vector<std::string>& filters) {
  std::string parts;
  std::size_t segments = 0;
  std::int64_t reached = 0;
  for (std::size_t k = 0; k < chains.size(); ++k) {
    SoundChain& chain = chains[k];
    if (chain.delay > reached) {
      const std::string gap = "g" + i + "_" + whole(k);
      filters.push_back("anullsrc=r=48000:cl=stereo,atrim=end_sample=" +
                        whole(static_cast<std::uint64_t>(chain.delay - reached)) + "[" + gap + "]");
      parts += "[" + gap + "]";
      ++segments;
    }
    const std::string samples = whole(static_cast<std::uint64_t>(chain.length));
    chain.place = ",apad=whole_len=" + samples + ",atrim=end_sample=" + samples;
    parts += "[" + chain.label + "]";
    ++segments;
    reached = chain.delay + chain.length;
  }
  return parts + "concat=n=" + whole(segments) + ":v=0:a=1[a" + i + "]";
}

// Cuts the stream `source` (from its first sample, at 48 kHz) into the stretches that `chains`
// take, one after the other, when they follow each other in it without overlapping: every sample
// then goes to one chain alone, where a split would hand each chain the whole stream and hold it
// for the ones still waiting their turn. False, with nothing changed, when they do not.
bool segment_sounds(std::span<SoundChain> chains, const std::string& source, const std::string& i,
                    std::vector<std::string>& filters) {
  std::int64_t reached = 0;
  for (const SoundChain& chain : chains) {
    const std::int64_t from = std::llround(chain.from * 48000);
    if (from < reached)
      return false;
    reached = from + chain.length;
  }
  std::string points;
  std::string outputs;
  reached = 0;
  auto cut_at = [&](std::int64_t sample) {
    if (!outputs.empty())
      points += (points.empty() ? "" : "|") + whole(static_cast<std::uint64_t>(sample));
  };
  for (std::size_t k = 0; k < chains.size(); ++k) {
    SoundChain& chain = chains[k];
    const std::int64_t from = std::llround(chain.from * 48000);
    if (from > reached) {
      // The source between two clips goes nowhere.
      const std::string unused = "n" + i + "_" + whole(k);
      cut_at(reached);
      outputs += "[" + unused + "]";
      filters.push_back("[" + unused + "]anullsink");
    }
    cut_at(from);
    chain.source = "b" + i + "_" + whole(k);
    chain.cut = "asetpts=PTS-STARTPTS,";
    outputs += "[" + chain.source + "]";
    reached = from + chain.length;
  }
  // The last clip's stretch runs on to the end of the stream, which its chain cuts.
  filters.push_back("[" + source +
                    "]asetpts=PTS-STARTPTS,aresample=48000,asegment=samples=" + points + outputs);
  return true;
}

// The sound of a run's clips from the stream `source`, labelled after the run's input `i`: one
// clip's chain reads the stream itself; several are parted in source order where they follow
// each other there, split otherwise, and joined into one stream where they follow each other in
// the window.
void add_run_sound(const GraphContext& context, const GraphLayout& layout, const SourceRun& run,
                   const std::string& source, const std::string& i, SoundMix& mix,
                   std::vector<std::string>& filters) {
  std::vector<SoundChain> chains;
  for (std::size_t c : run.clips) {
    const PlacedClip& placed = layout.clips[c];
    const std::string label = "a" + i + "_" + whole(chains.size());
    if (std::optional<SoundChain> chain =
            clip_sound(context, placed, placed.in + placed.input_skip - run.from, label))
      chains.push_back(std::move(*chain));
  }
  if (chains.size() == 1) {
    SoundChain& chain = chains[0];
    chain.source = source;
    if (chain.from > 0)
      chain.cut = "asetpts=PTS-STARTPTS," + chain.cut;
    chain.label = "a" + i;
    mix.add(std::move(chain));
    return;
  }
  if (chains.empty())
    return;
  const bool follow = sounds_follow(chains);
  if (!follow || !segment_sounds(chains, source, i, filters)) {
    auto branch = [&](std::size_t k) { return "b" + i + "_" + whole(k); };
    filters.push_back("[" + source + "]asetpts=PTS-STARTPTS,asplit=" + whole(chains.size()) +
                      label_list(chains.size(), branch));
    for (std::size_t k = 0; k < chains.size(); ++k)
      chains[k].source = branch(k);
  }
  if (follow) {
    mix.joins.push_back(join_sounds(chains, i, filters));
    mix.labels += "[a" + i + "]";
    ++mix.count;
    mix.chains.insert(mix.chains.end(), chains.begin(), chains.end());
  } else {
    for (SoundChain& chain : chains)
      mix.add(std::move(chain));
  }
}

// Where the joined picture's pieces take their pictures from: the label of each piece's stream
// and where its first frame time lies in it, in seconds.
struct PieceSources {
  std::vector<std::string> labels;
  std::vector<double> shifts;
};

// The sum of `terms` [first, end) as an ffmpeg expression, halved again and again in
// parentheses: the expression reader nests one level deeper for every term of a plain sum and
// refuses a hundred levels, which a silence cut of hundreds of pieces reaches.
std::string sum_of(const std::vector<std::string>& terms, std::size_t first, std::size_t end) {
  if (end - first == 1)
    return terms[first];
  const std::size_t middle = first + (end - first) / 2;
  return "(" + sum_of(terms, first, middle) + ")+(" + sum_of(terms, middle, end) + ")";
}

// The pictures of `run`, read from input `i`, parted among its pieces: each picture goes to the
// one piece that shows it, from half a frame before the piece's first frame time on; pictures no
// piece shows are dropped first, so that every piece ends where the next begins and nothing else
// asks the source for more.
void add_run_picture(const GraphContext& context, const GraphLayout& layout, const SourceRun& run,
                     const std::string& i, PieceSources& sources,
                     std::vector<std::string>& filters) {
  const double half_frame = 0.5 / context.fps;
  std::string points;
  std::vector<std::pair<double, double>> stretches;
  double reached = 0;
  for (std::size_t k = 0; k < run.pieces.size(); ++k) {
    const std::size_t p = run.pieces[k];
    const PlacedClip& placed = layout.clips[*layout.base[p].clip];
    auto source_time = [&](std::uint64_t frame) {
      return placed.in + static_cast<double>(frame) / context.fps + context.start - placed.at -
             run.from;
    };
    const double first_time = source_time(layout.base[p].first_frame);
    sources.shifts[p] = first_time;
    const double from = std::max({0.0, first_time - half_frame, reached});
    reached = std::max(from, source_time(layout.base[p].end_frame) - half_frame);
    if (k > 0)
      points += (points.empty() ? "" : "|") + decimal(from);
    if (!stretches.empty() && from <= stretches.back().second + 1e-6)
      stretches.back().second = reached;
    else
      stretches.emplace_back(from, reached);
  }
  // Times count from the run's first picture, as a clip's own input counts from its first: a
  // source whose streams start off zero shifts nothing.
  if (run.pieces.size() == 1) {
    sources.labels[run.pieces[0]] = i + ":v";
    return;
  }
  std::vector<std::string> terms;
  for (const auto& [from, to] : stretches)
    terms.push_back("gte(t," + decimal(from) + ")*lt(t," + decimal(to) + ")");
  const std::string kept = sum_of(terms, 0, terms.size());
  auto branch = [&](std::size_t k) { return "j" + i + "_" + whole(k); };
  // The pictures are brought to the canvas's size and format once, before they are parted.
  filters.push_back("[" + i + ":v]setpts=PTS-STARTPTS,select='" + kept + "'," + context.to_canvas +
                    ",segment=timestamps=" + points + label_list(run.pieces.size(), branch));
  for (std::size_t k = 0; k < run.pieces.size(); ++k)
    sources.labels[run.pieces[k]] = branch(k);
}

// Every source run's inputs, pictures and sounds. A run that feeds several pieces reads its
// sound from an input of its own: the pieces take the source's pictures at their own pace, and
// pictures decoded only to reach the sound a later piece needs would otherwise pile up in
// memory, far beyond what is on screen.
PieceSources add_source_runs(const GraphContext& context, const GraphLayout& layout,
                             GraphCommand& command, SoundMix& mix) {
  PieceSources sources;
  sources.labels.resize(layout.base.size());
  sources.shifts.resize(layout.base.size(), 0.0);
  for (const SourceRun& run : layout.runs) {
    std::vector<std::string> options{"-ss", decimal(run.from)};
    if (!context.window.clip_threads.empty())
      options.insert(options.end(), {"-threads", context.window.clip_threads});
    options.insert(options.end(),
                   {"-t", decimal(run.to - run.from), "-i", ffmpeg_path_arg(run.path)});
    const std::string i = command.add_input({options});
    add_run_picture(context, layout, run, i, sources, command.filters);
    std::string sound = i + ":a";
    const bool makes_sound = std::any_of(run.clips.begin(), run.clips.end(), [&](std::size_t c) {
      return clip_sound(context, layout.clips[c], 0, "").has_value();
    });
    if (run.pieces.size() > 1 && makes_sound)
      sound = command.add_input({{"-vn"}, options}) + ":a";
    add_run_sound(context, layout, run, sound, i, mix, command.filters);
  }
  return sources;
}

// Whether piece `p` is the last that its source run reads.
bool ends_its_run(const GraphLayout& layout, std::size_t p) {
  return std::any_of(layout.runs.begin(), layout.runs.end(),
                     [&](const SourceRun& run) { return run.pieces.back() == p; });
}

// The chain that turns a piece's stream `source` into its frames: each frame time of the piece
// shows the latest picture of the source at or before it; the last picture is held should the
// source end early.
std::string piece_picture(const GraphContext& context, const GraphLayout& layout,
                          const BasePiece& piece, const std::string& source, double first_time,
                          bool last_of_run) {
  const double shift = std::abs(first_time) < 1e-9 ? 0.0 : first_time;
  const bool source_input = source.find(':') != std::string::npos;
  std::string chain = "[" + source + "]setpts=PTS" + (source_input ? "-STARTPTS" : "");
  if (shift != 0)
    chain += (shift > 0 ? "-" : "+") + decimal(std::abs(shift)) + "/TB";
  // Pictures run out before the piece ends only where nothing further on in the source is read:
  // near the source's end, or past the end of a picture stream shorter than the sound. The
  // padding holds on to the latest frame until the export ends, so the pieces that a later piece
  // of their run follows go without it: one frame is held for each run, not for each piece.
  const PlacedClip& placed = layout.clips[*piece.clip];
  const double source_end = number_or_zero(*placed.asset, "duration");
  const double piece_end =
      placed.in + static_cast<double>(piece.end_frame) / context.fps + context.start - placed.at;
  const std::string padding =
      last_of_run || piece_end + 1 >= source_end ? "tpad=stop=-1:stop_mode=clone," : "";
  if (source_input)
    chain += "," + context.to_canvas;
  return chain + ",fps=" + context.fps_text + ":start_time=0:round=up," + padding +
         "trim=end_frame=" + whole(piece.end_frame - piece.first_frame);
}

// The joined picture "[base]": each piece's frames from its source, black where no full-frame
// clip shows, one after the other.
void add_joined_picture(const GraphContext& context, const GraphLayout& layout,
                        const PieceSources& sources, std::vector<std::string>& filters) {
  const bool one_piece = layout.base.size() == 1;
  auto piece_label = [&](std::size_t p) {
    return one_piece ? std::string("base") : "p" + whole(p);
  };
  for (std::size_t p = 0; p < layout.base.size(); ++p) {
    const BasePiece& piece = layout.base[p];
    const std::string frames = whole(piece.end_frame - piece.first_frame);
    if (!piece.clip) {
      if (one_piece) {
        // A span's canvas runs one frame past its end so that the frame count, not the rounding
        // of the source's length, decides where its picture stops.
        const std::string canvas_length =
            context.span ? decimal(static_cast<double>(context.span->frames + 1) / context.fps)
                         : decimal(context.duration);
        filters.push_back("color=c=black:s=" + context.size_text + ":r=" + context.fps_text +
                          ":d=" + canvas_length +
                          ",format=" + (context.window.canvas ? "rgba" : "yuv420p") + "[base]");
      } else {
        filters.push_back("color=c=black:s=" + context.size_text + ":r=" + context.fps_text +
                          ",format=yuv420p,trim=end_frame=" + frames + "[" + piece_label(p) + "]");
      }
      continue;
    }
    filters.push_back(piece_picture(context, layout, piece, sources.labels[p], sources.shifts[p],
                                    ends_its_run(layout, p)) +
                      "[" + piece_label(p) + "]");
  }
  if (!one_piece) {
    filters.push_back(label_list(layout.base.size(), piece_label) +
                      "concat=n=" + whole(layout.base.size()) + ":v=1:a=0,settb=1/" +
                      context.fps_text + ",setpts=N[base]");
  }
}

// The filters that hold a stream's last picture until it has lasted `seconds`, should it end
// early, and end it there.
std::string held_to_end(double seconds) {
  return "tpad=stop_mode=clone:stop_duration=" + decimal(seconds) +
         ",trim=duration=" + decimal(seconds);
}

// The overlay switch that shows a clip on exactly `frames` of the window but for the stretches
// `hidden` that a full-frame clip drawn above covers.
std::string shown_on_frames(const FrameRange& frames,
                            const std::vector<std::pair<std::uint64_t, std::uint64_t>>& hidden,
                            double fps) {
  std::string shown = frames_switch(frames, fps);
  for (const auto& [from, to] : hidden)
    shown += "*not(" + frames_switch({from, to}, fps) + ")";
  return shown;
}

// The input options of a clip with an input of its own.
std::vector<std::string> own_input(const GraphContext& context, const PlacedClip& placed) {
  const Json& asset = *placed.asset;
  std::vector<std::string> options;
  if (placed.motion_graphic) {
    const Json& graphic = json_member(asset, "graphic");
    const double graphic_fps = required_number_arg(graphic, "fps");
    options = {"-framerate", json_text(json_member(graphic, "fps")), "-start_number",
               decimal(std::floor(placed.in * graphic_fps))};
  } else if (is_text(json_member(asset, "kind"), "image")) {
    options = {"-loop", "1", "-framerate", context.fps_text};
  } else {
    options = {"-ss", decimal(placed.in + placed.input_skip)};
  }
  const std::string input =
      placed.motion_graphic ? ffmpeg_path_arg(frame_pattern(
                                  required_str_arg(json_member(asset, "graphic"), "framesPath")))
                            : ffmpeg_path_arg(required_str_arg(asset, "path"));
  if (!context.window.clip_threads.empty())
    options.insert(options.end(), {"-threads", context.window.clip_threads});
  options.insert(options.end(), {"-t", decimal(placed.length - placed.input_skip), "-i", input});
  return options;
}

// The chain that brings the picture of clip input `i` to its box, fades and place in time
// ("[v i]"), and the overlay that lays it over `below` ("[o i]").
std::pair<std::string, std::string> overlay_chains(const GraphContext& context,
                                                   const PlacedClip& placed, const std::string& i,
                                                   const std::string& below) {
  const Json& clip = *placed.clip;
  const double length = placed.length;
  const double at = context.span ? placed.at - context.start : placed.at;
  const double scale = required_number_arg(clip, "scale");
  const std::uint64_t width = picture_side(required_number_arg(context.timeline, "width"), scale);
  const std::uint64_t height = picture_side(required_number_arg(context.timeline, "height"), scale);

  const double fade_in = number_or_zero(clip, "fadeIn");
  const double fade_out = number_or_zero(clip, "fadeOut");
  std::string fades;
  if (fade_in > 0)
    fades += ",fade=t=in:st=0:d=" + decimal(fade_in) + ":alpha=1";
  if (fade_out > 0)
    fades +=
        ",fade=t=out:st=" + decimal(length - fade_out) + ":d=" + decimal(fade_out) + ":alpha=1";
  // The fades count from the clip's own start, so a clip opened part-way in gets its skipped
  // time back before them.
  const std::string rebase = placed.input_skip > 0
                                 ? "setpts=PTS-STARTPTS+" + decimal(placed.input_skip) + "/TB"
                                 : "setpts=PTS-STARTPTS";
  // The last picture is held to the clip's end should the source run out before it, and no
  // longer: the overlay's switch decides which frames show the clip.
  const double input_length = length - placed.input_skip;
  std::string picture =
      "[" + i + ":v]trim=duration=" + decimal(input_length) + "," + rebase +
      ",scale=" + whole(width) + ":" + whole(height) +
      ":force_original_aspect_ratio=decrease,setsar=1,format=" + context.overlay_format + fades +
      "," + held_to_end(input_length) + ",setpts=PTS+" + decimal(at) + "/TB[v" + i + "]";

  const double x = required_number_arg(clip, "x");
  const double y = required_number_arg(clip, "y");
  // Where a full-frame clip drawn above hides it, it stays off.
  const std::string shown =
      shown_on_frames({placed.first_frame, placed.end_frame}, placed.hidden, context.fps);
  std::string overlay = "[" + below + "][v" + i + "]overlay=x='(W-w)/2+W*" + decimal(x) +
                        "':y='(H-h)/2+H*" + decimal(y) + "':enable='" + shown +
                        "':eof_action=pass:repeatlast=0[o" + i + "]";
  return {std::move(picture), std::move(overlay)};
}

// Every clip that is not joined, each from an input of its own, laid over the picture `video`
// (its label, which becomes that of the result) in drawing order, its sound into the mix.
void add_laid_over_clips(const GraphContext& context, const GraphLayout& layout,
                         GraphCommand& command, SoundMix& mix, std::string& video) {
  for (std::size_t c : layout.own_inputs) {
    const PlacedClip& placed = layout.clips[c];
    const std::string i = command.add_input({own_input(context, placed)});
    const bool hidden_throughout =
        placed.hidden.size() == 1 && placed.hidden[0].first == placed.first_frame &&
        placed.hidden[0].second == placed.end_frame && placed.first_frame < placed.end_frame;
    if (placed.picture && !hidden_throughout) {
      auto [picture, overlay] = overlay_chains(context, placed, i, video);
      command.filters.push_back(std::move(picture));
      command.filters.push_back(std::move(overlay));
      video = "o" + i;
    }
    if (std::optional<SoundChain> chain = clip_sound(context, placed, 0, "a" + i)) {
      chain->source = i + ":a";
      mix.add(std::move(*chain));
    }
  }
}

// The caption pictures of `caption_list` laid over the bottom of the picture `video`
// ("[captioned]").
void add_captions(const GraphContext& context, const std::filesystem::path& caption_list,
                  GraphCommand& command, std::string& video) {
  // The caption pictures change a few times a second at most; decoding them on one thread spares
  // the frames a decoder thread of each core would hold.
  std::vector<std::string> threads;
  if (!context.window.canvas)
    threads = {"-threads", "1"};
  const std::string i = command.add_input(
      {threads, {"-f", "concat", "-safe", "0", "-i", ffmpeg_path_arg(caption_list)}});
  // A caption picture may hold only the band at the canvas's bottom where the captions are drawn:
  // it is laid there, and only those rows are blended.
  command.filters.push_back("[" + video + "][" + i +
                            ":v]overlay=y=H-h:eof_action=pass:repeatlast=0[captioned]");
  video = "captioned";
}

// The argument list: global options, the inputs, the graph, and the output options that encode
// `video` and "[audio]" with `encoder` into `output`.
std::vector<std::string> graph_arguments(const GraphContext& context, GraphCommand command,
                                         const std::string& video, std::string_view encoder,
                                         const std::filesystem::path& output) {
  std::vector<std::string> args{"-v", "error", "-filter_complex_threads", "1"};
  args.insert(args.end(), command.inputs.begin(), command.inputs.end());
  if (encoder == "h264_videotoolbox")
    args.insert(args.end(), {"-allow_sw", "1"});
  std::string graph;
  for (const std::string& chain : command.filters) {
    if (!graph.empty())
      graph += ';';
    graph += chain;
  }
  args.insert(args.end(),
              {"-filter_complex", graph, "-map", "[" + video + "]", "-map", "[audio]", "-c:v",
               std::string(encoder), "-b:v", "6M", "-pix_fmt", "yuv420p", "-r", context.fps_text});
  if (context.span) {
    // The parts keep their sound as float samples, so that the one AAC encode of the joined file
    // sees the mix unchanged and without a codec's padding at every joint.
    args.insert(args.end(), {"-c:a", "pcm_f32le", "-ar", "48000", "-f", "mov"});
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-ar", "48000", "-t", decimal(context.duration),
                             "-movflags", "+faststart"});
  }
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", "-y", output.native()});
  return args;
}

std::vector<std::string> build_graph(const Json& project, std::string_view encoder,
                                     const std::filesystem::path& output,
                                     const std::optional<std::filesystem::path>& caption_list,
                                     const GraphWindow& window) {
  const Json& timeline = json_member(project, "timeline");
  validate_timeline(timeline, json_member(project, "assets"));
  if (!(timeline_duration(timeline) > 0))
    throw Error("时间轴为空");
  required_array_arg(timeline, "tracks");
  required_array_arg(timeline, "clips");
  const GraphContext context = graph_context(project, window);
  const GraphLayout layout = plan_graph(project, window);

  GraphCommand command;
  SoundMix mix;
  const PieceSources sources = add_source_runs(context, layout, command, mix);
  add_joined_picture(context, layout, sources, command.filters);
  const std::string sound_cut = context.span ? "end_sample=" + whole(context.span->samples)
                                             : "duration=" + decimal(context.duration);
  // The whole timeline's mix is padded with silence to its length rather than mixed over a silent
  // track, unless nothing sounds: a silent track mixed in from the start is made as fast as the
  // mix asks for it and waits there, all of it, for a clip's sound that its source gives only as
  // fast as the picture is read. A span is short, and its parts keep the silent track.
  const bool silent =
      context.span ||
      (mix.count == 0 &&
       std::none_of(layout.own_inputs.begin(), layout.own_inputs.end(), [&](std::size_t c) {
         return clip_sound(context, layout.clips[c], 0, "").has_value();
       }));
  if (silent)
    command.filters.push_back("anullsrc=r=48000:cl=stereo,atrim=" + sound_cut + "[silent]");

  std::string video = "base";
  add_laid_over_clips(context, layout, command, mix, video);
  for (const SoundChain& chain : mix.chains)
    command.filters.push_back(chain.text());
  command.filters.insert(command.filters.end(), mix.joins.begin(), mix.joins.end());
  if (caption_list)
    add_captions(context, *caption_list, command, video);
  if (context.span) {
    command.filters.push_back("[" + video + "]trim=end_frame=" + whole(context.span->frames) +
                              "[picture]");
    video = "picture";
  }
  if (silent)
    command.filters.push_back("[silent]" + mix.labels + "amix=inputs=" + whole(mix.count + 1) +
                              ":duration=longest:normalize=0,atrim=" + sound_cut + "[audio]");
  else
    command.filters.push_back(
        mix.labels + "amix=inputs=" + whole(mix.count) +
        ":duration=longest:normalize=0,apad=whole_len=" + whole(sample_at(context.duration)) +
        ",atrim=" + sound_cut + "[audio]");
  return graph_arguments(context, std::move(command), video, encoder, output);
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

std::uint64_t frame_at_or_after(double seconds, double fps) {
  const double step = 1.0 / fps;
  const double edge = seconds - kFrameTimeTolerance;
  if (!(edge > 0))
    return 0;
  double frame = std::ceil(edge * fps);
  if (!(frame < 9007199254740992.0))
    return static_cast<std::uint64_t>(9007199254740992.0);
  while (frame > 0 && (frame - 1) * step >= edge)
    --frame;
  while (frame * step < edge)
    ++frame;
  return static_cast<std::uint64_t>(frame);
}

FrameRange covered_frames(double at, double end, double fps) {
  return {frame_at_or_after(at, fps), frame_at_or_after(end, fps)};
}

std::string frames_switch(const FrameRange& frames, double fps) {
  auto half_before = [&](std::uint64_t frame) {
    return decimal((static_cast<double>(frame) - 0.5) / fps);
  };
  return "gte(t," + half_before(frames.first) + ")*lt(t," + half_before(frames.end) + ")";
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

std::vector<std::string> build_export_graph(
    const Json& project, std::string_view encoder, const std::filesystem::path& output,
    const std::optional<std::filesystem::path>& caption_list, ExportPicture picture) {
  GraphWindow window;
  window.canvas = picture == ExportPicture::Canvas;
  return build_graph(project, encoder, output, caption_list, window);
}

std::vector<ExportSpan> plan_export_spans(const Json& project, std::size_t max_inputs,
                                          ExportPicture picture) {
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
  // Joined clips share their sources' inputs: what counts is the inputs the one graph opens.
  GraphWindow whole_window;
  whole_window.canvas = picture == ExportPicture::Canvas;
  const GraphLayout layout = plan_graph(project, whole_window);
  if (layout.runs.size() + layout.own_inputs.size() <= max_inputs)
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

std::vector<std::string> build_span_graph(const Json& project, std::string_view encoder,
                                          const ExportSpan& span,
                                          const std::filesystem::path& output,
                                          const std::optional<std::filesystem::path>& caption_list,
                                          ExportPicture picture, const PictureEnds& picture_ends) {
  GraphWindow window;
  window.span = &span;
  window.picture_ends = &picture_ends;
  window.canvas = picture == ExportPicture::Canvas;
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
    // A concat list quotes a file name as a POSIX shell does: in single quotes, each quote
    // written as '\''.
    list += "file " + quote_for_shell(files[k]) + "\n";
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
