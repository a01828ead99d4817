// The short runs of the media programs (ffmpeg and ffprobe): the encoder list, probes,
// thumbnails, waveforms, previews, frame grabs and silence detection. Each run finds its program
// through program discovery, starts it through support/process and is entered in the media
// process table (as a short run) for as long as its child lives, so that the shut-down walk
// kills it with everything else. Long runs that report progress for a job go through
// `run_media_process` (media/media_runner.h) instead. Callable from any thread, several at once.
#pragma once

#include "support/process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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
// "输出过大", or `program`, " 执行失败: " and the error tail. The motion engine's refusal (exit
// code 1 with one line of error output) fails with that line, the whole failure as its cause.
std::string run_media_capped(std::string_view program, const std::vector<std::string>& args,
                             std::stop_token stop = {});

// `run_short_media_process` that may last at most `limit`: a run still going then is killed and
// fails with `timeout_message`. A stop request fails as in `run_short_media_process`.
ProcessOutput run_short_media_process_within(std::string_view program,
                                             const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit,
                                             std::string_view timeout_message,
                                             std::stop_token stop = {});

// The motion engine ("node" running the engine's script) is the one media child that draws
// what a document describes, so a hostile scene could make it take any amount of memory or
// time: it runs under an address-space limit, a short run of it under a time limit, and a crash
// (a signal, or any exit code but 0 and its own failure code 1) fails with one sentence.
inline constexpr std::uint64_t kMotionEngineAddressSpace = std::uint64_t{8} << 30;
inline constexpr std::chrono::seconds kMotionEngineShortRunTime{120};
inline constexpr std::string_view kMotionEngineCrashMessage =
    "动画引擎无法绘制这个场景：所需内存或绘制范围超出了引擎的限制，请缩小元素或减少嵌套的半透明分组"
    "后重试";
inline constexpr std::string_view kMotionEngineTimeoutMessage =
    "动画引擎绘制超时：场景过于复杂，请简化后重试";

// Puts the child about to be started for `program` from `options` under the limits of its kind
// (the motion engine's address space, taking hold before the engine runs); nothing for other
// programs.
void limit_media_child(SpawnOptions& options, std::string_view program);

// Replaces the engine's address-space limit (none: back to `kMotionEngineAddressSpace`), so that
// a test can reach it without taking gigabytes of the machine.
void set_motion_engine_address_space_for_testing(std::optional<std::uint64_t> bytes);

// Fails with `kMotionEngineCrashMessage` when `program` is the motion engine and `status` is a
// crash rather than an answer.
void throw_if_engine_crashed(std::string_view program, const ExitStatus& status);

// `run_media_capped` of ffmpeg.
std::string run_ffmpeg_capped(const std::vector<std::string>& args, std::stop_token stop = {});

// Runs ffmpeg with `args`, which write the file `temporary`, then moves it over `output`. A
// failed or stopped run and a failed move remove whatever ffmpeg wrote, so no broken file ever
// carries the name that later requests take as finished. Fails as `run_ffmpeg_capped`, or with
// the system's text when the file cannot be moved into place.
// With `on_time`, ffmpeg also reports its progress ("-progress pipe:1"), and the time in seconds of
// each report goes to `on_time` on the calling thread while the run lasts.
void run_ffmpeg_into(const std::vector<std::string>& args, const std::filesystem::path& temporary,
                     const std::filesystem::path& output, std::stop_token stop = {},
                     const std::function<void(double seconds)>& on_time = {});

// How a watched media run ended: its exit status and what was kept of its error output.
struct TimedRunEnd {
  ExitStatus status;
  std::string error_output;
};

// Watches the started media child `child` (entered in the media process table by the caller) to
// its end, handing the time in seconds of each progress report on its standard output to
// `on_time` on the calling thread. A stop, or a child that failed while a stop was asked for,
// fails with a `CancelledError`.
TimedRunEnd watch_timed_media_child(ChildProcess& child,
                                    const std::function<void(double seconds)>& on_time,
                                    std::stop_token stop);

// The time in seconds of one line of ffmpeg's "-progress" output ("out_time_us=…"), or none when
// the line is no time report that can be read; a time beyond a double's range counts as past
// the end.
std::optional<double> ffmpeg_progress_seconds(std::string_view line);

// Removes the temporary file of every `run_ffmpeg_into` still running. The shut-down calls it
// once the media children are killed: the desktop ends without waiting for the command threads
// whose own clean-up would remove them, and each would otherwise stay beside the finished files.
// A run whose file is removed fails its move, as a stopped run does.
void remove_ffmpeg_temporaries_in_flight();

} // namespace vantory
