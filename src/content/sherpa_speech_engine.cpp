/*
 * Implements the speech engine on top of the function table that `api()` loads. Audio is read from
 * a wave file, cut into stretches of speech by a voice-activity detector, and turned into JSON
 * results by a recognizer loaded from model files. Each library object is released through the
 * matching function of the same table, by a guard, a destructor, a shared pointer or an explicit
 * call. Reading and decoding report failure as an empty optional and recognizer loading as null,
 * while speech detection throws.
 */
#include "content/sherpa_onnx_api.h"
#include "content/speech_recognition.h"

#include "support/error.h"
#include "support/text.h"

#include <algorithm>

namespace vantory {

namespace {

using namespace sherpa_onnx;

// The library reports some failures (a model file it cannot parse, for one) by letting a C++
// exception out through its C functions, so every call that loads or reads something is
// guarded.

// The detector settings recognition was tuned with.
constexpr float kVadThreshold = 0.5f;
// A pause must last this long to end a segment: 0.3 s of silence stays inside one, 0.6 s splits
// it.
constexpr float kVadMinSilenceSeconds = 0.5f;
constexpr float kVadMinSpeechSeconds = 0.25f;
constexpr float kVadMaxSpeechSeconds = 20.0f;
constexpr float kVadBufferSeconds = 60.0f;
constexpr int32_t kVadThreads = 1;
constexpr int32_t kRecognizerThreads = 4;
constexpr int32_t kFeatureDimension = 80;
constexpr int32_t kMaxActivePaths = 4;

// Owns the recognizer handle, so copying is disabled: a second owner would destroy it twice. The
// reference to the table stays valid because `api()` keeps it for the life of the process.
class SherpaRecognizer final : public SpeechRecognizer {
public:
  SherpaRecognizer(const Api& api, const SherpaOnnxOfflineRecognizer* recognizer)
      : m_api(api), m_recognizer(recognizer) {}
  ~SherpaRecognizer() override { m_api.DestroyOfflineRecognizer(m_recognizer); }
  SherpaRecognizer(const SherpaRecognizer&) = delete;
  SherpaRecognizer& operator=(const SherpaRecognizer&) = delete;

  // Folds a standard exception from any step into the same empty result as a missing stream or a
  // null JSON text, so one bad segment need not end the caller's run.
  std::optional<Json> decode(std::span<const float> samples) override {
    try {
      return decode_or_throw(samples);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

private:
  std::optional<Json> decode_or_throw(std::span<const float> samples) {
    const SherpaOnnxOfflineStream* stream = m_api.CreateOfflineStream(m_recognizer);
    if (!stream)
      return std::nullopt;
    // Destroys the stream on each way out, including the early return below and an exception from
    // decoding.
    struct StreamGuard {
      const Api& api;
      const SherpaOnnxOfflineStream* stream;
      ~StreamGuard() { api.DestroyOfflineStream(stream); }
    } guard{m_api, stream};
    m_api.AcceptWaveformOffline(stream, kSpeechSampleRate, samples.data(),
                                static_cast<int32_t>(samples.size()));
    m_api.DecodeOfflineStream(m_recognizer, stream);
    const char* json = m_api.GetOfflineStreamResultAsJson(stream);
    if (!json)
      return std::nullopt;
    // The text belongs to the library. Copying it first lets it be freed before parsing, so a
    // parse that throws cannot leak it.
    std::string text = json;
    m_api.DestroyOfflineStreamResultJson(json);
    return parse_json(sanitize_utf8(text));
  }

  const Api& m_api;
  const SherpaOnnxOfflineRecognizer* m_recognizer;
};

class SherpaEngine final : public SpeechEngine {
public:
  // The returned samples are not copied: they point into the library's memory, which `storage`
  // keeps alive, so they must not be used after its last copy is gone.
  std::optional<Wave> read_wave(const std::filesystem::path& path) override {
    const Api& library = api();
    const SherpaOnnxWave* read = nullptr;
    try {
      read = library.ReadWave(path.c_str());
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!read)
      return std::nullopt;
    Wave wave;
    // The deleter holds the function pointer itself and so needs no engine or table when it runs.
    wave.storage = std::shared_ptr<const SherpaOnnxWave>(
        read, [free = library.FreeWave](const SherpaOnnxWave* held) { free(held); });
    wave.sample_rate = read->sample_rate;
    // A wave without samples is still returned, with its sample rate.
    if (read->samples && read->num_samples > 0)
      wave.samples =
          std::span<const float>(read->samples, static_cast<std::size_t>(read->num_samples));
    return wave;
  }

  std::vector<SpeechSegment> find_speech(std::span<const float> samples,
                                         const std::filesystem::path& vad_model) override {
    const Api& library = api();
    // The config stores only a pointer to this text, so the string must outlive the create call.
    std::string model = vad_model.string();
    SherpaOnnxVadModelConfig config{};
    config.silero_vad.model = model.c_str();
    config.silero_vad.threshold = kVadThreshold;
    config.silero_vad.min_silence_duration = kVadMinSilenceSeconds;
    config.silero_vad.min_speech_duration = kVadMinSpeechSeconds;
    // The feeding loop below uses the same constant for its chunks, so the two stay equal.
    config.silero_vad.window_size = static_cast<int32_t>(kVadWindowSamples);
    config.silero_vad.max_speech_duration = kVadMaxSpeechSeconds;
    config.sample_rate = kSpeechSampleRate;
    config.num_threads = kVadThreads;
    config.debug = 0;
    const SherpaOnnxVoiceActivityDetector* detector = nullptr;
    try {
      detector = library.CreateVoiceActivityDetector(&config, kVadBufferSeconds);
    } catch (const std::exception&) {
      rethrow_with_context("无法加载语音检测模型");
    }
    if (!detector)
      throw Error("无法加载语音检测模型");
    struct DetectorGuard {
      const Api& api;
      const SherpaOnnxVoiceActivityDetector* detector;
      ~DetectorGuard() { api.DestroyVoiceActivityDetector(detector); }
    } guard{library, detector};

    std::size_t windows = vad_window_count(samples.size());
    for (std::size_t k = 0; k < windows; ++k)
      library.VoiceActivityDetectorAcceptWaveform(detector, samples.data() + k * kVadWindowSamples,
                                                  static_cast<int32_t>(kVadWindowSamples));
    // Closes speech still open at the end of the audio; without it the last segment could be lost.
    library.VoiceActivityDetectorFlush(detector);

    std::vector<SpeechSegment> segments;
    while (!library.VoiceActivityDetectorEmpty(detector)) {
      const SherpaOnnxSpeechSegment* front = library.VoiceActivityDetectorFront(detector);
      // Zero samples with a null pointer is accepted and gives an empty segment; a positive count
      // with a null pointer is not. No guard holds the segment, hence the explicit destroy before
      // the throw.
      if (!front || (front->n > 0 && !front->samples)) {
        if (front)
          library.DestroySpeechSegment(front);
        throw Error("语音分段无效");
      }
      SpeechSegment segment;
      // Turns a sample index into seconds: a start of one and a half times the sample rate gives
      // 1.5.
      segment.start = static_cast<double>(front->start) / kSpeechSampleRate;
      if (front->n > 0)
        segment.samples.assign(front->samples, front->samples + front->n);
      // Removes the segment from the detector's queue, without which the loop would never end. The
      // record from the front call is separate and needs its own destroy, after the samples were
      // copied.
      library.VoiceActivityDetectorPop(detector);
      library.DestroySpeechSegment(front);
      segments.push_back(std::move(segment));
    }
    return segments;
  }

  std::unique_ptr<SpeechRecognizer> load_recognizer(const ModelPaths& paths) override {
    const Api& library = api();
    std::string model = paths.model.string();
    std::string tokens = paths.tokens.string();
    SherpaOnnxOfflineRecognizerConfig config{};
    config.feat_config.sample_rate = kSpeechSampleRate;
    config.feat_config.feature_dim = kFeatureDimension;
    // Only this model family gets a path; the others stay null from the zero-initialisation, which
    // the library takes as not set.
    config.model_config.sense_voice.model = model.c_str();
    config.model_config.sense_voice.language = "auto";
    config.model_config.sense_voice.use_itn = 1;
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = kRecognizerThreads;
    config.model_config.debug = 0;
    config.max_active_paths = kMaxActivePaths;
    config.lm_config.scale = 1.0f;
    config.blank_penalty = 0.0f;
    const SherpaOnnxOfflineRecognizer* recognizer = nullptr;
    try {
      recognizer = library.CreateOfflineRecognizer(&config);
    } catch (const std::exception&) {
      return nullptr;
    }
    if (!recognizer)
      return nullptr;
    return std::make_unique<SherpaRecognizer>(library, recognizer);
  }
};

} // namespace

SpeechEngine& sherpa_onnx_speech_engine() {
  // Built on the first call, safely even when threads race. The engine has no fields, so its
  // callers share no state through it.
  static SherpaEngine engine;
  return engine;
}

} // namespace vantory
