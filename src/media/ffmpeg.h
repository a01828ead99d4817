// The short runs of the media programs (ffmpeg and ffprobe): the encoder list, probes,
// thumbnails, waveforms, previews, frame grabs and silence detection. Each run finds its program
// through program discovery, starts it through support/process and is entered in the media
// process table (as a short run) for as long as its child lives, so that the shut-down walk
// kills it with everything else. Long runs that report progress for a job go through
// `run_media_process` (media/media_runner.h) instead. Callable from any thread, several at once.
#pragma once

#include "support/process.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// How a media file's path is handed to ffmpeg as an input or output: an absolute path as it is,
// any other path behind "file:", so that a path held in a document can never select one of
// ffmpeg's other protocols ("http:", "concat:", "subfile:", ...) or read as an option. The native
// bytes go as they are: an argument vector carries bytes, and a lossy UTF-8 conversion would name
// a different file.
std::string ffmpeg_path_arg(const std::filesystem::path& path);

// Runs the program found for `program` with `args` to its end, standard input from /dev/null,
// and collects its outputs within `limits` (`run_process`). Fails with the program-discovery
// message when it is not found, as `run_process` otherwise.
ProcessOutput run_short_media_process(std::string_view program,
                                      const std::vector<std::string>& args,
                                      const OutputLimits& limits = {}, std::stop_token stop = {});

// `run_short_media_process` with the messages of `run_process_capped`: the standard output, or
// "输出过大", or `program`, " 执行失败: " and the error tail.
std::string run_media_capped(std::string_view program, const std::vector<std::string>& args,
                             std::stop_token stop = {});

// `run_media_capped` of ffmpeg.
std::string run_ffmpeg_capped(const std::vector<std::string>& args, std::stop_token stop = {});

// Runs ffmpeg with `args`, which write the file `temporary`, then moves it over `output`. A
// failed or stopped run and a failed move remove whatever ffmpeg wrote, so no broken file ever
// carries the name that later requests take as finished. Fails as `run_ffmpeg_capped`, or with
// the system's text when the file cannot be moved into place.
void run_ffmpeg_into(const std::vector<std::string>& args, const std::filesystem::path& temporary,
                     const std::filesystem::path& output, std::stop_token stop = {});

// Removes the temporary file of every `run_ffmpeg_into` still running. The shut-down calls it
// once the media children are killed: the desktop ends without waiting for the command threads
// whose own clean-up would remove them, and each would otherwise stay beside the finished files.
// A run whose file is removed fails its move, as a stopped run does.
void remove_ffmpeg_temporaries_in_flight();

} // namespace vantory
