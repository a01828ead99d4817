// The media process runner: runs one long external program for a running job (ffmpeg for an
// export or an audio extraction, the motion engine for frames) and watches it to the end. The
// child is entered in the media process table while it runs, so shut-down can kill it with its
// children; ffmpeg's "-progress pipe:1" reports become the job's "progress", saved (and sent as
// "job-progress") after every report; the stop token (which the job runtime requests for the
// job's cancel marker and at shut-down) stops the run. The runner neither creates nor finishes
// the job: its caller records the outcome.
//
// Threads: runs on the job's own worker thread and blocks it until the child has ended. Any
// number of runs may go at once; they share only the media process table. The job record passed
// in belongs to the calling job alone while the run lasts.
#pragma once

#include "support/json.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// Runs the program found for `program` with `args` for `job` and returns once it exited with
// code 0. `length` is the length in seconds of the media the run produces; each "out_time_us="
// line sets "progress" to its time over `length`, kept within 0 to 0.99 (null when that is not a
// number), and saves the job. The child's PATH starts with the folder of the ffmpeg in use.
// Fails with:
// - the program-discovery message when the program is not found;
// - the system's message when the child cannot start, be read or be waited for;
// - "缺少字段 id" or "无效的项目或任务 ID" for the job's id, and "媒体进程没有 PID";
// - `save_job`'s message;
// - a `CancelledError` ("任务已取消") when `stop` is requested: the child's group is killed, and
//   a child that ended otherwise while the stop was asked for counts as stopped too;
// - after any other end than exit code 0, the program name, ": " and the last 3000 characters
//   of its standard error.
void run_media_process(const std::vector<std::string>& args, std::string_view program, Json& job,
                       double length, std::stop_token stop = {});

// Runs like `run_media_process` for the job `job_id`, but hands the time in seconds of each
// progress report to `on_time` (on the calling thread) and saves nothing; one of several runs
// of one job that go at once.
void run_timed_media_process(const std::vector<std::string>& args, std::string_view program,
                             const std::string& job_id,
                             const std::function<void(double seconds)>& on_time,
                             std::stop_token stop = {});

// The job progress for `seconds` of media made out of `length`: their ratio kept within 0 to
// 0.99 (the last percent is the caller's, once the output is complete), null when it is not a
// number.
Json media_progress(double seconds, double length);

} // namespace vantory
