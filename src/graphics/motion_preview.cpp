/*
 * Draws one still of a graphic with the motion engine and returns it as a data URL, and also
 * builds and measures parameters for saving. A request's template, parameters, sizes and times are
 * checked before a work folder is made. Then the pictures are looked up, the whole input goes into
 * one JSON file, node runs the engine on it, and the PNG it left is read back. A custom scene
 * takes the same path once it has been wrapped into parameters.
 */
#include "graphics/motion_preview.h"

#include "graphics/graphic_records.h"
#include "graphics/motion_runtime.h"
#include "graphics/motion_save.h"
#include "graphics/motion_work_folder.h"
#include "graphics/scene_images.h"
#include "graphics/template_catalog.h"
#include "media/ffmpeg.h"
#include "platform/data_dir.h"
#include "support/args.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_file.h"

#include <optional>
#include <string>

namespace vantory {

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultSeconds = 1.8;
constexpr double kDefaultDuration = 7;
constexpr int kPreviewFps = 30;

// Takes a non-negative integer, whichever way the JSON library stored it, and leaves the range to
// the caller. With 512 the result is 512; -1, 512.0, "512" and null all throw `missing`.
std::uint64_t preview_side(const Json& request, std::string_view key, const char* missing) {
  // An integer written with a fraction (512.0) is no size.
  const Json& value = json_member(request, key);
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  throw Error(missing);
}

double number_or(const Json& request, std::string_view key, double fallback) {
  return optional_number_member(request, key).value_or(fallback);
}

// The parameters the engine draws a preview with: in English the sample texts lie between the
// template's defaults and the given parameters, as they do when such a graphic is saved.
Json preview_params(const std::string& template_id, const Json& params) {
  Json sample = template_sample_patch(template_id);
  if (sample.empty())
    return params;
  Json merged = json_member(find_animation_template(template_id), "defaults");
  // Each merge overrides the one before, so the caller's parameters must come last. A null among
  // them removes the member, even one that the defaults or the sample had set.
  merge_params_patch(merged, sample);
  merge_params_patch(merged, params);
  return merged;
}

} // namespace

bool graphic_params_fit(const Json& params, std::string_view template_id) {
  if (!params.is_object())
    return false;
  const std::size_t limit =
      template_id == kCustomSceneTemplateId ? kMaxSceneParamsBytes : kMaxGraphicParamsBytes;
  return to_compact_json(params).size() <= limit;
}

Json scene_graphic_params(const Json& scene) {
  Json params = Json::object();
  params["text"] = scene.is_object() ? json_member(scene, "name") : Json(nullptr);
  params["scene"] = scene;
  return params;
}

Json preview_motion_graphic(const Json& request, std::stop_token stop) {
  const std::string& template_id = required_str_arg(request, "template");
  find_animation_template(template_id);
  const Json& params = json_member(request, "params");
  if (!graphic_params_fit(params, template_id))
    throw Error("动画参数无效或过大");
  const std::uint64_t width = preview_side(request, "width", "需要预览宽度");
  const std::uint64_t height = preview_side(request, "height", "需要预览高度");
  for (std::uint64_t side : {width, height}) {
    if (side < 16 || side > 1024)
      throw Error("预览尺寸需为 16–1024");
  }
  const double seconds = number_or(request, "seconds", kDefaultSeconds);
  const double duration = number_or(request, "duration", kDefaultDuration);
  // Written as a negated range so that NaN, which fails every such comparison, is refused along
  // with values outside 0.1 to 60.
  if (!(duration >= 0.1 && duration <= 60))
    throw Error("预览时长无效");
  if (!(seconds >= 0 && seconds <= 60))
    throw Error("预览时间无效");

  MotionWorkFolder work(data_dir() / kMotionPreviewsFolder);
  const Json& project_id = json_member(request, "projectId");
  std::optional<std::string> project;
  if (project_id.is_string())
    project = project_id.get<std::string>();

  Json input = Json::object();
  input["mode"] = "still";
  input["templateId"] = template_id;
  input["params"] = preview_params(template_id, params);
  input["width"] = width;
  input["height"] = height;
  input["fps"] = kPreviewFps;
  input["duration"] = duration;
  input["seconds"] = seconds;
  input["outputDir"] = work.path().string();
  // Without a project id "imageUrl" is not set at all; with one but no picture it is null. The
  // pictures are looked up from the caller's own parameters, not from the merged ones that the
  // engine gets.
  if (project) {
    std::optional<std::string> image = load_scene_image(project, params, stop);
    input["imageUrl"] = image ? Json(std::move(*image)) : Json(nullptr);
  }
  input["imageSources"] = preview_image_scene(project, params, stop);

  const fs::path request_file = work.path() / "input.json";
  write_json_atomic(request_file, input);
  run_media_capped("node", motion_engine_args(request_file), stop);
  // The bytes have to be in memory before `work` goes out of scope and takes its folder with it.
  const std::string png = read_file_bytes(work.path() / "thumbnail.png");

  Json result = Json::object();
  result["url"] = "data:image/png;base64," + encode_base64(png);
  result["seconds"] = seconds;
  return result;
}

Json preview_animation_scene(const Json& args, std::stop_token stop) {
  Json request = args.is_object() ? args : Json::object();
  request["template"] = kCustomSceneTemplateId;
  request["params"] = scene_graphic_params(json_member(args, "scene"));
  return preview_motion_graphic(request, std::move(stop));
}

} // namespace vantory
