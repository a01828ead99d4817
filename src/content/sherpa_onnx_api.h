// Internal to src/content.
// The part of the sherpa-onnx C interface that speech recognition calls, declared here because
// the library ships without a header.
//
// The library is the prebuilt one of the npm package "sherpa-onnx-linux-x64", which the build
// installs into the build tree (src/content/npm). Its records are passed by pointer and read
// whole by the library, so each one below repeats the field order and C types of exactly the
// pinned version; another version may lay them out differently. The pin and these declarations
// therefore live together in this file, CMake refuses a package.json that pins another version,
// and the loader refuses a library that reports another one.
//
// Every record must be zero-initialised before use: a null text and 0 mean "not set".
//
// Threads: `api` may be called from any thread; the library is loaded once per process
// and never unloaded. Detector, recognizer and stream handles belong to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantory::sherpa_onnx {

// The version of the npm package and of the library it holds.
inline constexpr std::string_view kSherpaOnnxVersion = "1.13.4";

extern "C" {

struct SherpaOnnxFeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct SherpaOnnxOfflineParaformerModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineTdnnModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineQwen3ASRModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineParaformerModelConfig paraformer;
  SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineTdnnModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineDolphinModelConfig dolphin;
  SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
  SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
  SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
  SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
};

struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
};

struct SherpaOnnxSileroVadModelConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};

struct SherpaOnnxTenVadModelConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};

struct SherpaOnnxVadModelConfig {
  SherpaOnnxSileroVadModelConfig silero_vad;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  SherpaOnnxTenVadModelConfig ten_vad;
};

struct SherpaOnnxSpeechSegment {
  int32_t start;
  float* samples;
  int32_t n;
};

struct SherpaOnnxWave {
  const float* samples;
  int32_t sample_rate;
  int32_t num_samples;
};

// Handles the library owns; only pointers to them are passed around.
struct SherpaOnnxVoiceActivityDetector;
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

} // extern "C"

// The library's entry points, resolved by name when it is loaded.
struct Api {
  const char* (*GetVersionStr)();

  const SherpaOnnxWave* (*ReadWave)(const char* path);
  void (*FreeWave)(const SherpaOnnxWave* wave);

  const SherpaOnnxVoiceActivityDetector* (*CreateVoiceActivityDetector)(
      const SherpaOnnxVadModelConfig* config, float buffer_size_in_seconds);
  void (*DestroyVoiceActivityDetector)(const SherpaOnnxVoiceActivityDetector* detector);
  void (*VoiceActivityDetectorAcceptWaveform)(const SherpaOnnxVoiceActivityDetector* detector,
                                              const float* samples, int32_t n);
  int32_t (*VoiceActivityDetectorEmpty)(const SherpaOnnxVoiceActivityDetector* detector);
  const SherpaOnnxSpeechSegment* (*VoiceActivityDetectorFront)(
      const SherpaOnnxVoiceActivityDetector* detector);
  void (*VoiceActivityDetectorPop)(const SherpaOnnxVoiceActivityDetector* detector);
  void (*VoiceActivityDetectorFlush)(const SherpaOnnxVoiceActivityDetector* detector);
  void (*DestroySpeechSegment)(const SherpaOnnxSpeechSegment* segment);

  const SherpaOnnxOfflineRecognizer* (*CreateOfflineRecognizer)(
      const SherpaOnnxOfflineRecognizerConfig* config);
  void (*DestroyOfflineRecognizer)(const SherpaOnnxOfflineRecognizer* recognizer);
  const SherpaOnnxOfflineStream* (*CreateOfflineStream)(
      const SherpaOnnxOfflineRecognizer* recognizer);
  void (*DestroyOfflineStream)(const SherpaOnnxOfflineStream* stream);
  void (*AcceptWaveformOffline)(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                const float* samples, int32_t n);
  void (*DecodeOfflineStream)(const SherpaOnnxOfflineRecognizer* recognizer,
                              const SherpaOnnxOfflineStream* stream);
  const char* (*GetOfflineStreamResultAsJson)(const SherpaOnnxOfflineStream* stream);
  void (*DestroyOfflineStreamResultJson)(const char* json);
};

// The text of a failure to load the library.
inline constexpr std::string_view kLibraryLoadFailedMessage = "无法加载 sherpa-onnx 语音识别库";

// Where the build installed the library.
std::filesystem::path library_path();

// The entry points of the loaded library, loading it on first use. Fails with
// `kLibraryLoadFailedMessage`, the loader's or the version's complaint beneath it, when the
// library cannot be loaded, lacks an entry point or is not `kSherpaOnnxVersion`; a later call
// tries again.
const Api& api();

// The version the library reports of itself, loading it without the version check.
std::string loaded_library_version();

} // namespace vantory::sherpa_onnx
