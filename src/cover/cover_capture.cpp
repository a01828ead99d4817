#include "cover/cover_capture.h"

#include "content/caption_overlay.h"
#include "graphics/motion_frames.h"
#include "media/export.h"
#include "media/export_graph.h"
#include "media/ffmpeg.h"
#include "store/project.h"
#include "store/project_lock.h"
#include "store/timeline.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/uuid.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace vantory {

namespace fs = std::filesystem;

namespace {

// When this process started, as near as its libraries' start-up gets.
const fs::file_time_type g_session_start = fs::file_time_type::clock::now();

// The id of a "cover-frame-<uuid>.png" name; none for any other name.
std::optional<std::string> frame_id_of(const std::string& name) {
  constexpr std::string_view prefix = "cover-frame-";
  constexpr std::string_view suffix = ".png";
  if (!name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!is_uuid(id))
    return std::nullopt;
  return id;
}

// Removes the capture's work folder with everything in it on every way out.
class WorkFolder {
public:
  explicit WorkFolder(fs::path path) : m_path(std::move(path)) {
    if (::mkdir(m_path.c_str(), 0755) != 0)
      throw system_error(errno);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

private:
  fs::path m_path;
};

std::optional<std::size_t> find_arg(const std::vector<std::string>& args, std::string_view name) {
  auto found = std::find(args.begin(), args.end(), name);
  if (found == args.end())
    return std::nullopt;
  return static_cast<std::size_t>(found - args.begin());
}

// Seconds as ffmpeg reads a time: whole microseconds, the digits past the sixth dropped.
std::int64_t ffmpeg_microseconds(double seconds) {
  const std::string text = format_decimal(seconds);
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  fraction.resize(6, '0');
  return std::stoll(whole) * 1'000'000 + std::stoll(fraction);
}

std::string microsecond_text(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(microseconds / 1'000'000),
                static_cast<long long>(microseconds % 1'000'000));
  return text;
}

// `numerator / denominator` rounded half up, as ffmpeg rescales a time.
std::int64_t rounded_quotient(std::int64_t numerator, std::int64_t denominator) {
  return (numerator + denominator / 2) / denominator;
}

// The image-sequence pattern of a graphic's frames as an ffmpeg argument.
std::string graphic_frames_arg(const std::string& folder) {
  return ffmpeg_path_arg(frame_pattern(folder));
}

// How far before the wanted time a clip's source is opened: far enough that a frame of any
// source lies between, since a source's frames are laid on the canvas by their own times.
constexpr double kSourceLead = 1.0;

bool has_revision(const Json& project, std::uint64_t expected) {
  const Json& revision = json_member(project, "revision");
  if (revision.is_number_unsigned())
    return revision.get<std::uint64_t>() == expected;
  return revision.is_number_integer() && revision.get<std::int64_t>() >= 0 &&
         static_cast<std::uint64_t>(revision.get<std::int64_t>()) == expected;
}

} // namespace

std::vector<std::string> capture_frame_args(std::vector<std::string> args, double seconds) {
  std::optional<std::size_t> graph = find_filter_complex_arg(args);
  if (!graph || *graph + 1 >= args.size())
    throw Error("缺少合成参数");
  args[*graph + 1] += ";[audio]anullsink";
  std::optional<std::size_t> map = find_map_arg(args);
  if (!map || *map + 1 >= args.size())
    throw Error("缺少画面输出");
  std::string video_label = args[*map + 1];
  args.resize(*map);
  // -0 is accepted as a time and written as 0.
  const std::string time = format_decimal(seconds == 0 ? 0.0 : seconds);
  args.insert(args.end(), {"-map", std::move(video_label), "-ss", time, "-frames:v", "1", "-an",
                           "-c:v", "png", "-f", "image2pipe", "pipe:1"});
  return args;
}

std::uint64_t cover_frame_number(const Json& timeline, double seconds) {
  const auto fps = static_cast<std::int64_t>(required_number_arg(timeline, "fps"));
  if (!std::isfinite(seconds) || seconds < 0 || fps <= 0)
    throw Error("此时间没有可用画面，请重新选帧");
  // The export's frame nearest the time, if the export has it.
  const std::int64_t frame = rounded_quotient(ffmpeg_microseconds(seconds) * fps, 1'000'000);
  if (!(rounded_quotient(frame * 1'000'000, fps) <
        ffmpeg_microseconds(timeline_duration(timeline))))
    throw Error("此时间没有可用画面，请重新选帧");
  return static_cast<std::uint64_t>(frame);
}

std::vector<std::string> cover_frame_args(const Json& project, std::uint64_t frame,
                                          const std::optional<fs::path>& caption_picture) {
  const Json& timeline = json_member(project, "timeline");
  validate_timeline(timeline, json_member(project, "assets"));
  const double fps = required_number_arg(timeline, "fps");
  const std::string fps_text = to_compact_json(json_member(timeline, "fps"));
  const std::string frame_text = std::to_string(frame);
  // The frame's time as the overlays' "t" reads it.
  const double t = static_cast<double>(frame) * (1.0 / fps);
  const double canvas_width = required_number_arg(timeline, "width");
  const double canvas_height = required_number_arg(timeline, "height");

  std::vector<std::string> args{"-v", "error", "-filter_complex_threads", "1"};
  std::vector<std::string> filters;
  filters.push_back("color=c=black:s=" + to_compact_json(json_member(timeline, "width")) + "x" +
                    to_compact_json(json_member(timeline, "height")) + ":r=" + fps_text +
                    ",format=rgba,trim=end_frame=1,setpts=PTS+" + frame_text + "[base]");
  std::string video_label = "base";
  std::uint64_t index = 0;
  for (const Json* clip_pointer : active_clips_in_drawing_order(timeline)) {
    const Json& clip = *clip_pointer;
    const Json& asset = find_asset(project, required_str_arg(clip, "assetId"));
    const Json& kind = json_member(asset, "kind");
    if (is_text(kind, "audio"))
      continue;
    const double in = required_number_arg(clip, "in");
    const double length = required_number_arg(clip, "out") - in;
    const double at = required_number_arg(clip, "at");
    const double end = at + length;
    const FrameRange covered = covered_frames(at, end, fps);
    if (!(covered.first <= frame && frame < covered.end))
      continue;
    const std::int64_t length_us = ffmpeg_microseconds(length);
    const std::string i = std::to_string(index);

    // The clip's frames carry the times that the export gives them, so that the overlay shows the
    // same one; only the frames around this time are read.
    std::string opening;
    const Json& graphic = json_member(asset, "graphic");
    if (is_text(json_member(graphic, "engine"), "remotion")) {
      const double graphic_fps = required_number_arg(graphic, "fps");
      // The export numbers a graphic's frames from the clip's first one and moves them by the
      // clip's start truncated to whole frames; the one shown is the last that starts by now.
      const double moved = std::trunc(at / (1.0 / graphic_fps));
      const double shown =
          std::floor(static_cast<double>(frame) * graphic_fps / fps + 1e-9) - moved;
      const auto limit =
          rounded_quotient(length_us * static_cast<std::int64_t>(graphic_fps), 1'000'000);
      if (!(shown >= 0) || !(shown < static_cast<double>(limit)))
        continue;
      const auto number = static_cast<std::uint64_t>(std::floor(in * graphic_fps)) +
                          static_cast<std::uint64_t>(shown);
      const std::string& folder = required_str_arg(graphic, "framesPath");
      char name[32];
      std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(number));
      if (!fs::is_regular_file(fs::path(folder) / name))
        continue;
      // The next frame too, if there is one, so that this one lasts until that one starts.
      args.insert(args.end(),
                  {"-framerate", to_compact_json(json_member(graphic, "fps")), "-start_number",
                   std::to_string(number), "-t", format_decimal(length - shown / graphic_fps), "-i",
                   graphic_frames_arg(folder)});
      opening = "setpts=PTS-STARTPTS+" + format_decimal(shown);
    } else if (is_text(kind, "image")) {
      const double shown = static_cast<double>(frame) - std::trunc(at / (1.0 / fps));
      const auto limit = rounded_quotient(length_us * static_cast<std::int64_t>(fps), 1'000'000);
      if (!(shown >= 0) || !(shown < static_cast<double>(limit)))
        continue;
      args.insert(args.end(),
                  {"-framerate", fps_text, "-i", ffmpeg_path_arg(required_str_arg(asset, "path"))});
      opening = "setpts=PTS-STARTPTS+" + format_decimal(shown);
    } else {
      const auto skip_us =
          static_cast<std::int64_t>(std::floor(std::max(0.0, t - at - kSourceLead) * 1'000'000));
      const std::string path = ffmpeg_path_arg(required_str_arg(asset, "path"));
      if (skip_us == 0) {
        args.insert(args.end(),
                    {"-ss", format_decimal(in), "-t", format_decimal(length), "-i", path});
        opening = "trim=duration=" + format_decimal(length) + ",setpts=PTS-STARTPTS";
      } else {
        // Opened later in the source, its frames are put back where opening at the clip's in point
        // would have put them.
        const std::string in_text = microsecond_text(ffmpeg_microseconds(in));
        const std::string seek_text = microsecond_text(ffmpeg_microseconds(in) + skip_us);
        args.insert(args.end(),
                    {"-ss", seek_text, "-t", microsecond_text(length_us - skip_us), "-i", path});
        // The export shows the first frame at or after the in point at the clip's start: its
        // frames are moved back by the in point's distance to that frame, which a source of
        // constant rate has from the distance of the first frame read to the time opened at.
        const std::string moved = "(round(" + seek_text + "/TB)-round(" + in_text + "/TB))";
        opening = "setpts='PTS+" + moved + "-if(gt(FR,0),mod(STARTPTS+" + moved +
                  ",1/(FR*TB)),0)',trim=end=" + format_decimal(length);
      }
    }

    const double scale = required_number_arg(clip, "scale");
    std::string fades;
    const double fade_in =
        json_member(clip, "fadeIn").is_number() ? clip["fadeIn"].get<double>() : 0.0;
    const double fade_out =
        json_member(clip, "fadeOut").is_number() ? clip["fadeOut"].get<double>() : 0.0;
    if (fade_in > 0)
      fades += ",fade=t=in:st=0:d=" + format_decimal(fade_in) + ":alpha=1";
    if (fade_out > 0)
      fades += ",fade=t=out:st=" + format_decimal(length - fade_out) +
               ":d=" + format_decimal(fade_out) + ":alpha=1";
    // A source whose picture ends before the clip does holds its last picture to the clip's end.
    if (!is_text(kind, "image") && !is_text(json_member(graphic, "engine"), "remotion"))
      fades += ",tpad=stop_mode=clone:stop_duration=" + format_decimal(length);
    filters.push_back("[" + i + ":v]" + opening +
                      ",scale=" + std::to_string(picture_side(canvas_width, scale)) + ":" +
                      std::to_string(picture_side(canvas_height, scale)) +
                      ":force_original_aspect_ratio=decrease,setsar=1,format=rgba" + fades +
                      ",setpts=PTS+" + format_decimal(at) + "/TB[v" + i + "]");
    filters.push_back("[" + video_label + "][v" + i + "]overlay=x='(W-w)/2+W*" +
                      format_decimal(required_number_arg(clip, "x")) + "':y='(H-h)/2+H*" +
                      format_decimal(required_number_arg(clip, "y")) + "':enable='" +
                      frames_switch(covered, fps) + "':eof_action=pass:repeatlast=0[o" + i + "]");
    video_label = "o" + i;
    ++index;
  }
  if (caption_picture) {
    args.insert(args.end(), {"-framerate", fps_text, "-i", ffmpeg_path_arg(*caption_picture)});
    filters.push_back("[" + std::to_string(index) + ":v]setpts=PTS-STARTPTS+" + frame_text +
                      "[caption]");
    filters.push_back("[" + video_label +
                      "][caption]overlay=eof_action=pass:repeatlast=0[captioned]");
    video_label = "captioned";
  }

  std::string graph;
  for (const std::string& chain : filters) {
    if (!graph.empty())
      graph += ';';
    graph += chain;
  }
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[" + video_label + "]", "-frames:v",
                           "1", "-an", "-c:v", "png", "-f", "image2pipe", "pipe:1"});
  return args;
}

std::optional<std::size_t> find_filter_complex_arg(const std::vector<std::string>& args) {
  return find_arg(args, "-filter_complex");
}

std::optional<std::size_t> find_map_arg(const std::vector<std::string>& args) {
  return find_arg(args, "-map");
}

Json pick_cover_frame(std::string_view project_id, std::uint64_t expected_revision, double seconds,
                      std::stop_token stop) {
  const Json project = load_project(project_id);
  if (!has_revision(project, expected_revision))
    throw Error("项目已更新，请刷新后重新选帧");
  const Json& timeline = json_member(project, "timeline");
  const double duration = timeline_duration(timeline);
  if (!std::isfinite(seconds) || seconds < 0 || !(seconds < duration))
    throw Error("选帧时间需在成片范围内");

  const fs::path folder = project_dir(project_id);
  const std::uint64_t number = cover_frame_number(timeline, seconds);
  std::string frame;
  {
    WorkFolder work(folder / ("cover-capture-" + new_uuid()));
    std::optional<fs::path> caption = render_caption_picture_at(
        timeline, number, static_cast<std::uint64_t>(required_number_arg(timeline, "fps")),
        work.path());
    // A graphic saved with its frames left for later has none yet: render them as the export
    // does, or the graph would find no frame to show.
    for (const Json& asset : shown_graphic_assets(project)) {
      if (stop.stop_requested())
        throw CancelledError();
      render_graphic_frames(asset, stop);
    }
    const std::vector<std::string> args = cover_frame_args(project, number, caption);
    frame = with_failure_message(
        "无法截取这一时间的画面：项目用到的素材文件已损坏或已被更改，请检查素材后重试",
        [&] { return run_ffmpeg_capped(args); });
  }
  if (frame.empty())
    throw Error("此时间没有可用画面，请重新选帧");

  const std::string id = new_uuid();
  write_file_atomic(folder / ("cover-frame-" + id + ".png"), frame);
  try {
    remove_unreferenced_cover_frames(project_id);
  } catch (const std::exception&) {
    // The new frame is written; old ones wait for the next capture.
  }
  Json record = Json::object();
  record["kind"] = "frame";
  record["id"] = id;
  record["seconds"] = seconds;
  record["revision"] = expected_revision;
  return record;
}

std::size_t remove_unreferenced_cover_frames(std::string_view project_id) {
  const fs::path folder = project_dir(project_id);
  std::optional<ProjectLock> lock;
  try {
    lock.emplace(folder);
  } catch (const std::exception&) {
    return 0;
  }
  // The file's text holds every id its covers and undo snapshots name; one that only looks like
  // a reference keeps its frame, which is the safe side.
  std::string text;
  try {
    text = read_file_bytes(folder / kProjectFileName);
  } catch (const std::exception&) {
    return 0;
  }
  const fs::file_time_type cutoff =
      std::min(g_session_start, fs::file_time_type::clock::now() - kCoverFrameGrace);
  std::size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::optional<std::string> id = frame_id_of(it->path().filename().string());
    std::error_code entry_error;
    if (!id || !it->is_regular_file(entry_error) || text.find(*id) != std::string::npos)
      continue;
    const fs::file_time_type written = it->last_write_time(entry_error);
    if (entry_error || !(written < cutoff))
      continue;
    if (fs::remove(it->path(), entry_error))
      ++removed;
  }
  return removed;
}

} // namespace vantory
