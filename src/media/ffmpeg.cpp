#include "media/ffmpeg.h"

#include "media/process_table.h"
#include "platform/program_discovery.h"
#include "support/error.h"

#include <mutex>
#include <set>
#include <system_error>

namespace vantory {

namespace {

// The temporary files of the runs of `run_ffmpeg_into` now; a name twice for two runs at once.
std::mutex g_temporaries_mutex;
std::multiset<std::filesystem::path>& temporaries_in_flight() {
  static std::multiset<std::filesystem::path> paths;
  return paths;
}

// Enters one run's temporary file for as long as the run lasts.
class TemporaryInFlight {
public:
  explicit TemporaryInFlight(const std::filesystem::path& path) {
    std::lock_guard lock(g_temporaries_mutex);
    m_entry = temporaries_in_flight().insert(path);
  }
  TemporaryInFlight(const TemporaryInFlight&) = delete;
  TemporaryInFlight& operator=(const TemporaryInFlight&) = delete;
  ~TemporaryInFlight() {
    std::lock_guard lock(g_temporaries_mutex);
    temporaries_in_flight().erase(m_entry);
  }

private:
  std::multiset<std::filesystem::path>::iterator m_entry;
};

} // namespace

std::string ffmpeg_path_arg(const std::filesystem::path& path) {
  if (path.is_absolute())
    return path.native();
  return "file:" + path.native();
}

ProcessOutput run_short_media_process(std::string_view program,
                                      const std::vector<std::string>& args,
                                      const OutputLimits& limits, std::stop_token stop) {
  SpawnOptions options;
  options.program = require_tool_program(program);
  options.args = args;
  ChildProcess child = ChildProcess::spawn(options);
  MediaProcessGuard registration = register_short_media_child(child);
  return collect_process_output(child, limits, std::move(stop));
}

std::string run_media_capped(std::string_view program, const std::vector<std::string>& args,
                             std::stop_token stop) {
  return capped_output(program, run_short_media_process(program, args, {}, std::move(stop)));
}

std::string run_ffmpeg_capped(const std::vector<std::string>& args, std::stop_token stop) {
  return run_media_capped("ffmpeg", args, std::move(stop));
}

void run_ffmpeg_into(const std::vector<std::string>& args, const std::filesystem::path& temporary,
                     const std::filesystem::path& output, std::stop_token stop) {
  TemporaryInFlight in_flight(temporary);
  std::error_code ignored;
  try {
    run_ffmpeg_capped(args, std::move(stop));
  } catch (...) {
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::filesystem::remove(temporary, ignored);
    throw system_error(error.value());
  }
}

void remove_ffmpeg_temporaries_in_flight() {
  std::lock_guard lock(g_temporaries_mutex);
  std::error_code ignored;
  for (const std::filesystem::path& path : temporaries_in_flight())
    std::filesystem::remove(path, ignored);
}

} // namespace vantory
