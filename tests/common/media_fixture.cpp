#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Bump when the set changes, so that an old cache is never mistaken for the new one.
constexpr const char* kCacheFolder = "media-cache-v1";

fs::path cache_dir() {
  return fs::path(VANTORY_TEST_BUILD_DIR) / kCacheFolder;
}

struct MediaRecipe {
  std::string name;
  // ffmpeg arguments before the output; "{name}" stands for a cached file made earlier.
  std::vector<std::string> args;
  // Written as they are when there are no arguments.
  std::string bytes{};
};

const std::vector<MediaRecipe>& recipes() {
  static const std::vector<MediaRecipe> list{
      {"talk.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
        "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
        "yuv420p", "-c:a", "aac", "-shortest"}},
      {"turned.mov", {"-i", "{talk.mp4}", "-c", "copy", "-metadata:s:v:0", "rotate=90"}},
      {"flipped.mov", {"-i", "{talk.mp4}", "-c", "copy", "-metadata:s:v:0", "rotate=180"}},
      {"wide.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=10:duration=0.2", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p"}},
      {"tall.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=1080x1920:rate=10:duration=0.2", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p"}},
      {"tone.wav",
       {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=8000", "-c:a",
        "pcm_s16le"}},
      {"gaps.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
        "aevalsrc=if(between(t\\,1\\,2.5)\\,0\\,0.5*sin(2*PI*440*t)):d=4:s=48000", "-c:v",
        "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}},
      {"still.png", {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1"}},
      {"cover.mp3",
       {"-i", "{tone.wav}", "-i", "{still.png}", "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame",
        "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3"}},
      {"huge.png", {"-f", "lavfi", "-i", "color=c=gray:s=6000x4000", "-frames:v", "1"}},
      {"still.gif", {}, "{still.png}"},
      {"notes.srt", {}, "1\n00:00:00,000 --> 00:00:01,000\nHello\n"},
      {"garbage.bin", {}, std::string("\x00\x01\x02\x03garbage", 11)},
  };
  return list;
}

std::string expand(const std::string& arg) {
  if (arg.size() > 2 && arg.front() == '{' && arg.back() == '}')
    return (cache_dir() / arg.substr(1, arg.size() - 2)).string();
  return arg;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void make_file(const MediaRecipe& recipe) {
  const fs::path target = cache_dir() / recipe.name;
  // The temporary keeps the extension: ffmpeg chooses the container by it.
  const fs::path temporary =
      cache_dir() / ("part-" + std::to_string(::getpid()) + "-" + recipe.name);
  if (recipe.args.empty()) {
    std::string bytes = recipe.bytes;
    if (bytes.size() > 2 && bytes.front() == '{' && bytes.back() == '}')
      bytes = read_all(expand(bytes));
    std::ofstream(temporary, std::ios::binary) << bytes;
  } else {
    std::vector<std::string> args{"-nostdin", "-v", "error", "-y"};
    for (const std::string& arg : recipe.args)
      args.push_back(expand(arg));
    args.push_back(temporary.string());
    RunResult run = run_program(real_ffmpeg(), args);
    if (run.exit_status != 0)
      throw std::runtime_error("making " + recipe.name + " failed: " + run.err);
  }
  fs::rename(temporary, target);
}

void make_media_set() {
  fs::create_directories(cache_dir());
  int lock = ::open((cache_dir() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
    throw std::runtime_error("cannot lock the media cache");
  try {
    for (const MediaRecipe& recipe : recipes())
      if (!fs::exists(cache_dir() / recipe.name))
        make_file(recipe);
  } catch (...) {
    ::close(lock);
    throw;
  }
  ::close(lock);
}

} // namespace

fs::path real_ffmpeg() {
  static const fs::path found = program_on_path("ffmpeg");
  return found;
}

std::vector<HostilePicture> write_hostile_pictures(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<HostilePicture> pictures;
  auto add = [&](const std::string& name) -> const fs::path& {
    pictures.push_back({name, folder / name});
    return pictures.back().path;
  };
  write_file(add("fake.png"), "<html><body>not a picture</body></html>\n");
  write_file(add("signature.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "<html>gone</html>\n");
  const fs::path& zeros = add("zeros.png");
  write_file(zeros, "");
  fs::resize_file(zeros, 64u << 20);
  const fs::path jpeg = folder / "whole.jpg";
  RunResult made =
      run_program(real_ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48",
                                  "-frames:v", "1", jpeg.string()});
  if (made.exit_status != 0)
    throw std::runtime_error("ffmpeg could not make a JPEG: " + made.err);
  write_file(add("truncated.jpg"), read_file(jpeg).substr(0, 600));
  fs::remove(jpeg);
  return pictures;
}

fs::path test_media(const std::string& name) {
  static std::once_flag made;
  std::call_once(made, make_media_set);
  bool known = std::any_of(recipes().begin(), recipes().end(),
                           [&](const MediaRecipe& recipe) { return recipe.name == name; });
  if (!known)
    throw std::runtime_error("no test medium named " + name);
  return cache_dir() / name;
}

CountingFfmpeg::CountingFfmpeg(Mode mode)
    : m_counter(m_dir / "runs.txt"), m_env("VANTORY_FFMPEG", (m_dir / "ffmpeg").string()) {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + m_counter.string() + "'\n";
  if (mode == Mode::Pass) {
    script += "exec '" + real_ffmpeg().string() + "' \"$@\"\n";
  } else {
    script += "case \"$*\" in *-encoders*|*-err_detect*) exec '" + real_ffmpeg().string() +
              "' \"$@\";; esac\n"
              "for last; do :; done\n"
              "printf partial > \"$last\"\n"
              "echo 'simulated failure' >&2\n"
              "exit 1\n";
  }
  write_file(m_dir / "ffmpeg", script);
  fs::permissions(m_dir / "ffmpeg", fs::perms::owner_all);
  write_file(m_counter, "");
}

std::vector<std::string> CountingFfmpeg::runs() const {
  std::vector<std::string> lines;
  std::istringstream text(read_file(m_counter));
  std::string line;
  while (std::getline(text, line))
    lines.push_back(line);
  return lines;
}

} // namespace vantory::testing
