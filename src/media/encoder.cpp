#include "media/encoder.h"

#include "media/ffmpeg.h"
#include "platform/data_dir.h"
#include "platform/program_discovery.h"
#include "support/error.h"
#include "support/text.h"

#include <array>
#include <string_view>

namespace vantory {

namespace {

// In order of preference: the software encoder is everywhere the same, the hardware ones
// (macOS, then Windows Media Foundation) differ by machine.
constexpr std::array<std::string_view, 3> kPreferredH264Encoders{"libx264", "h264_videotoolbox",
                                                                 "h264_mf"};

Json found_program_text(std::string_view name) {
  std::optional<std::filesystem::path> found = find_tool_program(name);
  if (!found)
    return nullptr;
  return found->string();
}

} // namespace

std::string check_h264_encoder(std::stop_token stop) {
  std::string list = sanitize_utf8(run_ffmpeg_capped({"-hide_banner", "-encoders"}, stop));
  // The list is searched as plain text, not parsed into lines or columns (its layout differs
  // between builds), so a name counts wherever it occurs, also inside a longer one.
  for (std::string_view encoder : kPreferredH264Encoders) {
    if (list.find(encoder) != std::string::npos)
      return std::string(encoder);
  }
  throw Error("随包 FFmpeg 缺少 H.264 编码器");
}

Json check_media_tools() {
  Json report = Json::object();
  report["ffmpeg"] = found_program_text("ffmpeg");
  report["ffprobe"] = found_program_text("ffprobe");
  try {
    report["encoder"] = check_h264_encoder();
  } catch (const std::exception&) {
    // The report only says whether an encoder is available; why not is for the encode itself.
    report["encoder"] = nullptr;
  }
  report["dataDir"] = data_dir().string();
  return report;
}

} // namespace vantory
