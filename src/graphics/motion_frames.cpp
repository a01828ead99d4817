/*
 * Makes sure the numbered frames of a graphic exist in its folder, starting the motion engine when
 * they don't. Both public forms share one routine: take the folder's lock, look for a finished
 * result, check the disk space, run the engine, verify its output and write the ready marker last.
 * Callers for the same folder take turns on the lock, so one that waited normally finds the marker
 * and returns without a second run.
 */
#include "graphics/motion_frames.h"

#include "graphics/graphic_records.h"
#include "graphics/motion_runtime.h"
#include "media/ffmpeg.h"
#include "media/jobs.h"
#include "media/media_runner.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantory {

namespace fs = std::filesystem;

namespace {

constexpr auto kLockPollInterval = std::chrono::milliseconds(100);

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// "render.lock" opened for this caller alone. The lock is taken with `flock`, which belongs to
// the open file rather than to the process, so two threads of one process exclude each other as
// two processes do; closing the descriptor releases it.
UniqueFd open_render_lock(const fs::path& folder) {
  const fs::path path = folder / kRenderLockFile;
  // Close-on-exec matters here: a child process that inherited the descriptor would share the open
  // file and keep the lock held after this side closed it. The file is created on first use and
  // stays in the folder after the lock is released.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd)
    throw system_error(errno);
  return fd;
}

// Polls without blocking so that a stop request is noticed within about one interval; a blocking
// `flock` could wait for as long as another render takes. An interrupted call is retried at once,
// after another look at the stop token.
void take_render_lock(const UniqueFd& fd, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested())
      throw CancelledError();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
      return;
    const int error = errno;
    if (error == EINTR)
      continue;
    if (error != EWOULDBLOCK)
      throw system_error(error);
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

// Reloads the project, because the asset may have been saved again since the job began. Every save
// has its own render folder, so a different "framesPath" means that this render is out of date.
void check_still_current(const Json& asset, const Json& job) {
  const Json project = load_project(required_str_arg(job, "projectId"));
  const Json* found = nullptr;
  try {
    found = &find_asset(project, required_str_arg(asset, "id"));
  } catch (const std::exception&) {
    // A removed asset counts as superseded and ends in cancellation. A project that can't be
    // loaded fails outside this block with its own error.
    found = nullptr;
  }
  if (!same_frames_path(found, asset))
    throw CancelledError(std::string(kSupersededRenderMessage));
}

// Ties the engine's output to the graphic record, so that frames made from other parameters or by
// another render version are not accepted. A missing or negative count in the manifest becomes an
// empty optional, which equals no number and so fails too.
void verify_manifest(const Json& manifest, const Json& graphic, std::uint64_t frame_count) {
  const std::optional<std::uint64_t> manifest_count =
      non_negative_integer(json_member(manifest, "frameCount"));
  if (!json_equal(json_member(manifest, "params"), json_member(graphic, "params")) ||
      manifest_count != frame_count ||
      !json_equal(json_member(manifest, "renderVersion"), json_member(graphic, "renderVersion")))
    throw Error(std::string(kFramesMismatchMessage));
}

} // namespace

bool same_frames_path(const Json* found, const Json& asset) {
  if (found == nullptr)
    return false;
  return json_equal(json_member(json_member(*found, "graphic"), "framesPath"),
                    json_member(json_member(asset, "graphic"), "framesPath"));
}

namespace {

// Both forms: with a job record the run reports its progress there, without one it is a short
// run of the media process table.
void render_frames(const Json& asset, Json* job, bool background, std::stop_token stop) {
  const Json& graphic = json_member(asset, "graphic");
  const fs::path folder = required_str_arg(graphic, "framesPath");
  if (!is_file(folder / kRenderRequestFile)) {
    // Rendered in full by the save itself. A folder that lost its frames (moved, cleaned up)
    // must not pass for one: the export would fail later with a bare encoder message.
    if (!is_file(folder / frame_file_name(0)))
      throw Error(std::string(kFramesIncompleteMessage));
    return;
  }

  const UniqueFd lock = open_render_lock(folder);
  take_render_lock(lock, stop);

  // Done after the lock is taken, since the wait may have been long enough for a newer save.
  if (background && job)
    check_still_current(asset, *job);

  const std::optional<std::uint64_t> frame_count =
      non_negative_integer(json_member(graphic, "frameCount"));
  if (!frame_count)
    throw Error("缺少动画帧数");
  // For 120 frames the last index is 119; the zero case is kept apart because the unsigned
  // subtraction would wrap.
  const std::uint64_t last = *frame_count == 0 ? 0 : *frame_count - 1;
  // The marker is written below only after every frame was found, so probing the first and last
  // here is a cheap test that the folder hasn't been emptied since.
  if (is_file(folder / kFramesReadyFile) && is_file(folder / frame_file_name(0)) &&
      is_file(folder / frame_file_name(last)))
    return;

  const std::vector<std::string> args = motion_engine_args(folder / kRenderRequestFile);
  // Read in both forms, so a graphic without a numeric duration fails before the engine starts,
  // even when there is no job.
  const double duration = required_number_arg(graphic, "duration");
  const Json request = read_json_file(folder / kRenderRequestFile);
  check_frames_disk_space(folder, *frame_count,
                          non_negative_integer(json_member(request, "width")).value_or(0),
                          non_negative_integer(json_member(request, "height")).value_or(0));
  if (job) {
    (*job)["message"] = std::string(kPreparingFramesMessage);
    save_job(*job);
    run_media_process(args, "node", *job, duration, stop);
  } else {
    run_media_capped("node", args, stop);
  }

  const Json manifest = read_json_file(folder / kRenderManifestFile);
  verify_manifest(manifest, graphic, *frame_count);
  // The manifest only states a count; this loop confirms that each frame is really there.
  for (std::uint64_t index = 0; index < *frame_count; ++index)
    if (!is_file(folder / frame_file_name(index)))
      throw Error(std::string(kFramesIncompleteMessage));
  // Written last and atomically. If a first run fails or is cancelled before this point there is
  // no marker, and the next call doesn't take the early return above.
  write_json_atomic(folder / kFramesReadyFile, manifest);
}

} // namespace

// Reckons one byte per pixel: 300 frames of 1920 × 1080 give 622080000 bytes. The product is
// formed in floating point because it could wrap in 64 bits, and it is capped just below 2^64,
// beyond which the conversion back would be undefined.
std::uint64_t frames_disk_estimate(std::uint64_t frame_count, std::uint64_t width,
                                   std::uint64_t height) {
  const long double bytes = static_cast<long double>(frame_count) * width * height;
  return bytes >= 1.8e19L ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

void check_frames_disk_space(const fs::path& folder, std::uint64_t frame_count, std::uint64_t width,
                             std::uint64_t height) {
  constexpr std::uint64_t kSpare = 256u << 20;
  constexpr std::uint64_t kMegabyte = 1u << 20;
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0)
    throw system_error(errno);
  // Counts the blocks open to ordinary users, without those reserved for the superuser.
  const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  const std::uint64_t need = frames_disk_estimate(frame_count, width, height);
  // The first test keeps the addition from wrapping when the estimate is at its cap. The 622080000
  // bytes of the example need 890515456 free with the spare, and the message shows them as 594 MB.
  if (need > UINT64_MAX - kSpare || need + kSpare > free)
    throw Error("磁盘空间不足：动画帧约需 " + std::to_string(need / kMegabyte + 1) +
                " MB，所在磁盘只剩 " + std::to_string(free / kMegabyte) + " MB");
}

void render_graphic_frames(const Json& asset, Json& job, bool background, std::stop_token stop) {
  render_frames(asset, &job, background, std::move(stop));
}

// Without a job there is no progress record and no check for a newer save.
void render_graphic_frames(const Json& asset, std::stop_token stop) {
  render_frames(asset, nullptr, false, std::move(stop));
}

} // namespace vantory
