/*
 * Runs `recognize_speech` against a scripted engine and checks the JSON answer, the saved
 * progress, cancelling and the error messages, then checks `vad_window_count` on its own. The
 * fixture writes the model files and an audio file and installs the engine before each test. A
 * test then scripts the engine's segments and starts a job. The engine's `decoded` counter doubles
 * as the index of the next scripted result, so a test that reuses an engine has to reset it.
 */
#include "content/speech_fixture.h"
#include "content/speech_recognition.h"
#include "content/standin_speech_engine.h"
#include "media/jobs.h"
#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::decoded;
using testing::error_of;
using testing::keys_of;
using testing::ScopedSpeechEngine;
using testing::StandInSpeechEngine;

class Recognition : public testing::SpeechTest {
protected:
  // The test keeps its own pointer so that it can script the engine after installing it.
  // `installed` must be declared below, since members are initialised in order.
  std::shared_ptr<StandInSpeechEngine> engine = std::make_shared<StandInSpeechEngine>();
  ScopedSpeechEngine installed{engine};
  // Built from the base class's `home` during construction, before `SetUp` runs.
  std::filesystem::path audio = home / "audio.wav";

  void SetUp() override {
    SpeechTest::SetUp();
    install_model_files();
    // The content is never parsed: the scripted engine only needs a regular file and takes the
    // length from its segments.
    testing::write_file(audio, "RIFF");
  }
};

TEST_F(Recognition, WordsFollowTheTokenTimestampsWithinTheirSegment) {
  struct Word {
    double start, end;
    std::string word;
  };
  // Token timestamps count from the segment's start, the expected words from the start of the
  // audio: 0.5 in a segment at 1.0 gives 1.5. Results are held within the segment, so -0.2 gives
  // 1.0 instead of 0.8, and 1.5 gives 2.0 instead of 2.5.
  struct Case {
    std::string name;
    Json tokens, timestamps;
    std::vector<Word> words;
  };
  // One segment from 1 s to 2 s (16000 samples).
  const std::vector<Case> cases{
      {"each word runs to the next token, the last to the segment's end",
       {"你", "好"},
       {0.1, 0.5},
       {{1.1, 1.5, "你"}, {1.5, 2.0, "好"}}},
      {"a timestamp before the segment starts at the segment's start",
       {"a", "b"},
       {-0.2, 0.3},
       {{1.0, 1.3, "a"}, {1.3, 2.0, "b"}}},
      {"a timestamp past the segment's end gives an empty word at the end",
       {"a", "b"},
       {0.2, 1.5},
       {{1.2, 2.0, "a"}, {2.0, 2.0, "b"}}},
      {"a token earlier than the one before ends where it starts",
       {"a", "b"},
       {0.6, 0.4},
       {{1.6, 1.6, "a"}, {1.4, 2.0, "b"}}},
      {"token texts are kept exactly",
       {" hello", "world "},
       {0, 0.5},
       {{1.0, 1.5, " hello"}, {1.5, 2.0, "world "}}},
      {"no timestamps give no words", {"a", "b"}, nullptr, {}},
      {"fewer timestamps than tokens give no words", {"a", "b"}, {0.1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json result = decoded("text", c.tokens, c.timestamps);
    // Removes the key, so this case covers a result without timestamps, not one holding null.
    if (c.timestamps.is_null())
      result.erase("timestamps");
    engine->segments = {{1.0, 16000, result}};
    // Without the reset the second case would ask for result 1 of a one-segment script and get
    // none.
    engine->decoded = 0;
    Json answer = recognize_speech(audio, new_job());
    const Json& segment = answer.at("segments").at(0);
    EXPECT_EQ(segment.at("start"), 1.0);
    EXPECT_EQ(segment.at("end"), 2.0);
    const Json& words = segment.at("words");
    // Must stop the test on a mismatch, because the loop below indexes `words` by the expected
    // count.
    ASSERT_EQ(words.size(), c.words.size());
    for (std::size_t j = 0; j < c.words.size(); ++j) {
      SCOPED_TRACE(j);
      EXPECT_EQ(keys_of(words[j]), (std::vector<std::string>{"start", "end", "word"}));
      EXPECT_DOUBLE_EQ(words[j].at("start").get<double>(), c.words[j].start);
      EXPECT_DOUBLE_EQ(words[j].at("end").get<double>(), c.words[j].end);
      EXPECT_EQ(words[j].at("word"), c.words[j].word);
      // Holds even for tokens in the wrong order: 0.6 followed by 0.4 gives a first word from 1.6
      // to 1.6, not one that ends at 1.4.
      EXPECT_LE(words[j].at("start").get<double>(), words[j].at("end").get<double>());
    }
  }
}

TEST_F(Recognition, KeepsSegmentsWithTextAndSavesProgressAfterEverySegment) {
  // The second text is blank, counting the ideographic space U+3000, so its segment is dropped.
  // The ends follow from the sample counts: 0.5 + 8000 / 16000 = 1.0 and 4.0 + 32000 / 16000 =
  // 6.0.
  engine->segments = {{0.5, 8000, decoded("  第一句 \n")},
                      {2.0, 16000, decoded(" \u3000 ")},
                      {4.0, 32000, decoded("third", {"third"}, {0.25})}};
  Json job = new_job();
  Json answer = recognize_speech(audio, job);

  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"segments", "model", "language"}));
  EXPECT_EQ(answer.at("model"), "sensevoice-small-int8");
  EXPECT_EQ(answer.at("language"), "auto");
  const Json& segments = answer.at("segments");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(keys_of(segments[0]), (std::vector<std::string>{"start", "end", "text", "words"}));
  EXPECT_EQ(segments[0].at("text"), "第一句");
  EXPECT_EQ(segments[0].at("start"), 0.5);
  EXPECT_EQ(segments[0].at("end"), 1.0);
  EXPECT_EQ(segments[0].at("words"), Json::array());
  EXPECT_EQ(segments[1].at("text"), "third");
  EXPECT_EQ(segments[1].at("start"), 4.0);
  EXPECT_EQ(segments[1].at("end"), 6.0);

  std::vector<Json> saved = progress_of(job);
  // Three saves for two kept segments: a dropped segment still moves the progress on, in equal
  // steps that end at 0.99 and not at 1.
  ASSERT_EQ(saved.size(), 3u);
  const double expected[] = {0.33, 0.66, 0.99};
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(saved[k].at("progress").get<double>(), expected[k], 1e-12);
}

TEST_F(Recognition, ACancelDuringASegmentStopsBeforeTheNext) {
  Json job = new_job();
  std::string id = job.at("id");
  engine->segments = {
      {0, 8000, decoded("one")}, {1, 8000, decoded("two")}, {2, 8000, decoded("three")}};
  // The marker appears while the second segment is being decoded, the moment at which a cancel can
  // no longer prevent that segment.
  engine->while_decoding = [&](std::size_t index) {
    if (index == 1)
      testing::write_file(job_cancel_marker_path(id), "");
  };
  EXPECT_EQ(error_of([&] { recognize_speech(audio, job); }), "任务已取消");
  // The segment under way is finished and the third is never started. The marker is gone
  // afterwards.
  EXPECT_EQ(engine->decoded, 2u);
  EXPECT_FALSE(std::filesystem::exists(job_cancel_marker_path(id)));
}

TEST_F(Recognition, FailsWithTheMessageOfTheFirstProblem) {
  struct Case {
    std::string name;
    // Spoils one thing in an otherwise working setup, just before the call.
    std::function<void(StandInSpeechEngine&, Json&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a model file missing",
       [this](StandInSpeechEngine&, Json&) {
         std::filesystem::remove(models() / "sensevoice" / "tokens.txt");
       },
       "识别模型不完整，请重新转录以下载模型"},
      {"audio that cannot be read",
       [this](StandInSpeechEngine&, Json&) { std::filesystem::remove(audio); }, "无法读取音频"},
      {"audio at another rate", [](StandInSpeechEngine& e, Json&) { e.sample_rate = 44100; },
       "音频采样率需为 16000Hz"},
      {"no speech", [](StandInSpeechEngine& e, Json&) { e.segments.clear(); }, "未检测到语音"},
      {"a recognizer that does not load",
       [](StandInSpeechEngine& e, Json&) { e.recognizer_loads = false; },
       "无法加载 SenseVoice 识别模型"},
      {"a job without an id", [](StandInSpeechEngine&, Json& job) { job.erase("id"); },
       "缺少字段 id"},
      {"a segment without a result",
       [](StandInSpeechEngine& e, Json&) { e.segments[1].result.reset(); }, "识别失败"},
      {"only blank texts",
       [](StandInSpeechEngine& e, Json&) {
         // When no segment keeps any text the call fails; it does not return an empty list.
         for (auto& segment : e.segments)
           segment.result = decoded("\t ");
       },
       "未识别到语音内容"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored in each round, because the first two cases delete a file that later ones need.
    install_model_files();
    testing::write_file(audio, "RIFF");
    // A new engine for each case keeps a changed sample rate or a failing recognizer out of the
    // next one. `scoped` puts the fixture's engine back at the end of the round.
    auto fresh = std::make_shared<StandInSpeechEngine>();
    fresh->segments = {{0, 8000, decoded("one")}, {1, 8000, decoded("two")}};
    ScopedSpeechEngine scoped(fresh);
    Json job = new_job();
    c.arrange(*fresh, job);
    EXPECT_EQ(error_of([&] { recognize_speech(audio, job); }), c.message);
  }
}

TEST(VadWindows, OnlyFullWindowsAreFed) {
  // A window is 512 samples and an incomplete tail is not counted: 1535 = 2 × 512 + 511 gives 2.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0},    {511, 0},  {512, 1},
                                                       {1000, 1}, {1024, 2}, {1535, 2}};
  for (auto [samples, windows] : cases) {
    SCOPED_TRACE(samples);
    EXPECT_EQ(vad_window_count(samples), windows);
  }
}

} // namespace
} // namespace vantory
