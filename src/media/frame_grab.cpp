/*
 * Has ffmpeg seek to a time in a media file and encode one picture as JPEG, returned as bytes
 * straight from its standard output without a temporary file.
 */
#include "media/frame_grab.h"

#include "media/ffmpeg.h"
#include "support/error.h"
#include "support/text.h"

#include <vector>

namespace vantory {

// "-ss" stands before "-i", so ffmpeg seeks in the input instead of decoding everything up to
// `seconds`. The height follows the aspect ratio, rounded to an even number: 1920x1080 becomes
// 960x540.
std::string grab_frame_jpeg(const std::filesystem::path& path, double seconds,
                            std::stop_token stop) {
  // "-nostdin" keeps ffmpeg away from our standard input, which carries the protocol in the MCP
  // role.
  const std::vector<std::string> args{"-nostdin",
                                      "-v",
                                      "error",
                                      "-ss",
                                      format_decimal(seconds),
                                      "-i",
                                      ffmpeg_path_arg(path),
                                      "-frames:v",
                                      "1",
                                      "-vf",
                                      "scale=960:-2",
                                      "-f",
                                      "image2pipe",
                                      "-vcodec",
                                      "mjpeg",
                                      "pipe:1"};
  // The callable moves `stop` away, so it is good for one call.
  return with_failure_message(std::string(kUnreadableFrameMessage),
                              [&] { return run_ffmpeg_capped(args, std::move(stop)); });
}

} // namespace vantory
