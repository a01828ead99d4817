// The transcription job: turns the speech of one asset into that asset's transcript document
// without blocking its caller. `start_transcription` checks the asset, creates a job of kind
// "transcribe" and starts its work on the job runtime; the work extracts the sound as 16 kHz mono
// 16-bit WAV with ffmpeg into a work folder of its own, installs missing speech models, runs
// recognition and imports the result as the asset's transcript. The record's "message" names
// the phase ("提取音轨", "下载识别模型", "正在本地识别语音") and "progress" moves within each
// phase. A cancel (the job's marker, a stop, the shut-down) is seen while ffmpeg runs, during
// model downloads and before each speech segment; the job then ends "cancelled" with
// "任务已取消". On every way out the work folder is removed and the record gets its one final
// save; an earlier transcript stays unless the import succeeded.
//
// Threads: `start_transcription` runs on the caller's thread and returns once the job has
// started; the work runs on the job's own runtime thread. Any number of jobs may run at once,
// for one asset too: the transcript written last is the one that stays.
#pragma once

#include "media/job_runtime.h"
#include "support/json.h"

#include <string_view>

namespace vantory {

// The work folder of a transcription job: "transcribe-<jobId>" in the project folder.
std::filesystem::path transcription_work_dir(std::string_view project_id, std::string_view job_id);

// Loads the project, finds the asset, requires its "hasAudio" to be true, creates the job and
// starts `run_transcription_job` with a copy of the asset as it is now; returns the new record
// (status "running", progress 0). Fails, starting nothing, with the project's loading messages,
// "素材不存在", "素材没有音频", or the job creation's message.
Json start_transcription(std::string_view project_id, std::string_view asset_id);

// The job's work, for the job runtime: fails with the system's text for the work folder,
// "缺少字段 path" / "无效数值 duration" for the asset copy, the messages of the ffmpeg run, of
// the model installation, of recognition and of the import. A `CancelledError` for a cancel.
void run_transcription_job(JobContext& context, std::string_view project_id,
                           std::string_view asset_id, const Json& asset);

} // namespace vantory
