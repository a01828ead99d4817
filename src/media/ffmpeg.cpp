#include "media/ffmpeg.h"

#include "media/process_table.h"
#include "platform/program_discovery.h"

namespace vantory {

std::string ffmpeg_path_arg(const std::filesystem::path& path) {
  if (path.is_absolute())
    return path.string();
  return "file:" + path.string();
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

} // namespace vantory
