// Frame inspection: one picture of an asset as a JPEG that an agent can hand to a model.
#include "tools/frame_tools.h"

#include "media/frame_grab.h"
#include "store/project.h"
#include "support/args.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/text.h"
#include "tools/tool_call.h"

#include <algorithm>
#include <string>

namespace vantory {

namespace {

constexpr std::string_view kNoPictureMessage = "画面时间无效";
// A time the checks let pass at which the file has no picture after all (at or past its last
// frame): the time is valid, another one will do.
constexpr std::string_view kEmptyMomentMessage = "此时间没有可用画面，请重新选帧";

// Whether the asset has a picture at `seconds` of its own file: never for sound, never before
// 0, and for anything but a still image not after its duration.
void check_frame_time(const Json& asset, double seconds) {
  const Json& kind = json_member(asset, "kind");
  const bool is_audio = is_text(kind, "audio");
  const bool is_image = is_text(kind, "image");
  if (is_audio || seconds < 0)
    throw Error(std::string(kNoPictureMessage));
  if (!is_image && required_number_arg(asset, "duration") < seconds)
    throw Error(std::string(kNoPictureMessage));
}

Json inspect_frame_tool(const ToolCall& call) {
  const double seconds = required_number_arg(call.arguments, "seconds");
  const Json project = load_project(call.project_id);
  const Json& asset = find_asset(project, call.asset_id);
  check_frame_time(asset, seconds);
  // A still image holds its one picture at 0 only: ffmpeg finds nothing when asked for a later
  // time, although every time shows that picture.
  const bool is_image = is_text(json_member(asset, "kind"), "image");
  const std::string& path = required_str_arg(asset, "path");
  const std::string picture = grab_frame_jpeg(path, is_image ? 0.0 : seconds, call.stop);
  // ffmpeg succeeds without writing anything when the time lies at or past the last frame; an
  // empty picture must never reach an agent as a frame.
  if (picture.empty())
    throw Error(std::string(kEmptyMomentMessage));

  Json result = Json::object();
  result["mimeType"] = "image/jpeg";
  result["data"] = encode_base64(picture);
  result["time"] = seconds;
  result["assetId"] = json_member(asset, "id");
  return result;
}

// What the tool returns; MCP clients get the picture itself as image content.
constexpr std::string_view kFrameSchema = R"json({
  "type": "object",
  "required": ["mimeType", "data", "time", "assetId"],
  "properties": {
    "mimeType": {"const": "image/jpeg"},
    "data": {"type": "string", "contentEncoding": "base64"},
    "time": {"type": "number"},
    "assetId": {"type": "string"}
  }
})json";

constexpr ToolSpec kFrameTools[] = {
    {
        .name = "inspect_frame",
        .description = "Read JPEG frame from registered asset, source seconds. Frame is shared "
                       "with the Agent's model provider.",
        .hints = {.read_only = true, .long_running = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "assetId": {"type": "string"},
          "seconds": {"type": "number"}
        })json",
        .required = R"(["projectId", "seconds"])",
        .output = kFrameSchema,
        .result = ToolResultKind::Image,
        .body = inspect_frame_tool,
    },
};

} // namespace

ToolFamily frame_tool_family() {
  return {kFrameTools};
}

} // namespace vantory
