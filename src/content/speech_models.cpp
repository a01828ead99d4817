#include "content/speech_models.h"

#include "content/job_cancel.h"
#include "content/model_archive.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "platform/settings.h"
#include "support/error.h"
#include "support/process.h"
#include "support/uuid.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantory {

namespace {

// The sherpa-onnx project's public release of ASR models.
constexpr std::string_view kDefaultModelBaseUrl =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models";

constexpr std::string_view kSettingKey = "senseVoiceModelPath";
constexpr std::string_view kSettingModelInvalidMessage =
    "设置中的 SenseVoice 模型路径无效，请检查模型文件";
// The files taken from the archive's folder, in the order they are moved into place.
constexpr std::string_view kSenseVoiceFiles[] = {"model.int8.onnx", "tokens.txt", "LICENSE"};
// How often a waiting installation looks at the lock and at its cancel marker.
constexpr auto kLockPollInterval = std::chrono::milliseconds(100);

ModelPaths model_paths_from(const Json& settings) {
  std::filesystem::path models = models_dir();
  ModelPaths paths;
  const Json& setting = json_member(settings, kSettingKey);
  if (setting.is_string() && !setting.get_ref<const std::string&>().empty()) {
    paths.model = setting.get<std::string>();
    paths.from_setting = true;
  } else {
    paths.model = models / "sensevoice" / "model.int8.onnx";
  }
  // Only a bare root has no folder that could hold the tokens file.
  paths.tokens = paths.model.has_relative_path() ? paths.model.parent_path() / "tokens.txt"
                                                 : models / "sensevoice" / "tokens.txt";
  paths.vad = models / "silero_vad.onnx";
  return paths;
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool all_present(const ModelPaths& paths) {
  return is_file(paths.model) && is_file(paths.tokens) && is_file(paths.vad);
}

std::string job_id_of(const Json& job) {
  const Json& id = json_member(job, "id");
  return id.is_string() ? id.get<std::string>() : std::string();
}

// Makes installations take turns: a mutex between the jobs of this process, an flock on
// "models/.install.lock" between processes. Waiting stays cancellable.
class InstallLock {
public:
  InstallLock(const std::filesystem::path& models, const std::string& job_id,
              const std::stop_token& stop)
      : m_guard(s_mutex, std::defer_lock) {
    while (!m_guard.try_lock_for(kLockPollInterval))
      throw_if_job_cancelled(job_id, stop);
    // Close-on-exec: a child started meanwhile (ffmpeg of another job) must not hold the lock.
    int fd = ::open((models / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      throw system_error(errno);
    m_fd = UniqueFd(fd);
    while (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR)
        continue;
      if (errno != EWOULDBLOCK)
        throw system_error(errno);
      throw_if_job_cancelled(job_id, stop);
      std::this_thread::sleep_for(kLockPollInterval);
    }
  }

private:
  static std::timed_mutex s_mutex; // held by the installation of this process that runs
  std::unique_lock<std::timed_mutex> m_guard;
  UniqueFd m_fd; // closing it releases the flock
};

std::timed_mutex InstallLock::s_mutex;

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Downloads and unpacks the SenseVoice archive into "models/sensevoice"; `moved` collects each
// file as it is moved into place.
void install_sensevoice(const std::filesystem::path& models, Json& job, const std::stop_token& stop,
                        std::vector<std::filesystem::path>& moved) {
  std::filesystem::path archive = models / "sensevoice.tar.bz2";
  download_model_file(model_release_base_url() + "/" + std::string(kSenseVoiceArchiveName), archive,
                      job, 0.0, 0.9, stop);
  std::filesystem::path unpack = models / ("sensevoice-extract-" + new_uuid());
  // One new folder of its own: it must not exist yet.
  if (::mkdir(unpack.c_str(), 0755) != 0)
    throw system_error(errno);
  struct Cleanup {
    std::filesystem::path unpack, archive;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(unpack, ignored);
      std::filesystem::remove(archive, ignored);
    }
  } cleanup{unpack, archive};

  std::string folder(kSenseVoiceArchiveFolder);
  std::vector<std::string> members;
  for (auto name : kSenseVoiceFiles)
    members.push_back(folder + "/" + std::string(name));
  extract_archive_members(archive, unpack, members);
  std::filesystem::path target = models / "sensevoice";
  std::error_code error;
  std::filesystem::create_directories(target, error);
  if (error)
    throw system_error(error.value());
  for (auto name : kSenseVoiceFiles) {
    std::filesystem::rename(unpack / folder / name, target / name, error);
    if (error)
      throw system_error(error.value());
    moved.push_back(target / name);
  }
}

} // namespace

std::string model_release_base_url() {
  const char* base = std::getenv("VANTORY_MODEL_BASE_URL");
  if (base && *base)
    return base;
  return std::string(kDefaultModelBaseUrl);
}

std::filesystem::path models_dir() {
  return data_dir() / "models";
}

ModelPaths resolve_model_paths() {
  return model_paths_from(load_settings());
}

bool transcription_models_ready() {
  return all_present(resolve_model_paths());
}

Json transcription_status() {
  Json settings = load_settings();
  ModelPaths paths = model_paths_from(settings);
  Json status = Json::object();
  status["engine"] = "sensevoice";
  status["senseVoiceModel"] = all_present(paths);
  status["senseVoiceModelPath"] = json_member(settings, kSettingKey);
  status["autoDownload"] = !paths.from_setting;
  return status;
}

void install_speech_models(const ModelPaths& paths, Json& job, std::stop_token stop) {
  if (all_present(paths))
    return;
  // Nothing is downloaded for a model the user chose, not even the voice-activity model.
  if (paths.from_setting)
    throw Error(std::string(kSettingModelInvalidMessage));
  job["message"] = "下载识别模型";
  job["progress"] = 0;
  save_job(job);
  std::filesystem::path models = models_dir();
  std::error_code error;
  std::filesystem::create_directories(models, error);
  if (error)
    throw system_error(error.value());

  InstallLock lock(models, job_id_of(job), stop);
  // Another installation may have finished while this one waited.
  if (all_present(paths))
    return;
  std::vector<std::filesystem::path> moved;
  try {
    if (!is_file(paths.model) || !is_file(paths.tokens))
      install_sensevoice(models, job, stop, moved);
    if (!is_file(paths.vad))
      download_model_file(model_release_base_url() + "/" + std::string(kSileroVadFileName),
                          paths.vad, job, 0.9, 0.98, stop);
  } catch (...) {
    // A model that worked before this run stays; only what this run put in place goes.
    remove_quietly(models / "sensevoice.tar.bz2");
    for (const auto& path : moved)
      remove_quietly(path);
    ::rmdir((models / "sensevoice").c_str());
    throw;
  }
}

} // namespace vantory
