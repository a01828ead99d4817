#include "common/media_fixture.h"
#include "content/fake_release_server.h"
#include "content/speech_models.h"
#include "content/standin_speech_engine.h"
#include "content/transcript_fixture.h"
#include "content/transcription_job.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "platform/settings.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::decoded;
using testing::error_of;
using testing::names_in;
using testing::read_file;
using testing::ScopedSpeechEngine;
using testing::StandInSpeechEngine;
using testing::wait_until;
using testing::write_file;

// A 16-bit little-endian field of a WAV header.
unsigned little_endian(const std::string& bytes, std::size_t at, std::size_t size) {
  // The lowest byte comes first: 0x80 0x3E 0x00 0x00 gives 128 + 62 * 256 = 16000. The cast to
  // unsigned char keeps a byte such as 0x80 from being sign-extended and setting all the higher
  // bits.
  unsigned value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Starts each test with the models in place, one project with the asset "talk", and two segments
// of speech scripted in the engine. Tests change these before they start a job.
class TranscriptionJob : public testing::TranscriptTest {
protected:
  // Declared before `installed`, which is initialised from it. Tests script the job through this
  // pointer, since both refer to the same engine.
  std::shared_ptr<StandInSpeechEngine> engine = std::make_shared<StandInSpeechEngine>();
  ScopedSpeechEngine installed{engine};
  Json project;
  std::string project_id;

  void SetUp() override {
    TranscriptTest::SetUp();
    install_models();
    // Each entry is a start in seconds, a length in samples and the decoded result. At 16 kHz,
    // 4000 samples last 0.25 s, so the first segment runs from 0.1 to 0.35 s; 8000 samples last
    // 0.5 s, so the second runs from 0.5 to 1.0 s, the end of the video. The blanks around the
    // first text must be gone in the transcript.
    engine->segments = {{0.1, 4000, decoded(" 你好 ")}, {0.5, 8000, decoded("world")}};
    project = talk_project();
    project_id = project.at("id");
  }
  void TearDown() override {
    // Jobs have to be over before the base class detaches the event sink and the test's data goes
    // away, because a running job still uses both.
    EXPECT_TRUE(wait_for_jobs(std::chrono::seconds(60)));
    TranscriptTest::TearDown();
  }

  void install_models() const {
    write_file(home.path() / "models" / "sensevoice" / "model.int8.onnx", "model");
    write_file(home.path() / "models" / "sensevoice" / "tokens.txt", "tokens");
    write_file(home.path() / "models" / "silero_vad.onnx", "vad");
  }

  // A project whose asset "talk" is a copy of a 1 s video with a tone; `edit` changes the asset.
  Json talk_project(const std::function<void(Json& asset)>& edit = {}) {
    fs::path media = home.path() / "media" / "talk.mp4";
    fs::create_directories(media.parent_path());
    // A test may call this again after SetUp has already placed the file, so the copy has to
    // overwrite it.
    fs::copy_file(testing::test_media("talk.mp4"), media, fs::copy_options::overwrite_existing);
    return project_with([&](Json& p) {
      Json talk = asset("talk", "video", "talk.mp4");
      talk["path"] = media.string();
      talk["duration"] = 1.0;
      // Runs after the defaults are set, so that a test can replace or erase any of them.
      if (edit)
        edit(talk);
      p["assets"] = Json::array({talk});
    });
  }

  // Waits for the end of a job and returns its final record. A status other than "running" does
  // not yet prove that the job's work is over, so the function also waits for the jobs themselves
  // and then reads the record afresh. Callers can look at the project folder afterwards.
  Json finished(const Json& job) {
    Json record;
    EXPECT_TRUE(wait_until([&] {
      record = read_job(job.at("id").get<std::string>());
      return record.at("status") != "running";
    }));
    EXPECT_TRUE(wait_for_jobs(std::chrono::seconds(60)));
    return read_job(job.at("id").get<std::string>());
  }

  // The "job-progress" records of `job`, in order.
  std::vector<Json> progress_of(const Json& job) const {
    // The sink records the events of every job, so those of other jobs are filtered out by id.
    std::vector<Json> records;
    for (const Json& record : sent("job-progress"))
      if (json_equal(json_member(record, "id"), job.at("id")))
        records.push_back(record);
    return records;
  }

  // The phases the records went through: their "message" (null before the first), repeats left
  // out.
  static std::vector<Json> phases(const std::vector<Json>& records) {
    // Only neighbouring repeats are merged: null, A, A, B becomes null, A, B, whereas A, B, A
    // stays as it is. A job that went back to an earlier phase would therefore show up.
    std::vector<Json> messages;
    for (const Json& record : records) {
      const Json& message = json_member(record, "message");
      if (messages.empty() || !json_equal(messages.back(), message))
        messages.push_back(message);
    }
    return messages;
  }

  // The project folder holds nothing but these besides "project.json".
  void expect_project_folder(const std::string& id, std::vector<std::string> others) const {
    // The lists are compared element by element, so the expected names are sorted once
    // "project.json" is among them. A work folder left behind fails the comparison as an extra
    // name.
    others.push_back("project.json");
    std::sort(others.begin(), others.end());
    EXPECT_EQ(names_in(projects() / id), others);
  }

  // The work folder of the running transcription, while there is one.
  std::optional<fs::path> running_work_folder() const {
    // Looks in the project made by SetUp, so it does not find the work of a job started for
    // another project.
    for (const auto& entry : fs::directory_iterator(projects() / project_id))
      if (entry.path().filename().string().starts_with("transcribe-"))
        return entry.path();
    return std::nullopt;
  }
};

TEST_F(TranscriptionJob, ExtractsTheSoundRecognisesItAndStoresTheTranscript) {
  std::string audio_header;
  // The sound file is gone once the job has ended, so its header is read from inside the job, at
  // the first segment. The checks on it wait until after `finished`, when the hook no longer runs.
  engine->while_decoding = [&](std::size_t index) {
    if (index == 0)
      if (auto folder = running_work_folder())
        audio_header = read_file(*folder / "audio.wav").substr(0, 44);
  };
  // The second token's timestamp lies past its segment's end: its word is clamped to the end,
  // so that the import takes it.
  engine->segments[1].result = decoded("world", {"wor", "ld"}, {0.125, 0.75});
  Json job = start_transcription(project_id, "talk");
  EXPECT_EQ(job.at("kind"), "transcribe");
  EXPECT_EQ(job.at("status"), "running");
  EXPECT_EQ(job.at("progress"), 0);
  EXPECT_EQ(job.at("output"), "");

  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "done") << record.dump();
  EXPECT_EQ(record.at("progress"), 1);
  EXPECT_EQ(record.at("message"), "正在本地识别语音");

  // What ffmpeg made for recognition: one channel of 16-bit PCM at 16 kHz.
  ASSERT_EQ(audio_header.size(), 44u);
  EXPECT_EQ(audio_header.substr(0, 4), "RIFF");
  EXPECT_EQ(little_endian(audio_header, 20, 2), 1u);     // PCM
  EXPECT_EQ(little_endian(audio_header, 22, 2), 1u);     // channels
  EXPECT_EQ(little_endian(audio_header, 24, 4), 16000u); // sample rate
  EXPECT_EQ(little_endian(audio_header, 34, 2), 16u);    // bits per sample

  // From extraction straight to recognition (the models are there), progress rising in each.
  std::vector<Json> records = progress_of(job);
  EXPECT_EQ(phases(records), (std::vector<Json>{nullptr, "提取音轨", "正在本地识别语音"}));
  // The highest progress seen during extraction; how many steps ffmpeg reports is not fixed, so
  // only the range is checked.
  double extracted = 0;
  std::vector<double> recognised;
  for (const Json& each : records) {
    // The final record still carries the recognition message but has progress 1. Counting it would
    // add a fourth value to the three expected below.
    if (each.at("status") != "running")
      continue;
    if (json_member(each, "message") == "提取音轨")
      extracted = std::max(extracted, each.at("progress").get<double>());
    else if (json_member(each, "message") == "正在本地识别语音")
      recognised.push_back(each.at("progress").get<double>());
  }
  EXPECT_GT(extracted, 0);
  EXPECT_LE(extracted, 0.99);
  // One value at the start and one after each of the two segments: 0, then 1/2 * 0.99 = 0.495,
  // then 2/2 * 0.99 = 0.99. The full 1 is left to the "done" record.
  ASSERT_EQ(recognised.size(), 3u);
  EXPECT_EQ(recognised[0], 0);
  EXPECT_NEAR(recognised[1], 0.495, 1e-12);
  EXPECT_NEAR(recognised[2], 0.99, 1e-12);

  Json transcript = load_asset_transcript(project_id, "talk");
  EXPECT_EQ(transcript.at("model"), "sensevoice-small-int8");
  EXPECT_EQ(transcript.at("language"), "auto");
  ASSERT_EQ(transcript.at("utterances").size(), 2u);
  EXPECT_EQ(transcript.at("utterances")[0].at("text"), "你好");
  EXPECT_DOUBLE_EQ(transcript.at("utterances")[1].at("end").get<double>(), 1.0);
  const Json& words = transcript.at("utterances")[1].at("words");
  ASSERT_EQ(words.size(), 2u);
  // Token times count from the start of their segment: 0.5 + 0.125 = 0.625. The second token would
  // start at 0.5 + 0.75 = 1.25 and is clamped to 1.0. The first word ends where the second starts,
  // so it ends at 1.0 as well, and the second has no length.
  EXPECT_DOUBLE_EQ(words[0].at("start").get<double>(), 0.625);
  EXPECT_DOUBLE_EQ(words[0].at("end").get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(words[1].at("start").get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(words[1].at("end").get<double>(), 1.0);
  EXPECT_EQ(sent("project-changed").size(), 1u);
  expect_project_folder(project_id, {"transcript-talk.json"});
}

TEST_F(TranscriptionJob, InstallsAMissingModelBeforeRecognition) {
  testing::FakeReleaseServer server;
  testing::ScopedEnv base("VANTORY_MODEL_BASE_URL", server.base_url());
  server.put(std::string(kSileroVadFileName), {.bytes = std::string(20000, 'v')});
  // SetUp installed all the models; with just this one removed, the job has one file to fetch and
  // must leave the other model alone.
  fs::remove(home.path() / "models" / "silero_vad.onnx");

  Json job = start_transcription(project_id, "talk");
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "done") << record.dump();
  std::vector<Json> records = progress_of(job);
  EXPECT_EQ(phases(records),
            (std::vector<Json>{nullptr, "提取音轨", "下载识别模型", "正在本地识别语音"}));
  for (const Json& each : records) {
    // The download phase opens at 0, which is skipped here; what this one file reports after that
    // has to lie between 0.9 and 0.98.
    if (json_member(each, "message") == "下载识别模型" && each.at("progress") != 0) {
      EXPECT_GE(each.at("progress").get<double>(), 0.9);
      EXPECT_LE(each.at("progress").get<double>(), 0.98);
    }
  }
  EXPECT_EQ(read_file(home.path() / "models" / "silero_vad.onnx"), std::string(20000, 'v'));
  EXPECT_EQ(server.requests(std::string(kSenseVoiceArchiveName)), 0u);
}

TEST_F(TranscriptionJob, EndsWithTheFirstFailureAndLeavesNoWorkFolder) {
  // Nothing is put on this server. It is there to count requests, so that the end of the test can
  // show that no download was tried.
  testing::FakeReleaseServer server;
  testing::ScopedEnv base("VANTORY_MODEL_BASE_URL", server.base_url());
  fs::path garbage = home.path() / "media" / "garbage.mp4";
  write_file(garbage, "no media at all");
  struct Case {
    std::string name;
    std::function<void(Json& asset)> edit;
    std::function<void()> arrange;
    std::string error; // the start of the recorded error
  };
  // Each case fails at a different point: `edit` spoils the asset before the project is stored,
  // `arrange` changes the settings or the engine before the job starts.
  const std::vector<Case> cases{
      {"an asset without a duration",
       [](Json& a) { a.erase("duration"); },
       {},
       "无效数值 duration"},
      {"an asset without a path", [](Json& a) { a.erase("path"); }, {}, "缺少字段 path"},
      {"a file ffmpeg cannot read", [&](Json& a) { a["path"] = garbage.string(); }, {}, "ffmpeg"},
      {"a chosen model without its tokens",
       {},
       [&] {
         // The settings name a model file that exists, but no tokens file is written beside it.
         // The job has to report the setting rather than turn to the installed model.
         write_file(home.path() / "own" / "model.onnx", "model");
         write_file(
             settings_path(),
             Json{{"senseVoiceModelPath", (home.path() / "own" / "model.onnx").string()}}.dump());
       },
       "设置中的 SenseVoice 模型路径无效，请检查模型文件"},
      {"speech that decodes to nothing",
       {},
       [&] {
         // The text is nothing but blanks, so no speech is left after trimming.
         engine->segments = {{0.1, 4000, decoded("  ")}};
       },
       "未识别到语音内容"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json case_project = talk_project(c.edit);
    std::string id = case_project.at("id");
    if (c.arrange)
      c.arrange();
    Json record = finished(start_transcription(id, "talk"));
    EXPECT_EQ(record.at("status"), "error");
    // `rfind` with position 0 tests for a prefix. The ffmpeg case needs this, as its message goes
    // on after the name.
    EXPECT_EQ(json_member(record, "error").get<std::string>().rfind(c.error, 0), 0u)
        << record.dump();
    expect_project_folder(id, {});
    // Undoes what `arrange` may have changed, so that the next case meets neither a chosen model
    // nor blank speech.
    fs::remove(settings_path());
    engine->segments = {{0.1, 4000, decoded("text")}};
  }
  // Nothing was downloaded for the chosen model.
  EXPECT_EQ(server.requests(std::string(kSileroVadFileName)), 0u);
  EXPECT_EQ(server.requests(std::string(kSenseVoiceArchiveName)), 0u);
}

TEST_F(TranscriptionJob, ACancelWhileFfmpegRunsRemovesTheSoundExtractedSoFar) {
  // The asset's file is a pipe that the test feeds with all but the last second of a 10 s
  // sound: ffmpeg has written part of its output and waits for more when the cancel comes.
  fs::path source = home.path() / "media" / "long.wav";
  // Ten seconds of one channel at 8000 samples per second and 2 bytes each, which makes 160000
  // bytes of sound after the header.
  auto made = testing::run_program(testing::real_ffmpeg(),
                                   {"-v", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=8000:duration=10", "-c:a",
                                    "pcm_s16le", source.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string bytes = read_file(source);
  fs::path pipe = home.path() / "media" / "live.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Read and write: opening never waits for ffmpeg, and the pipe stays open for it.
  int feed = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  std::atomic<bool> stop_feeding{false};
  std::thread feeder([&] {
    // The 16000 bytes held back are the last second: 8000 samples of 2 bytes. Without them ffmpeg
    // cannot reach the asset's full 10 s and keeps waiting for input.
    const std::size_t total = bytes.size() - 16000;
    std::size_t written = 0;
    while (written < total && !stop_feeding) {
      // The limit of 100 ms lets the loop look at `stop_feeding` again even when the pipe is full
      // and nobody reads from it any more.
      pollfd room{feed, POLLOUT, 0};
      if (::poll(&room, 1, 100) <= 0)
        continue;
      ssize_t count =
          ::write(feed, bytes.data() + written, std::min<std::size_t>(4096, total - written));
      // A write may take fewer bytes than offered or fail because the pipe is full. Counting just
      // what was accepted sends the rest in a later round.
      if (count > 0)
        written += static_cast<std::size_t>(count);
    }
  });

  Json piped = talk_project([&](Json& a) {
    a["path"] = pipe.string();
    a["duration"] = 10.0;
  });
  std::string id = piped.at("id");
  Json job = start_transcription(id, "talk");
  fs::path audio = transcription_work_dir(id, job.at("id").get<std::string>()) / "audio.wav";
  EXPECT_TRUE(wait_until([&] {
    // The file does not exist at first; the overload with an error code lets the poll go on
    // instead of throwing. A size above 44 bytes means that sound has followed the header.
    std::error_code error;
    auto size = fs::file_size(audio, error);
    return !error && size > 44;
  }));
  cancel_job(job.at("id").get<std::string>());

  Json record = finished(job);
  // The feeder has to end before its descriptor is closed, or it could poll and write to a number
  // that is no longer its own.
  stop_feeding = true;
  feeder.join();
  ::close(feed);
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_EQ(record.at("error"), "任务已取消");
  EXPECT_FALSE(fs::exists(job_cancel_marker_path(record.at("id").get<std::string>())));
  expect_project_folder(id, {});
  // The cancel came during extraction, so recognition never decoded a segment.
  EXPECT_EQ(engine->decoded, 0u);
}

TEST_F(TranscriptionJob, ACancelDuringRecognitionKeepsTheEarlierTranscript) {
  Json earlier = ingest_whisper_transcript(project_id, "talk", whisper({{0, 0.5}}));
  // The stored bytes are kept for comparison: a cancelled job must not rewrite the document, not
  // even with equal content.
  const std::string before = read_file(transcript_of(project, "talk"));
  engine->segments = {
      {0.0, 3200, decoded("one")}, {0.3, 3200, decoded("two")}, {0.6, 3200, decoded("three")}};
  // Cancels from within the second of three segments. The hook finds the job by its status because
  // it is set before the job exists and has no id to go by.
  engine->while_decoding = [](std::size_t index) {
    if (index != 1)
      return;
    for (const Json& record : list_jobs())
      if (record.at("status") == "running")
        cancel_job(record.at("id").get<std::string>());
  };
  Json record = finished(start_transcription(project_id, "talk"));
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_EQ(record.at("error"), "任务已取消");
  // Recognition saved its progress in a copy; the record keeps the 0 it started with.
  EXPECT_EQ(record.at("progress"), 0);
  EXPECT_EQ(record.at("message"), "正在本地识别语音");
  // The segment in progress is still decoded, and the third is no longer started.
  EXPECT_EQ(engine->decoded, 2u);
  EXPECT_FALSE(fs::exists(job_cancel_marker_path(record.at("id").get<std::string>())));
  EXPECT_EQ(read_file(transcript_of(project, "talk")), before);
  expect_project_folder(project_id, {"transcript-talk.json"});
}

// Finds one segment in any audio file and decodes it to the same text, for jobs that recognise
// at the same time (the scripted stand-in numbers its results across all callers).
class SteadyEngine final : public SpeechEngine {
public:
  std::optional<Wave> read_wave(const fs::path& path) override {
    // One second of silence at 16 kHz. The shared pointer is handed over together with the samples
    // it owns, so that they outlive this function.
    auto samples = std::make_shared<std::vector<float>>(16000);
    if (!fs::is_regular_file(path))
      return std::nullopt;
    return Wave{kSpeechSampleRate, *samples, samples};
  }
  std::vector<SpeechSegment> find_speech(std::span<const float>, const fs::path&) override {
    // Starts at 0.2 s and lasts 8000 / 16000 = 0.5 s, so it ends at 0.7 s, inside the 1 s asset.
    return {{0.2, std::vector<float>(8000)}};
  }
  std::unique_ptr<SpeechRecognizer> load_recognizer(const ModelPaths&) override {
    // Keeps no state, so jobs that decode at the same time cannot affect each other's text.
    struct Steady final : SpeechRecognizer {
      std::optional<Json> decode(std::span<const float>) override { return decoded("steady"); }
    };
    return std::make_unique<Steady>();
  }
};

TEST_F(TranscriptionJob, TwoJobsForOneAssetBothFinish) {
  // Takes the place of the fixture's engine for this test. Both jobs have finished before it goes
  // out of scope.
  ScopedSpeechEngine steady(std::make_shared<SteadyEngine>());
  // The path of a work folder is built from the job's id as well as the project's, so the two jobs
  // extract their sound side by side. They share just the transcript file, of which one remains.
  Json first = start_transcription(project_id, "talk");
  Json second = start_transcription(project_id, "talk");
  EXPECT_EQ(finished(first).at("status"), "done");
  EXPECT_EQ(finished(second).at("status"), "done");
  expect_project_folder(project_id, {"transcript-talk.json"});
  EXPECT_EQ(load_asset_transcript(project_id, "talk").at("utterances").at(0).at("text"), "steady");
}

TEST_F(TranscriptionJob, RefusesAnAssetWithoutSoundBeforeAnyJobExists) {
  // Besides the image there are three videos whose "hasAudio" is false, absent, and the string
  // "true". All are refused, so nothing but a JSON true counts as sound.
  Json odd = project_with([&](Json& p) {
    Json assets = Json::array();
    Json image = asset("image", "image", "still.png");
    Json silent = asset("silent", "video", "silent.mp4");
    silent["hasAudio"] = false;
    Json unknown = asset("unknown", "video", "unknown.mp4");
    unknown.erase("hasAudio");
    Json text = asset("text", "video", "text.mp4");
    text["hasAudio"] = "true";
    p["assets"] = Json::array({image, silent, unknown, text});
  });
  struct Case {
    std::string project_id;
    std::string asset_id;
    std::string message;
  };
  // This project has no asset "talk", which gives the missing-asset error; the last case fails on
  // the project id before any asset matters.
  const std::vector<Case> cases{
      {odd.at("id"), "image", "素材没有音频"},   {odd.at("id"), "silent", "素材没有音频"},
      {odd.at("id"), "unknown", "素材没有音频"}, {odd.at("id"), "text", "素材没有音频"},
      {odd.at("id"), "talk", "素材不存在"},      {"not-a-uuid", "talk", "无效的项目或任务 ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset_id);
    EXPECT_EQ(error_of([&] { start_transcription(c.project_id, c.asset_id); }), c.message);
  }
  // The errors are thrown by `start_transcription` itself, and no job record may have been written
  // by then.
  EXPECT_TRUE(names_in(home.path() / "jobs").empty());
}

} // namespace
} // namespace vantory
