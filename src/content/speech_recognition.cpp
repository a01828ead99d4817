#include "content/speech_recognition.h"

#include "content/job_cancel.h"
#include "media/jobs.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vantory {

namespace {

std::mutex g_engine_mutex; // guards g_engine
std::shared_ptr<SpeechEngine> g_engine;

std::shared_ptr<SpeechEngine> current_engine() {
  std::lock_guard lock(g_engine_mutex);
  if (g_engine)
    return g_engine;
  // The sherpa-onnx engine lives for the whole process; the pointer does not own it.
  return std::shared_ptr<SpeechEngine>(&sherpa_onnx_speech_engine(), [](SpeechEngine*) {});
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The tokens and their timestamps when the result has as many finite timestamps as text
// tokens; otherwise the segment gets no words.
bool read_token_times(const Json& result, std::vector<std::string>& tokens,
                      std::vector<double>& times) {
  const Json& token_values = json_member(result, "tokens");
  const Json& time_values = json_member(result, "timestamps");
  if (!token_values.is_array() || !time_values.is_array() ||
      token_values.size() != time_values.size())
    return false;
  for (std::size_t j = 0; j < token_values.size(); ++j) {
    if (!token_values[j].is_string() || !time_values[j].is_number())
      return false;
    double time = time_values[j].get<double>();
    if (!std::isfinite(time))
      return false;
    tokens.push_back(token_values[j].get<std::string>());
    times.push_back(time);
  }
  return true;
}

// A word per token: from its timestamp to the next token's (the segment's end for the last),
// both kept within the segment. A timestamp past the segment's end gives a word of no length at
// the end, never one that ends before it starts.
Json segment_words(const Json& result, double segment_start, double segment_end) {
  Json words = Json::array();
  std::vector<std::string> tokens;
  std::vector<double> times;
  if (!read_token_times(result, tokens, times))
    return words;
  for (std::size_t j = 0; j < tokens.size(); ++j) {
    double start = std::min(std::max(segment_start + times[j], segment_start), segment_end);
    double next = j + 1 < tokens.size() ? segment_start + times[j + 1] : segment_end;
    double end = std::min(std::max(next, start), segment_end);
    Json word = Json::object();
    word["start"] = start;
    word["end"] = end;
    word["word"] = std::move(tokens[j]);
    words.push_back(std::move(word));
  }
  return words;
}

std::string segment_text(const Json& result) {
  const Json& text = json_member(result, "text");
  if (!text.is_string())
    return {};
  return trim_white_space(sanitize_utf8(text.get_ref<const std::string&>()));
}

} // namespace

std::shared_ptr<SpeechEngine> set_speech_engine(std::shared_ptr<SpeechEngine> engine) {
  std::lock_guard lock(g_engine_mutex);
  std::swap(g_engine, engine);
  return engine;
}

std::size_t vad_window_count(std::size_t sample_count) {
  return sample_count / kVadWindowSamples;
}

Json recognize_speech(const std::filesystem::path& audio_path, Json job, std::stop_token stop) {
  ModelPaths paths = resolve_model_paths();
  if (!is_file(paths.model) || !is_file(paths.tokens) || !is_file(paths.vad))
    throw Error("识别模型不完整，请重新转录以下载模型");
  std::shared_ptr<SpeechEngine> engine = current_engine();
  std::optional<Wave> wave = engine->read_wave(audio_path);
  if (!wave)
    throw Error("无法读取音频");
  if (wave->sample_rate != kSpeechSampleRate)
    throw Error("音频采样率需为 16000Hz");
  std::vector<SpeechSegment> segments = engine->find_speech(wave->samples, paths.vad);
  // The segments hold copies of their samples; the whole recording is no longer needed.
  wave.reset();
  if (segments.empty())
    throw Error("未检测到语音");
  std::unique_ptr<SpeechRecognizer> recognizer = engine->load_recognizer(paths);
  if (!recognizer)
    throw Error("无法加载 SenseVoice 识别模型");
  const std::string id = required_str_arg(job, "id");
  job_cancel_marker_path(id); // refuses an id that is no UUID

  Json kept = Json::array();
  for (std::size_t k = 0; k < segments.size(); ++k) {
    throw_if_job_cancelled(id, stop);
    const SpeechSegment& segment = segments[k];
    std::optional<Json> result = recognizer->decode(segment.samples);
    if (!result)
      throw Error("识别失败");
    double end = segment.start + static_cast<double>(segment.samples.size()) / kSpeechSampleRate;
    Json words = segment_words(*result, segment.start, end);
    std::string text = segment_text(*result);
    if (!text.empty()) {
      Json entry = Json::object();
      entry["start"] = segment.start;
      entry["end"] = end;
      entry["text"] = std::move(text);
      entry["words"] = std::move(words);
      kept.push_back(std::move(entry));
    }
    job["progress"] = static_cast<double>(k + 1) / static_cast<double>(segments.size()) * 0.99;
    save_job(job);
  }
  if (kept.empty())
    throw Error("未识别到语音内容");
  Json answer = Json::object();
  answer["segments"] = std::move(kept);
  answer["model"] = "sensevoice-small-int8";
  answer["language"] = "auto";
  return answer;
}

} // namespace vantory
