#include "media/media_runner.h"

#include "media/ffmpeg.h"
#include "media/jobs.h"
#include "media/process_table.h"
#include "platform/program_discovery.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/process.h"
#include "support/text.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace vantory {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kErrorTailCharacters = 3000;

fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::absolute(path, error);
  if (error)
    throw system_error(error.value());
  return result;
}

// The child's PATH: the folder of the ffmpeg in use first, so that a program which runs ffmpeg
// itself (the motion engine) finds the same one. None when no ffmpeg is found: PATH stays.
std::optional<std::string> child_search_path() {
  std::optional<fs::path> ffmpeg = find_tool_program("ffmpeg");
  if (!ffmpeg)
    return std::nullopt;
  std::string folder = absolute_path(*ffmpeg).parent_path().string();
  // A folder holding the list separator cannot be one entry of a PATH.
  if (folder.find(':') != std::string::npos)
    throw system_error(EINVAL);
  const char* current = std::getenv("PATH");
  // An empty PATH has no entries; joining it would add an empty entry, the working folder.
  if (!current || *current == '\0')
    return folder;
  return folder + ":" + current;
}

} // namespace

Json media_progress(double seconds, double length) {
  double progress = seconds / length;
  // The last percent stays for the caller's finish: the output is not complete until the
  // program has exited.
  if (progress < 0)
    progress = 0;
  if (progress > 0.99)
    progress = 0.99;
  if (!std::isfinite(progress))
    return Json(nullptr);
  return Json(progress);
}

void run_media_process(const std::vector<std::string>& args, std::string_view program, Json& job,
                       double length, std::stop_token stop) {
  run_timed_media_process(
      args, program, required_str_arg(job, "id"),
      [&](double seconds) {
        job["progress"] = media_progress(seconds, length);
        save_job(job);
      },
      std::move(stop));
}

void run_timed_media_process(const std::vector<std::string>& args, std::string_view program,
                             const std::string& job_id,
                             const std::function<void(double seconds)>& on_time,
                             std::stop_token stop) {
  fs::path found = tool_not_found_error(find_tool_program(program), program);
  SpawnOptions options;
  // Absolute, so that a program found in the working folder is not looked up on PATH again.
  options.program = absolute_path(found);
  options.args = args;
  if (std::optional<std::string> search_path = child_search_path())
    options.env.push_back({"PATH", std::move(*search_path)});
  limit_media_child(options, program);
  // From here on every way out kills a child that still runs (the `ChildProcess` destructor) and
  // removes the table entry (the guard, which goes first).
  ChildProcess child = ChildProcess::spawn(options);

  // The id names the table entry the shut-down walk cancels: it must be a job's.
  MediaProcessGuard registration = register_media_child(parse_entity_id(job_id), child);

  TimedRunEnd end = watch_timed_media_child(child, on_time, std::move(stop));
  throw_if_engine_crashed(program, end.status);
  if (!end.status.success())
    throw Error(std::string(program) + ": " + tail_text(end.error_output, kErrorTailCharacters));
}

} // namespace vantory
