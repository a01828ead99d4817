/*
 * Exercises the real sherpa-onnx engine on audio made on the spot, so espeak-ng, ffmpeg and a
 * Silero voice model must be present where the tests run. One test compares the times of detected
 * speech with times computed from the recording's parts. The others check the loaded version and
 * what happens when audio or models can't be used, down to the message `recognize_speech` gives.
 */
#include "content/sherpa_onnx_api.h"
#include "content/speech_fixture.h"
#include "content/speech_recognition.h"
#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::program_on_path;
using testing::run_program;

const fs::path kVadModel = VANTORY_TEST_SILERO_VAD_MODEL;

// A failing command marks the test as failed with the program's error output, but the assertion
// returns from this helper alone and its caller carries on.
void run(const std::string& program, const std::vector<std::string>& args) {
  testing::RunResult result = run_program(program_on_path(program), args);
  ASSERT_EQ(result.exit_status, 0) << program << ": " << result.err;
}

// An unreadable file counts as 0 samples.
std::size_t sample_count(const fs::path& wav) {
  std::optional<Wave> wave = sherpa_onnx_speech_engine().read_wave(wav);
  return wave ? wave->samples.size() : 0;
}

// Two sentences spoken by espeak-ng, their own leading and trailing silence cut off, placed
// 0.5 s after the start with 1.5 s of silence between them and after them: 16 kHz mono
// 16-bit. The times of the two sentences, in seconds.
struct Recording {
  fs::path path;
  double first_start, first_end, second_start, second_end;
};

Recording make_recording(const fs::path& folder) {
  auto speak = [&](const std::string& text, const std::string& name) {
    fs::path raw = folder / (name + "-raw.wav");
    fs::path trimmed = folder / (name + ".wav");
    run("espeak-ng", {"-w", raw.string(), text});
    // This form of silenceremove trims the start only, so the audio is reversed, trimmed again and
    // turned back to lose its trailing silence as well.
    run("ffmpeg", {"-v", "error", "-i", raw.string(), "-af",
                   "silenceremove=start_periods=1:start_threshold=-50dB,areverse,"
                   "silenceremove=start_periods=1:start_threshold=-50dB,areverse",
                   "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-y", trimmed.string()});
    return trimmed;
  };
  fs::path first = speak("Good morning and welcome to the show", "first");
  fs::path second = speak("This is the second part of the talk", "second");
  Recording recording;
  recording.path = folder / "recording.wav";
  // The delay is in milliseconds and the padding in samples: 500 is 0.5 s, and 24000 at 16 kHz is
  // 1.5 s. Both sentences are padded, so the recording ends in silence too.
  run("ffmpeg", {"-v", "error", "-i", first.string(), "-i", second.string(), "-filter_complex",
                 "[0:a]adelay=delays=500:all=1,apad=pad_len=24000[a];[1:a]apad=pad_len=24000[b];"
                 "[a][b]concat=n=2:v=0:a=1",
                 "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-y", recording.path.string()});
  double first_length = static_cast<double>(sample_count(first)) / kSpeechSampleRate;
  double second_length = static_cast<double>(sample_count(second)) / kSpeechSampleRate;
  // Follows the filter above. With sentences of 2.0 s and 2.2 s, the first lies at 0.5 to 2.5 and
  // the second at 4.0 to 6.2.
  recording.first_start = 0.5;
  recording.first_end = 0.5 + first_length;
  recording.second_start = recording.first_end + 1.5;
  recording.second_end = recording.second_start + second_length;
  return recording;
}

TEST(SherpaOnnx, TheLoadedLibraryIsThePinnedVersion) {
  EXPECT_EQ(sherpa_onnx::loaded_library_version(), sherpa_onnx::kSherpaOnnxVersion);
  EXPECT_EQ(error_of([] { sherpa_onnx::api(); }), "<no error>");
}

class SherpaEngine : public testing::SpeechTest {};

TEST_F(SherpaEngine, VoiceActivityDetectionFindsBothSentencesAtTheirTimes) {
  Recording recording = make_recording(home.path());
  // Asks for more than half a second of speech; a first sentence that couldn't be read would give
  // exactly 0.5 here.
  ASSERT_GT(recording.first_end, 1.0);
  SpeechEngine& engine = sherpa_onnx_speech_engine();
  std::optional<Wave> wave = engine.read_wave(recording.path);
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->sample_rate, kSpeechSampleRate);
  std::vector<SpeechSegment> segments = engine.find_speech(wave->samples, kVadModel);
  ASSERT_EQ(segments.size(), 2u);
  // A segment carries its start and samples but no end: 32000 samples from 0.5 s end at 2.5 s.
  auto end_of = [](const SpeechSegment& segment) {
    return segment.start + static_cast<double>(segment.samples.size()) / kSpeechSampleRate;
  };
  // The tolerance is a tenth of the 1.5 s gap, so a boundary can't pass for one of the other
  // sentence.
  EXPECT_NEAR(segments[0].start, recording.first_start, 0.15);
  EXPECT_NEAR(end_of(segments[0]), recording.first_end, 0.15);
  EXPECT_NEAR(segments[1].start, recording.second_start, 0.15);
  EXPECT_NEAR(end_of(segments[1]), recording.second_end, 0.15);
}

// The cases follow the stages of recognition: reading the file, checking its rate, finding speech,
// loading the recognizer. Each gets one stage further than the case before it, so its message also
// shows that the earlier stages passed.
TEST_F(SherpaEngine, RecognitionStopsAtTheFirstStepThatCannotBeDone) {
  struct Case {
    std::string name;
    // Makes the audio file.
    std::function<void(const fs::path&)> make_audio;
    std::string message;
  };
  auto with_ffmpeg = [](std::vector<std::string> input) {
    // Holds its own copy of the input options, as it runs long after `with_ffmpeg` has returned.
    return [input](const fs::path& audio) {
      std::vector<std::string> args{"-v", "error"};
      args.insert(args.end(), input.begin(), input.end());
      args.insert(args.end(), {"-ac", "1", "-c:a", "pcm_s16le", "-y", audio.string()});
      run("ffmpeg", args);
    };
  };
  // A working voice model is needed for the last two cases, which have to get through speech
  // detection.
  fs::copy_file(kVadModel, models() / "silero_vad.onnx");
  // Not a SenseVoice model: recognition gets as far as loading it.
  testing::write_file(models() / "sensevoice" / "model.int8.onnx", "not a model");
  testing::write_file(models() / "sensevoice" / "tokens.txt", "tokens");
  const std::vector<Case> cases{
      {"bytes that are no WAV",
       [](const fs::path& audio) { testing::write_file(audio, "not a wave file"); },
       "无法读取音频"},
      {"audio at 44.1 kHz",
       with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100"}),
       "音频采样率需为 16000Hz"},
      {"silence", with_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "2"}),
       "未检测到语音"},
      {"speech with a model file that is no model",
       [this](const fs::path& audio) { fs::copy_file(make_recording(home.path()).path, audio); },
       "无法加载 SenseVoice 识别模型"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path audio = home / "audio.wav";
    // `copy_file` refuses an existing target, so the previous case's audio has to go first.
    fs::remove(audio);
    c.make_audio(audio);
    EXPECT_EQ(error_of([&] { recognize_speech(audio, new_job()); }), c.message);
  }
}

TEST_F(SherpaEngine, AMissingSenseVoiceModelDoesNotLoad) {
  ModelPaths paths;
  paths.model = home / "missing" / "model.int8.onnx";
  paths.tokens = home / "missing" / "tokens.txt";
  EXPECT_EQ(sherpa_onnx_speech_engine().load_recognizer(paths), nullptr);
}

TEST_F(SherpaEngine, AVoiceModelThatIsNoModelDoesNotLoad) {
  testing::write_file(home / "bad.onnx", "not a model");
  // One second of zeros at 16 kHz; the error expected is about the model, not the audio.
  std::vector<float> samples(16000);
  EXPECT_EQ(error_of([&] { sherpa_onnx_speech_engine().find_speech(samples, home / "bad.onnx"); }),
            "无法加载语音检测模型");
}

} // namespace
} // namespace vantory
