/*
 * Tests the choice of an H.264 encoder and the readiness report against small shell scripts that
 * stand in for ffmpeg and ffprobe. The fixture points the environment at temporary folders, and
 * each case names its programs through VANTORY_FFMPEG and VANTORY_FFPROBE before it runs the
 * check. RealFfmpegOffersLibx264 and the first readiness case keep the machine's PATH instead, so
 * they need an installed ffmpeg that offers libx264.
 */
#include "media/encoder.h"

#include "common/test_support.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Folds both results into one string, so a table case can expect "encoder libx264" or "error ..."
// in the same field. An exception that is not an Error passes through and fails the test.
std::string outcome_of_check() {
  try {
    return "encoder " + check_h264_encoder();
  } catch (const Error& error) {
    return "error " + error.message();
  }
}

// Keys come back in the object's iteration order, which lets the report test check their order as
// well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

// A data folder of its own and a search that finds nothing but what a test points at: PATH and
// the home folder are empty folders.
class EncoderCheck : public ::testing::Test {
protected:
  // The folders are declared before the variables because the initializers below read their paths;
  // destruction runs the other way, so the folders outlive the variables that name them.
  TempDir home;
  TempDir empty;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  ScopedEnv user_home{"HOME", empty.path().string()};
  // Stays unset until isolate_search, so a test that skips that call still searches the real PATH.
  std::optional<ScopedEnv> path;

  void isolate_search() { path.emplace("PATH", empty.path().string()); }

  // A fake ffmpeg that prints `list` as its encoder list, and only for the expected arguments.
  fs::path fake_ffmpeg(const std::string& list) {
    write_file(home / "list", list);
    fs::path program = home / "bin" / "ffmpeg";
    // The script uses shell builtins alone, since PATH may lead to an empty folder where cat would
    // not be found. The extra test after read keeps a last line that has no newline. The list is
    // read at run time, so rewriting that file changes the output.
    write_file(program, "#!/bin/sh\n"
                        "[ \"$#\" = 2 ] && [ \"$1\" = -hide_banner ] && [ \"$2\" = -encoders ] || "
                        "{ echo \"unexpected arguments: $*\" >&2; exit 2; }\n"
                        "while IFS= read -r line || [ -n \"$line\" ]; do printf '%s\\n' "
                        "\"$line\"; done < \"" +
                            (home / "list").string() + "\"\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
};

// The preference order beats the list order: h264_mf is listed first in the first two cases and
// still loses. Names match as plain substrings, so "libx264rgb" counts as libx264.
TEST_F(EncoderCheck, PicksTheFirstPreferredEncoderNamedAnywhereInTheList) {
  const std::string header = "Encoders:\n V..... = Video\n ------\n";
  struct Case {
    const char* name;
    std::string list;
    std::string outcome;
  } cases[] = {
      {"software and Media Foundation",
       header + " V....D h264_mf   H.264 via MediaFoundation\n V....D libx264   libx264 H.264\n",
       "encoder libx264"},
      {"VideoToolbox and Media Foundation",
       header + " V....D h264_mf   MediaFoundation\n V....D h264_videotoolbox VideoToolbox\n",
       "encoder h264_videotoolbox"},
      {"only Media Foundation", header + " V....D h264_mf   MediaFoundation\n", "encoder h264_mf"},
      {"libx264 only inside a longer name", header + " V....D libx264rgb libx264 RGB\n",
       "encoder libx264"},
      {"a name inside the description", " V....D other  uses h264_mf inside\n", "encoder h264_mf"},
      {"invalid UTF-8 around the name", "\xFF\xFE V h264_mf \xC3\n", "encoder h264_mf"},
      {"no H.264 encoder", header + " V....D libx265  H.265\n V....D h264_nvenc NVENC\n",
       "error 随包 FFmpeg 缺少 H.264 编码器"},
      {"empty list", "", "error 随包 FFmpeg 缺少 H.264 编码器"},
  };
  isolate_search();
  // This call is only for the program's path, which stays the same when the loop writes each
  // case's list.
  ScopedEnv ffmpeg("VANTORY_FFMPEG", fake_ffmpeg("").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ffmpeg(c.list);
    EXPECT_EQ(outcome_of_check(), c.outcome);
  }
}

TEST_F(EncoderCheck, FailuresOfTheRunAreTheCheckFailures) {
  isolate_search();
  fs::path failing = home / "bin" / "failing-ffmpeg";
  // Prints an encoder name and then exits with 1, to show that the exit status outweighs the
  // output and that stderr ends up in the message, newline included.
  write_file(failing, "#!/bin/sh\necho 'libx264 is here' ; echo 'Unrecognized option' >&2\n"
                      "exit 1\n");
  fs::permissions(failing, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::string ffmpeg;
    std::string outcome;
  } cases[] = {
      {"ffmpeg exits with a failure", failing.string(),
       "error ffmpeg 执行失败: Unrecognized option\n"},
      {"ffmpeg nowhere", (empty / "missing-ffmpeg").string(),
       "error 未找到 ffmpeg，请在设置中选择可执行文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv ffmpeg("VANTORY_FFMPEG", c.ffmpeg);
    EXPECT_EQ(outcome_of_check(), c.outcome);
  }
}

TEST_F(EncoderCheck, RealFfmpegOffersLibx264) {
  ScopedEnv ffmpeg("VANTORY_FFMPEG", std::nullopt);
  EXPECT_EQ(outcome_of_check(), "encoder libx264");
}

TEST_F(EncoderCheck, ReadinessReport) {
  fs::path fake_probe = home / "bin" / "ffprobe";
  // A script with no commands is enough, as the report is expected to hold just its path.
  write_file(fake_probe, "#!/bin/sh\n");
  fs::permissions(fake_probe, fs::perms::owner_all);
  const std::string data = home.path().string();
  struct Case {
    const char* name;
    bool isolated;
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
    Json report;
  } cases[] = {
      {"Debian's programs",
       false,
       std::nullopt,
       std::nullopt,
       {{"ffmpeg", "/usr/bin/ffmpeg"},
        {"ffprobe", "/usr/bin/ffprobe"},
        {"encoder", "libx264"},
        {"dataDir", data}}},
      {"both missing",
       true,
       (empty / "missing-ffmpeg").string(),
       (empty / "missing-ffprobe").string(),
       {{"ffmpeg", nullptr}, {"ffprobe", nullptr}, {"encoder", nullptr}, {"dataDir", data}}},
      {"ffmpeg missing, ffprobe found",
       true,
       (empty / "missing-ffmpeg").string(),
       fake_probe.string(),
       {{"ffmpeg", nullptr},
        {"ffprobe", fake_probe.string()},
        {"encoder", nullptr},
        {"dataDir", data}}},
      {"ffmpeg without an H.264 encoder, ffprobe missing",
       true,
       (home / "bin" / "ffmpeg").string(),
       (empty / "missing-ffprobe").string(),
       {{"ffmpeg", (home / "bin" / "ffmpeg").string()},
        {"ffprobe", nullptr},
        {"encoder", nullptr},
        {"dataDir", data}}},
  };
  // Serves the last case, where ffmpeg is found but lists only libx265: its path is reported while
  // the encoder is null.
  fake_ffmpeg(" V....D libx265  H.265\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one iteration, so an isolated case does not leave its PATH override in place for
    // the next.
    std::optional<ScopedEnv> search_path;
    if (c.isolated)
      search_path.emplace("PATH", empty.path().string());
    ScopedEnv ffmpeg("VANTORY_FFMPEG", c.ffmpeg);
    ScopedEnv ffprobe("VANTORY_FFPROBE", c.ffprobe);
    // Unlike check_h264_encoder, this reports a missing program or encoder as null and does not
    // throw.
    Json report = check_media_tools();
    EXPECT_TRUE(json_equal(report, c.report)) << report.dump();
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"ffmpeg", "ffprobe", "encoder", "dataDir"}));
  }
}

} // namespace
} // namespace vantory
