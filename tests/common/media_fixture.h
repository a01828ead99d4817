// Tiny media files made with ffmpeg's lavfi sources, once per test build, in a cache folder of
// the tests' build tree that every test binary shares; and stand-ins for ffmpeg that count their
// runs.
//
// ctest runs every test in a process of its own and several at once, so the cache is filled
// under an exclusive flock and each file is written under a temporary name and renamed: a
// parallel test either waits for the lock or finds whole files.
#pragma once

#include "common/test_support.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantory::testing {

// The cached file `name`, making the whole set first when needed. The set:
//   "talk.mp4"     320x240 testsrc at 30000/1001 fps with a 440 Hz sine, 1 s
//   "turned.mov"   talk.mp4 with a display matrix rotated by 90 degrees
//   "flipped.mov"  talk.mp4 with a display matrix rotated by 180 degrees
//   "wide.mp4"     1920x1080, no sound, 0.2 s
//   "tall.mp4"     1080x1920, no sound, 0.2 s
//   "tone.wav"     1 s mono sine
//   "gaps.mkv"     160x120 testsrc at 25 fps, 4 s, with a 440 Hz tone that is silent from 1 s to
//                  2.5 s (PCM sound)
//   "cover.mp3"    1 s sine with still.png as its embedded cover picture
//   "still.png"    64x48 single testsrc frame
//   "huge.png"     6000x4000 single grey frame
//   "still.gif"    the bytes of still.png under a name that is no image extension
//   "notes.srt"    a subtitle file: a stream, but neither picture nor sound
//   "garbage.bin"  bytes that no demuxer accepts
std::filesystem::path test_media(const std::string& name);

// Files named as pictures that hold none, written into `folder`: {name, path} of "fake.png"
// (41 bytes of markup), "signature.png" (a PNG signature followed by markup), "zeros.png"
// (64 MiB of zero bytes, sparse) and "truncated.jpg" (the first 600 bytes of a real JPEG).
struct HostilePicture {
  std::string name;
  std::filesystem::path path;
};
std::vector<HostilePicture> write_hostile_pictures(const std::filesystem::path& folder);

// Media that claim to be what they are not, built into `folder` by name:
//   "one-frame.mp4"     a valid H.264 video of one frame, 0.034 s long
//   "claims-days.mp4"   3 s of picture and sound whose movie header claims 0x7fffffff ms
//                       (2 147 483.647 s)
//   "markup.svg"        "<svg><<<"
//   "notes.svg"         a line of plain text
//   "30000x30000.png"   a valid 1-bit greyscale PNG of 30000 by 30000 pixels (about 110 KB)
std::map<std::string, std::filesystem::path>
write_hostile_media(const std::filesystem::path& folder);

// The real ffmpeg of the search path, whatever VANTORY_FFMPEG says.
std::filesystem::path real_ffmpeg();

// Points VANTORY_FFMPEG at a script that appends its arguments to a counter file, one line per
// run, and then does its work: `Mode::Pass` runs the real ffmpeg; `Mode::FailWithPartialOutput`
// writes "partial" to its last argument and exits 1 with "simulated failure" on standard error,
// except for the encoder list ("-encoders") and the decode checks of pictures ("-err_detect") and
// of videos ("framecrc"), which it passes to the real ffmpeg.
class CountingFfmpeg {
public:
  enum class Mode { Pass, FailWithPartialOutput };
  explicit CountingFfmpeg(Mode mode = Mode::Pass);

  // The argument lines of every run so far.
  std::vector<std::string> runs() const;
  std::size_t count() const { return runs().size(); }

private:
  TempDir m_dir;
  std::filesystem::path m_counter;
  ScopedEnv m_env;
};

} // namespace vantory::testing
