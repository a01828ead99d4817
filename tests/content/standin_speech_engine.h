// A stand-in for the sherpa-onnx speech engine, for tests that cannot have a SenseVoice model:
// the audio file only has to exist, the speech segments and the recognizer's results are
// scripted. Install it with `ScopedSpeechEngine`. Its calls may come from any one thread at a
// time; the counters may be read from any thread.
#pragma once

#include "content/speech_recognition.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantory::testing {

// The result the recognizer gives for a segment.
inline Json decoded(const std::string& text, Json tokens = Json::array(),
                    Json timestamps = Json::array()) {
  Json result = Json::object();
  result["text"] = text;
  result["tokens"] = std::move(tokens);
  result["timestamps"] = std::move(timestamps);
  return result;
}

class StandInSpeechEngine final : public SpeechEngine {
public:
  struct Segment {
    double start = 0;
    std::size_t sample_count = 0;
    // The recognizer's result for this segment; none means "no result".
    std::optional<Json> result;
  };

  // The sample rate the audio reports.
  int sample_rate = kSpeechSampleRate;
  std::vector<Segment> segments;
  bool recognizer_loads = true;
  // Runs while the segment of this index is decoded.
  std::function<void(std::size_t index)> while_decoding;

  std::atomic<std::size_t> decoded{0};

  std::optional<Wave> read_wave(const std::filesystem::path& path) override {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
      return std::nullopt;
    auto samples = std::make_shared<std::vector<float>>(total_samples());
    Wave wave;
    wave.sample_rate = sample_rate;
    wave.samples = *samples;
    wave.storage = samples;
    return wave;
  }

  std::vector<SpeechSegment> find_speech(std::span<const float>,
                                         const std::filesystem::path&) override {
    std::vector<SpeechSegment> found;
    for (const auto& segment : segments)
      found.push_back({segment.start, std::vector<float>(segment.sample_count)});
    return found;
  }

  std::unique_ptr<SpeechRecognizer> load_recognizer(const ModelPaths&) override {
    if (!recognizer_loads)
      return nullptr;
    return std::make_unique<Recognizer>(*this);
  }

private:
  class Recognizer final : public SpeechRecognizer {
  public:
    explicit Recognizer(StandInSpeechEngine& engine) : m_engine(engine) {}
    std::optional<Json> decode(std::span<const float>) override {
      std::size_t index = m_engine.decoded++;
      if (m_engine.while_decoding)
        m_engine.while_decoding(index);
      return index < m_engine.segments.size() ? m_engine.segments[index].result : std::nullopt;
    }

  private:
    StandInSpeechEngine& m_engine;
  };

  std::size_t total_samples() const {
    std::size_t total = 0;
    for (const auto& segment : segments)
      total = std::max(total, static_cast<std::size_t>(segment.start * kSpeechSampleRate) +
                                  segment.sample_count);
    return total;
  }
};

// Installs an engine for the life of the object, then puts the previous one back.
class ScopedSpeechEngine {
public:
  explicit ScopedSpeechEngine(std::shared_ptr<SpeechEngine> engine)
      : m_previous(set_speech_engine(std::move(engine))) {}
  ~ScopedSpeechEngine() { set_speech_engine(m_previous); }
  ScopedSpeechEngine(const ScopedSpeechEngine&) = delete;
  ScopedSpeechEngine& operator=(const ScopedSpeechEngine&) = delete;

private:
  std::shared_ptr<SpeechEngine> m_previous;
};

} // namespace vantory::testing
