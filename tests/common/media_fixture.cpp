/*
 * Makes the media files the tests read, mostly by running the real ffmpeg on generated sources.
 * Ordinary files come from a table of recipes and live in a cache below the build directory, which
 * `test_media` fills on its first call in a process, under a file lock shared with other test
 * processes. Malformed or oversized pictures and videos are written afresh into a folder the
 * caller names, some of them byte by byte. `CountingFfmpeg` puts a shell script in ffmpeg's place
 * that logs its arguments and then either runs the real program or simulates a failure.
 */
#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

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

// Order matters: a recipe may name in braces only files listed above it, as "cover.mp3" does with
// "{tone.wav}" and "{still.png}". "still.gif" holds the PNG's bytes, so its extension disagrees
// with its content.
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

// Turns "{talk.mp4}" into that file's path in the cache and returns other arguments unchanged.
// Braces count only when they enclose the whole argument, so a filter expression that merely
// contains them is left alone.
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

// Writes to a temporary in the cache folder and renames it at the end. The rename stays within one
// folder, so the final name appears only with complete content, and an interrupted run leaves
// nothing that the existence check in `make_media_set` would accept.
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
    // -nostdin keeps ffmpeg from reading the test's input, and -y lets it overwrite a leftover
    // temporary without asking.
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
  // Processes that start together queue on this lock; those that waited then find the files
  // present and make none. O_CLOEXEC keeps the descriptor out of the ffmpeg children, which would
  // otherwise share the lock.
  int lock = ::open((cache_dir() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
    throw std::runtime_error("cannot lock the media cache");
  // Both ways out must close the descriptor, since that is what releases the lock.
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

// Looked up once per process, so the answer stays the same when a test later changes its
// environment.
fs::path real_ffmpeg() {
  static const fs::path found = program_on_path("ffmpeg");
  return found;
}

std::vector<HostilePicture> write_hostile_pictures(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<HostilePicture> pictures;
  // The returned reference points into the vector and holds only until the next `add`, which may
  // reallocate it. Each file is therefore finished before the next one is added.
  auto add = [&](const std::string& name) -> const fs::path& {
    pictures.push_back({name, folder / name});
    return pictures.back().path;
  };
  write_file(add("fake.png"), "<html><body>not a picture</body></html>\n");
  // The eight signature bytes are right but markup follows, so a check of the signature alone
  // would accept it.
  write_file(add("signature.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "<html>gone</html>\n");
  const fs::path& zeros = add("zeros.png");
  write_file(zeros, "");
  // Growing the empty file to 64 MiB (64 << 20 = 67108864 bytes) fills it with zeros without
  // writing them.
  fs::resize_file(zeros, 64u << 20);
  const fs::path jpeg = folder / "whole.jpg";
  RunResult made =
      run_program(real_ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48",
                                  "-frames:v", "1", jpeg.string()});
  if (made.exit_status != 0)
    throw std::runtime_error("ffmpeg could not make a JPEG: " + made.err);
  // Keeps the first 600 bytes of a valid JPEG, so the header is genuine and the data breaks off.
  // The whole picture is only raw material: it is removed and not listed in the result.
  write_file(add("truncated.jpg"), read_file(jpeg).substr(0, 600));
  fs::remove(jpeg);
  return pictures;
}

namespace {

// Appends the highest byte first, as PNG and MP4 store integers: 30000 (0x7530) becomes 00 00 75
// 30.
void put_big_endian(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A chunk is its data length, type, data and checksum. The length counts the data alone, while the
// CRC covers type and data, which is why those two are joined first.
void put_png_chunk(std::string& png, std::string_view type, std::string_view data) {
  put_big_endian(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  png += body;
  put_big_endian(png, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A black 1-bit greyscale PNG, compressed row by row, so that no buffer of its pixels exists.
std::string black_png(std::uint32_t width, std::uint32_t height) {
  std::string header;
  put_big_endian(header, width);
  put_big_endian(header, height);
  header += std::string("\x01\x00\x00\x00\x00", 5); // 1 bit, greyscale, not interlaced
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib could not start");
  // One bit per pixel, rounded up to whole bytes: a width of 30000 gives 1 + 3750 = 3751 bytes.
  // The same buffer serves for each row because all rows are equal.
  std::string row(1 + (width + 7) / 8, '\0'); // filter byte 0, then black pixels
  std::string compressed;
  char out[1 << 16];
  // Runs once more than there are rows: the extra pass has no input and uses Z_FINISH, which
  // writes out what zlib still holds and ends the stream.
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled output buffer may mean that more is waiting, so deflate is called again
    // until it leaves room.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(out, sizeof out - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_png_chunk(png, "IHDR", header);
  put_png_chunk(png, "IDAT", compressed);
  put_png_chunk(png, "IEND", "");
  return png;
}

void make_with_ffmpeg(const std::vector<std::string>& args) {
  RunResult made = run_program(real_ffmpeg(), args);
  if (made.exit_status != 0)
    throw std::runtime_error("ffmpeg could not make a test medium: " + made.err);
}

} // namespace

std::map<std::string, fs::path> write_hostile_media(const fs::path& folder) {
  fs::create_directories(folder);
  std::map<std::string, fs::path> media;
  // Map entries don't move when others are added, so a returned reference such as `liar` stays
  // valid throughout.
  auto add = [&](const std::string& name) -> const fs::path& {
    return media[name] = folder / name;
  };
  make_with_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30",
                    "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    add("one-frame.mp4").string()});

  const fs::path& liar = add("claims-days.mp4");
  make_with_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=64x48:rate=30:duration=3", "-f", "lavfi", "-i", "sine=duration=3",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                    liar.string()});
  // The movie header ("mvhd", version 0): version and flags, creation and change times and the
  // time scale, then the duration in that scale (ffmpeg writes milliseconds).
  std::string bytes = read_file(liar);
  // `box` is the position of the type's letters, so the version is at +4, the times at +8 and +12,
  // the scale at +16 and the duration at +20. At 1000 units a second, 0x7fffffff claims about 24.9
  // days for a video of 3 s. Replacing four bytes with four keeps the other offsets in the file
  // right.
  const std::size_t box = bytes.find("mvhd");
  if (box == std::string::npos || bytes[box + 4] != 0)
    throw std::runtime_error("the test video has no version 0 movie header");
  std::string claimed;
  put_big_endian(claimed, 0x7fffffff);
  bytes.replace(box + 20, 4, claimed);
  write_file(liar, bytes);

  write_file(add("markup.svg"), "<svg><<<");
  write_file(add("notes.svg"), "shopping list: milk, eggs\n");
  // Small on disk, yet 900 million pixels: decoded to four bytes each they would take 3.6 GB.
  write_file(add("30000x30000.png"), black_png(30000, 30000));
  return media;
}

fs::path test_media(const std::string& name) {
  static std::once_flag made;
  // If making the set throws, the flag stays unset and the next call tries again, keeping the
  // files already finished.
  std::call_once(made, make_media_set);
  bool known = std::any_of(recipes().begin(), recipes().end(),
                           [&](const MediaRecipe& recipe) { return recipe.name == name; });
  if (!known)
    throw std::runtime_error("no test medium named " + name);
  return cache_dir() / name;
}

CountingFfmpeg::CountingFfmpeg(Mode mode)
    : m_counter(m_dir / "runs.txt"), m_env("VANTORY_FFMPEG", (m_dir / "ffmpeg").string()) {
  // Each run appends one line with its arguments joined by spaces, so the borders between
  // arguments that contain spaces are lost.
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + m_counter.string() + "'\n";
  if (mode == Mode::Pass) {
    script += "exec '" + real_ffmpeg().string() + "' \"$@\"\n";
  } else {
    // Calls whose arguments contain one of these three patterns still reach the real ffmpeg, and
    // exec ends the script there. Other calls leave "partial" in the file named by the last
    // argument, which the empty loop finds, then print an error and exit with 1.
    script += "case \"$*\" in *-encoders*|*-err_detect*|*framecrc*) exec '" +
              real_ffmpeg().string() +
              "' \"$@\";; esac\n"
              "for last; do :; done\n"
              "printf partial > \"$last\"\n"
              "echo 'simulated failure' >&2\n"
              "exit 1\n";
  }
  write_file(m_dir / "ffmpeg", script);
  fs::permissions(m_dir / "ffmpeg", fs::perms::owner_all);
  // Created empty so that `runs` has a file to read, and returns no lines, before the first run.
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
