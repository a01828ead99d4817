#include "media/export_graph.h"

#include "media/ffmpeg.h"
#include "store/project.h"
#include "store/timeline.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

} // namespace

std::vector<std::string>
build_export_graph(const Json& project, std::string_view encoder,
                   const std::filesystem::path& output,
                   const std::optional<std::filesystem::path>& caption_list) {
  const Json& timeline = json_member(project, "timeline");
  validate_timeline(timeline, json_member(project, "assets"));

  const double duration = timeline_duration(timeline);
  if (!(duration > 0))
    throw Error("时间轴为空");
  const Json& tracks = required_array_arg(timeline, "tracks");
  required_array_arg(timeline, "clips");
  const std::vector<const Json*> clips = active_clips_in_drawing_order(timeline);

  const std::string fps_text = json_text(json_member(timeline, "fps"));
  std::vector<std::string> args{"-v", "error", "-filter_complex_threads", "1"};
  std::vector<std::string> filters;
  filters.push_back("color=c=black:s=" + json_text(json_member(timeline, "width")) + "x" +
                    json_text(json_member(timeline, "height")) + ":r=" + fps_text +
                    ":d=" + decimal(duration) + ",format=rgba[base]");
  filters.push_back("anullsrc=r=48000:cl=stereo,atrim=duration=" + decimal(duration) + "[silent]");

  std::string video_label = "base";
  std::string audio_labels = "[silent]";
  std::uint64_t audio_count = 1;
  std::uint64_t index = 0;

  for (const Json* clip_pointer : clips) {
    const Json& clip = *clip_pointer;
    const std::string i = whole(index);

    const Json& asset = find_asset(project, required_str_arg(clip, "assetId"));
    const double out = required_number_arg(clip, "out");
    const double in = required_number_arg(clip, "in");
    const double length = out - in;
    const double at = required_number_arg(clip, "at");

    const Json& kind = json_member(asset, "kind");
    const Json& graphic = json_member(asset, "graphic");
    const bool motion_graphic = is_text(json_member(graphic, "engine"), "remotion");

    if (motion_graphic) {
      const double graphic_fps = required_number_arg(graphic, "fps");
      args.insert(args.end(), {"-framerate", json_text(json_member(graphic, "fps")),
                               "-start_number", decimal(std::floor(in * graphic_fps))});
    } else if (is_text(kind, "image")) {
      args.insert(args.end(), {"-loop", "1", "-framerate", fps_text});
    } else {
      args.insert(args.end(), {"-ss", decimal(in)});
    }
    const std::string input =
        motion_graphic ? ffmpeg_path_arg(frame_pattern(required_str_arg(graphic, "framesPath")))
                       : ffmpeg_path_arg(required_str_arg(asset, "path"));
    args.insert(args.end(), {"-t", decimal(length), "-i", input});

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
      filters.push_back("[" + i + ":v]trim=duration=" + decimal(length) +
                        ",setpts=PTS-STARTPTS,scale=" + whole(width) + ":" + whole(height) +
                        ":force_original_aspect_ratio=decrease,setsar=1,format=rgba" + fades +
                        ",setpts=PTS+" + decimal(at) + "/TB[v" + i + "]");

      const double x = required_number_arg(clip, "x");
      const double y = required_number_arg(clip, "y");
      filters.push_back("[" + video_label + "][v" + i + "]overlay=x='(W-w)/2+W*" + decimal(x) +
                        "':y='(H-h)/2+H*" + decimal(y) + "':enable='gte(t," + decimal(at) +
                        ")*lt(t," + decimal(at + length) + ")':eof_action=pass:repeatlast=0[o" + i +
                        "]");
      video_label = "o" + i;
    }

    const Json* track = find_clip_track(tracks, clip);
    const bool muted = track != nullptr && is_true(json_member(*track, "muted"));
    if (is_true(json_member(asset, "hasAudio")) && !muted) {
      const double gain = required_number_arg(clip, "gain");
      if (gain > 0) {
        filters.push_back("[" + i + ":a]atrim=duration=" + decimal(length) +
                          ",asetpts=PTS-STARTPTS,aresample=48000,volume=" + decimal(gain) +
                          ",adelay=" + decimal(std::round(at * 1000)) + ":all=1[a" + i + "]");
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

  filters.push_back(audio_labels + "amix=inputs=" + whole(audio_count) +
                    ":duration=longest:normalize=0,atrim=duration=" + decimal(duration) +
                    "[audio]");

  if (encoder == "h264_videotoolbox")
    args.insert(args.end(), {"-allow_sw", "1"});

  std::string graph;
  for (const std::string& chain : filters) {
    if (!graph.empty())
      graph += ';';
    graph += chain;
  }
  args.insert(args.end(), {"-filter_complex",
                           graph,
                           "-map",
                           "[" + video_label + "]",
                           "-map",
                           "[audio]",
                           "-c:v",
                           std::string(encoder),
                           "-b:v",
                           "6M",
                           "-pix_fmt",
                           "yuv420p",
                           "-r",
                           fps_text,
                           "-c:a",
                           "aac",
                           "-ar",
                           "48000",
                           "-t",
                           decimal(duration),
                           "-movflags",
                           "+faststart",
                           "-progress",
                           "pipe:1",
                           "-nostats",
                           "-y",
                           output.native()});
  return args;
}

} // namespace vantory
