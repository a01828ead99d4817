#include "cover/cover_capture.h"

#include "content/caption_overlay.h"
#include "graphics/motion_frames.h"
#include "media/export.h"
#include "media/export_graph.h"
#include "media/ffmpeg.h"
#include "store/project.h"
#include "store/project_lock.h"
#include "store/timeline.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/uuid.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
  std::string frame;
  {
    WorkFolder work(folder / ("cover-capture-" + new_uuid()));
    std::optional<fs::path> caption_list = render_caption_overlay(timeline, work.path(), stop);
    // A graphic saved with its frames left for later has none yet: render them as the export
    // does, or the graph would name frames that do not exist.
    for (const Json& asset : shown_graphic_assets(project)) {
      if (stop.stop_requested())
        throw CancelledError();
      render_graphic_frames(asset, stop);
    }
    std::vector<std::string> args =
        capture_frame_args(build_export_graph(project, "png", "pipe:1", caption_list), seconds);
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
