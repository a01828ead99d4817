// The speech model files that local recognition needs: a SenseVoice model with its tokens file
// and a Silero voice-activity model. Where they are looked for (the data folder's "models", or
// the setting "senseVoiceModelPath"), whether they are ready, what `doctor` reports about them,
// and how a transcription job installs missing ones from the sherpa-onnx release location
// (downloads through libcurl, the SenseVoice archive unpacked with the system's "tar").
//
// Threads: every function may be called from any thread. An installation runs on the calling
// job's own thread and blocks it; installations in this process and in others take turns
// through one lock ("models/.install.lock"), so two jobs never unpack into one folder at once.
// The job record passed in belongs to the calling job alone while the call lasts.
#pragma once

#include "support/json.h"

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

struct ModelPaths {
  // The SenseVoice model file.
  std::filesystem::path model;
  // The tokens file of that model.
  std::filesystem::path tokens;
  // The Silero voice-activity model file; always "models/silero_vad.onnx" of the data folder.
  std::filesystem::path vad;
  // True when `model` came from the setting "senseVoiceModelPath".
  bool from_setting = false;
};

// The name of the SenseVoice archive at the release location, and of its top folder.
inline constexpr std::string_view kSenseVoiceArchiveName =
    "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2";
inline constexpr std::string_view kSenseVoiceArchiveFolder =
    "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17";
// The name of the voice-activity model at the release location.
inline constexpr std::string_view kSileroVadFileName = "silero_vad.onnx";

// The sherpa-onnx release location of ASR models: `VANTORY_MODEL_BASE_URL` when it is set and
// not empty (tests point it at a local server), else the project's public "asr-models" release.
std::string model_release_base_url();

// <data folder>/models.
std::filesystem::path models_dir();

// The paths in use: the setting's model when "senseVoiceModelPath" is a non-empty text (taken
// exactly as stored) with "tokens.txt" beside it, else the default "models/sensevoice" files.
// Never fails.
ModelPaths resolve_model_paths();

// True when the model, the tokens file and the voice-activity model are regular files.
bool transcription_models_ready();

// The "transcription" member of `doctor`'s reply: "engine" "sensevoice", "senseVoiceModel" (ready
// or not), "senseVoiceModelPath" (the stored setting as it is, null when absent) and
// "autoDownload" (false when the setting names the model).
Json transcription_status();

struct DownloadOptions {
  // A transfer slower than one byte per second for this long fails as a lost connection.
  std::chrono::seconds stall_limit{60};
};

// Downloads `url` to `destination` through a temporary file beside it (its last extension
// replaced by a new UUID and ".part"), which is moved over the destination when complete and
// deleted on any failure. With a Content-Length, every received chunk sets the job's "progress"
// between `progress_from` and `progress_to` and saves the job. Fails with:
// - "无法连接模型下载地址，请检查网络" when no response arrives or the transfer stalls;
// - "下载识别模型失败（" status and reason phrase "）" for a status outside 200–299;
// - "任务已取消" when the job's cancel marker appears (it is deleted) or `stop` is requested;
// - "缺少字段 id" for a job without a text id; the client's text for a broken transfer; the
//   system's text when the file cannot be written or moved; `save_job`'s error.
void download_model_file(const std::string& url, const std::filesystem::path& destination,
                         Json& job, double progress_from, double progress_to,
                         std::stop_token stop = {}, const DownloadOptions& options = {});

// The model step of a transcription job: does nothing when the three files exist; fails with
// "设置中的 SenseVoice 模型路径无效，请检查模型文件" when the setting names the model; otherwise
// sets the job's "message" to "下载识别模型" and "progress" to 0, and downloads what is missing
// (the SenseVoice archive over 0 to 0.9, unpacking only its three named members; the
// voice-activity model over 0.9 to 0.98). After a failure nothing this call moved into place
// is left, and no archive or unpack folder remains; models that were there before stay. Fails
// with the messages of `download_model_file`, "识别模型解压失败" for an archive that tar cannot
// unpack or that holds a link where a model file should be or a member outside its folder, and
// the system's text when a file cannot be moved.
void install_speech_models(const ModelPaths& paths, Json& job, std::stop_token stop = {});

} // namespace vantory
