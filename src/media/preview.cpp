/*
 * Produces an asset's waveform picture and a video's preview copy through ffmpeg. The waveform
 * call only names the target and leaves the work to the renderer. The preview call loads the
 * project, refuses other kinds, returns early if the target is taken, and otherwise checks for an
 * encoder and runs the argument list built here. The stop token is handed to the encoder check and
 * to both renders.
 */
#include "media/preview.h"

#include "media/encoder.h"
#include "media/ffmpeg.h"
#include "media/media_files.h"
#include "media/media_runner.h"
#include "media/thumbnails.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/uuid.h"
#include "support/work_progress.h"

#include <system_error>

namespace vantory {

namespace fs = std::filesystem;

void prepare_waveform(std::string_view project_id, const Json& asset, std::stop_token stop) {
  const fs::path folder = project_dir(project_id);
  const std::string& asset_id = required_str_arg(asset, "id");
  render_waveform_png(asset, folder / ("wave-" + asset_id + ".png"), stop);
}

// The scale filter keeps the aspect ratio: 1920 by 1080 becomes 1280 by 720, and 1080 by 1920
// becomes 720 by 1280. Even sides are needed because yuv420p halves the colour planes both ways.
std::vector<std::string> preview_ffmpeg_args(const fs::path& input, std::string_view encoder,
                                             const fs::path& temporary) {
  std::vector<std::string> args{"-nostdin",
                                "-v",
                                "error",
                                "-i",
                                ffmpeg_path_arg(input),
                                "-vf",
                                "scale=1280:1280:force_original_aspect_ratio=decrease:"
                                "force_divisible_by=2",
                                "-c:v",
                                std::string(encoder),
                                "-b:v",
                                "3M",
                                "-pix_fmt",
                                "yuv420p",
                                "-c:a",
                                "aac",
                                "-movflags",
                                "+faststart",
                                "-y"};
  // Lets VideoToolbox encode in software where no hardware encoder is available. It is an output
  // option, so it must precede the output path.
  if (encoder == "h264_videotoolbox") {
    args.emplace_back("-allow_sw");
    args.emplace_back("1");
  }
  args.push_back(ffmpeg_path_arg(temporary));
  return args;
}

void prepare_preview_job(std::string_view project_id, std::string_view asset_id,
                         std::stop_token stop) {
  const Json project = load_project(project_id);
  const Json& asset = find_asset(project, asset_id);
  const Json& kind = json_member(asset, "kind");
  if (!kind.is_string() || kind.get_ref<const std::string&>() != "video")
    throw Error("只有视频需要兼容预览");

  const fs::path target = resolve_media_file(project_id, "preview", asset_id);
  // `symlink_status` does not follow links, so even a dangling link at the target counts as
  // present.
  std::error_code error;
  // Anything at the target counts as made; the check comes before the encoder check so that a
  // ready preview costs no ffmpeg run at all.
  if (fs::exists(fs::symlink_status(target, error)))
    return;

  // The temporary file shares the target's folder, so moving it stays within one directory. A
  // fresh UUID keeps parallel jobs apart, and ".mp4" tells ffmpeg the container, as no format is
  // passed.
  const fs::path temporary = target.parent_path() / (new_uuid() + ".mp4");
  const std::string encoder = check_h264_encoder(stop);
  const std::string& input = required_str_arg(asset, "path");

  // The encode reports how far it has come to whoever waits for it (an MCP client).
  const Json& duration = json_member(asset, "duration");
  // A missing or non-numeric duration becomes 0. Progress is passed on only when `media_progress`
  // yields a number.
  const double length = duration.is_number() ? duration.get<double>() : 0;
  auto on_time = [length](double seconds) {
    const Json fraction = media_progress(seconds, length);
    if (fraction.is_number())
      report_work_progress(fraction.get<double>());
  };
  run_ffmpeg_into(preview_ffmpeg_args(input, encoder, temporary), temporary, target, stop, on_time);
}

} // namespace vantory
