// Local speech recognition: turns the 16 kHz mono WAV file that a transcription job extracted
// into the "segments" of Whisper JSON, with word timings from the recognizer's tokens.
//
// The work of reading audio, finding speech and decoding it goes through a `SpeechEngine`. The
// program uses the sherpa-onnx one (Silero voice activity detection, the SenseVoice offline
// recognizer); tests install a stand-in with `set_speech_engine`, so the transcription job can
// be tested where no SenseVoice model can be had. `recognize_speech` itself does the rest: the
// checks, the order, the word timings, progress and cancellation.
//
// Threads: `recognize_speech` is blocking and processor-heavy; the transcription job runs it on
// a worker thread. Several calls may run at once: each creates and releases its own detector
// and recognizer. The engine slot may be read and replaced from any thread.
#pragma once

#include "content/speech_models.h"
#include "support/json.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace vantory {

// Sample rate of the audio that recognition takes.
inline constexpr int kSpeechSampleRate = 16000;
// The detector is fed windows of exactly this many samples; a shorter rest is never fed.
inline constexpr std::size_t kVadWindowSamples = 512;

// Decoded audio: its sample rate and samples, kept alive by `storage`.
struct Wave {
  int sample_rate = 0;
  std::span<const float> samples;
  std::shared_ptr<const void> storage;
};

// One stretch of speech that the detector found, in time order.
struct SpeechSegment {
  // Seconds from the start of the audio: the first sample's index ÷ 16000.
  double start = 0;
  std::vector<float> samples;
};

// Decodes speech segments with a loaded model; one per recognition call.
class SpeechRecognizer {
public:
  virtual ~SpeechRecognizer() = default;
  // The recognizer's result for one segment at 16 kHz, a JSON object in which "text", "tokens"
  // and "timestamps" (seconds from the segment's start) are read; none when there is no result.
  virtual std::optional<Json> decode(std::span<const float> samples) = 0;
};

class SpeechEngine {
public:
  virtual ~SpeechEngine() = default;
  // The file's audio; none when it cannot be read as WAV.
  virtual std::optional<Wave> read_wave(const std::filesystem::path& path) = 0;
  // The speech in 16 kHz samples, found with the voice-activity model `vad_model`. Fails with
  // "无法加载语音检测模型" when the detector cannot be created and "语音分段无效" when it reports a
  // segment it cannot hand out.
  virtual std::vector<SpeechSegment> find_speech(std::span<const float> samples,
                                                 const std::filesystem::path& vad_model) = 0;
  // A recognizer for the model and tokens of `paths`; none when it cannot be created.
  virtual std::unique_ptr<SpeechRecognizer> load_recognizer(const ModelPaths& paths) = 0;
};

// The sherpa-onnx engine. Its calls fail with "无法加载 sherpa-onnx 语音识别库" when the library
// cannot be loaded.
SpeechEngine& sherpa_onnx_speech_engine();

// Replaces the engine that `recognize_speech` uses and returns the one it replaced; null puts
// the sherpa-onnx engine back. Only tests install another.
std::shared_ptr<SpeechEngine> set_speech_engine(std::shared_ptr<SpeechEngine> engine);

// How many full detector windows `sample_count` samples make.
std::size_t vad_window_count(std::size_t sample_count);

// Recognises the speech of `audio_path` with the models of `resolve_model_paths`, saving the
// job's "progress" (k ÷ n × 0.99 after the k-th of n segments) and looking for its cancel marker
// before each segment. Returns {"segments": [{"start", "end", "text", "words": [{"start",
// "end", "word"}]}], "model": "sensevoice-small-int8", "language": "auto"}, keeping only
// segments whose text is not blank. A word's start and end always lie within its segment.
// Fails with "识别模型不完整，请重新转录以下载模型", "无法读取音频", "音频采样率需为 16000Hz", the
// engine's messages, "未检测到语音", "无法加载 SenseVoice 识别模型", "缺少字段 id", "任务已取消"
// (the marker is deleted; also when `stop` is requested), "识别失败", "未识别到语音内容" and
// `save_job`'s error.
Json recognize_speech(const std::filesystem::path& audio_path, Json job, std::stop_token stop = {});

} // namespace vantory
