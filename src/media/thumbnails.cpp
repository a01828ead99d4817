#include "media/thumbnails.h"

#include "media/ffmpeg.h"
#include "support/args.h"
#include "support/uuid.h"

#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;

// Runs ffmpeg with `args` followed by a temporary output beside `output`, then moves the picture
// into place. A failed or stopped run removes whatever ffmpeg had written, so no broken picture
// ever carries the name that later requests take as finished.
void render_picture(std::vector<std::string> args, const fs::path& output, std::stop_token stop) {
  const fs::path temporary = picture_temporary_path(output, new_uuid());
  args.push_back(ffmpeg_path_arg(temporary));
  run_ffmpeg_into(args, temporary, output, std::move(stop));
}

} // namespace

fs::path picture_temporary_path(const fs::path& output, const std::string& uuid) {
  fs::path name = output.stem();
  name += ".";
  name += uuid;
  name += output.extension();
  return output.parent_path() / name;
}

void extract_video_thumbnail(const Json& asset, const fs::path& output, std::stop_token stop) {
  const std::string& path = required_str_arg(asset, "path");
  render_picture({"-nostdin", "-v", "error", "-i", ffmpeg_path_arg(path), "-frames:v", "1", "-vf",
                  "scale=480:-2", "-y"},
                 output, stop);
}

void render_waveform_png(const Json& asset, const fs::path& output, std::stop_token stop) {
  std::error_code error;
  if (fs::exists(fs::status(output, error)))
    return;
  const std::string& path = required_str_arg(asset, "path");
  render_picture({"-nostdin", "-v", "error", "-i", ffmpeg_path_arg(path), "-filter_complex",
                  "showwavespic=s=2048x256:split_channels=0:colors=0xD4F54A", "-frames:v", "1",
                  "-y"},
                 output, stop);
}

} // namespace vantory
