#include "content/transcription_job.h"

#include "content/speech_models.h"
#include "content/speech_recognition.h"
#include "content/transcripts.h"
#include "media/ffmpeg.h"
#include "media/jobs.h"
#include "media/media_runner.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"

#include <cerrno>

namespace vantory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtractingMessage = "提取音轨";
constexpr std::string_view kRecognisingMessage = "正在本地识别语音";

// Removes the work folder with everything in it however the job ends; failures are ignored.
class WorkFolder {
public:
  explicit WorkFolder(fs::path path) : m_path(std::move(path)) {
    // One new folder, not its parents: the project folder must be there.
    std::error_code error;
    if (!fs::create_directory(m_path, error))
      throw system_error(error ? error.value() : EEXIST);
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return m_path; }

private:
  fs::path m_path;
};

// ffmpeg's arguments for the sound of `input` as 16 kHz mono 16-bit PCM in `audio`, with progress
// on standard output.
std::vector<std::string> extraction_args(const fs::path& input, const fs::path& audio) {
  // clang-format off
  return {"-v", "error", "-i", ffmpeg_path_arg(input), "-vn", "-ar", "16000", "-ac", "1",
          "-c:a", "pcm_s16le", "-progress", "pipe:1", "-y", ffmpeg_path_arg(audio)};
  // clang-format on
}

} // namespace

fs::path transcription_work_dir(std::string_view project_id, std::string_view job_id) {
  return project_dir(project_id) / ("transcribe-" + std::string(job_id));
}

Json start_transcription(std::string_view project_id, std::string_view asset_id) {
  const Json project = load_project(project_id);
  const Json& asset = find_asset(project, asset_id);
  const Json& has_audio = json_member(asset, "hasAudio");
  if (!has_audio.is_boolean() || !has_audio.get<bool>())
    throw Error("素材没有音频");
  Json job = create_job(project_id, "transcribe", "");
  start_job(job, [project_id = std::string(project_id), asset_id = std::string(asset_id),
                  asset = asset](JobContext& context) {
    run_transcription_job(context, project_id, asset_id, asset);
  });
  return job;
}

void run_transcription_job(JobContext& context, std::string_view project_id,
                           std::string_view asset_id, const Json& asset) {
  const std::stop_token stop = context.stop_token();
  WorkFolder work(transcription_work_dir(project_id, context.id()));
  const fs::path audio = work.path() / "audio.wav";

  context.job()["message"] = std::string(kExtractingMessage);
  context.frame().save();
  const std::string& input = required_str_arg(asset, "path");
  double duration = required_number_arg(asset, "duration");
  run_media_process(extraction_args(input, audio), "ffmpeg", context.job(), duration, stop);

  install_speech_models(resolve_model_paths(), context.job(), stop);

  context.report_progress(0, std::string(kRecognisingMessage));
  // Recognition saves its progress in a copy: the final record keeps the 0 set above, as a
  // failed or cancelled recognition leaves nothing to show for the time it took.
  Json result = recognize_speech(audio, context.job(), stop);

  ingest_whisper_transcript(project_id, asset_id, result);
  // The transcript is in place: a cancel from now on changes nothing.
  context.commit();
}

} // namespace vantory
