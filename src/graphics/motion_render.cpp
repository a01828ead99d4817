/*
 * Turns a checked save request into files in the render folder and then into a project change.
 * Both ways of rendering have to yield a thumbnail and an answer from the engine, which feed the
 * asset record; the deferred way also leaves a request file from which the frames are made later.
 * The project is written only once the engine's work and the record are complete. The interface is
 * told next, and the background render is queued last.
 */
#include "graphics/motion_render.h"

#include "graphics/graphic_records.h"
#include "graphics/graphics_lane.h"
#include "graphics/motion_frames.h"
#include "graphics/motion_render_queue.h"
#include "graphics/motion_runtime.h"
#include "graphics/motion_thumbnail.h"
#include "graphics/scene_images.h"
#include "media/ffmpeg.h"
#include "media/media_runner.h"
#include "support/args.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace vantory {

namespace fs = std::filesystem;

namespace {

// Throws the system's error when the size cannot be read, so a render that left no thumbnail ends
// before the project is changed.
std::uint64_t file_size_or_error(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error)
    throw system_error(error.value());
  return size;
}

const char* history_label(const MotionRenderRequest& request) {
  if (request.edited_asset)
    return "编辑 MG 内容与动效";
  return request.insert ? "加入 MG 动画" : "创建 MG 素材";
}

} // namespace

Json render_motion_graphic(const MotionRenderRequest& request, Json& job, std::stop_token stop) {
  const Json& timeline = json_member(request.project, "timeline");
  const std::optional<std::string> project_id = request.project_id;
  std::optional<std::string> image = load_scene_image(project_id, request.params, stop);
  Json image_sources = preview_image_scene(project_id, request.params, stop);
  Json input = render_input(
      {
          .mode = "frames",
          .template_id = request.template_id,
          .params = request.params,
          .duration = request.duration,
          .output_dir = request.folder,
          .image_url = image ? Json(std::move(*image)) : Json(nullptr),
          .image_sources = std::move(image_sources),
      },
      timeline);

  const fs::path request_file = request.folder / kRenderInputFile;
  const fs::path thumbnail = request.folder / kThumbnailFile;
  Json answer;
  if (request.defer_render) {
    input["mode"] = "poster";
    write_json_atomic(request_file, input);
    // Here the engine's output brings the poster's SVG and the parameters; in the other branch the
    // same `answer` is read from the manifest file.
    answer = parse_json(run_media_capped("node", motion_engine_args(request_file), stop));
    // The poster is drawn by the program's own rasteriser; the frames are the engine's, later,
    // at every export. The engine must be able to draw the first of them now, or the save would
    // pass and every export of the project fail.
    Json first_frame = input;
    first_frame["mode"] = "still";
    first_frame["seconds"] = 0;
    const fs::path first_frame_file = request.folder / "first-frame.json";
    write_json_atomic(first_frame_file, first_frame);
    run_media_capped("node", motion_engine_args(first_frame_file), stop);
    std::error_code ignored;
    fs::remove(first_frame_file, ignored);
    render_motion_thumbnail(required_str_arg(answer, "svg"), thumbnail);
    // The request for later is written last, after the poster and the first frame have worked,
    // because a folder with that file counts as waiting for its frames. It carries the parameters
    // the engine answered with, not the ones it was given.
    input["mode"] = "frames";
    input["params"] = json_member(answer, "params");
    write_json_atomic(request.folder / kRenderRequestFile, input);
  } else {
    write_json_atomic(request_file, input);
    auto side = [&](std::string_view key) {
      const Json& value = json_member(timeline, key);
      return value.is_number_unsigned() ? value.get<std::uint64_t>() : std::uint64_t{0};
    };
    const Json& fps = json_member(timeline, "fps");
    const double rate = fps.is_number() ? fps.get<double>() : 30.0;
    // A started frame counts as a whole one: 2.01 s at 30 fps is 60.3, so 61 frames. The tiny
    // subtraction keeps a product that rounding pushed just above a whole number from gaining a
    // frame, and the count never falls below one.
    const double frames = std::max(1.0, std::ceil(request.duration * rate - 1e-9));
    check_frames_disk_space(request.folder, static_cast<std::uint64_t>(frames), side("width"),
                            side("height"));
    run_media_process(motion_engine_args(request_file), "node", job, request.duration, stop);
    answer = read_json_file(request.folder / kRenderManifestFile);
  }

  const Json* edited = request.edited_asset ? &*request.edited_asset : nullptr;
  Json asset = graphic_asset_record(
      request.asset_id, thumbnail, file_size_or_error(thumbnail), timeline, request.template_id,
      graphic_record(request.template_id, answer, request.duration, request.folder, edited));

  InsertedMotionGraphic inserted = insert_motion_graphic_asset({
      .project_id = request.project_id,
      .expected_revision = request.expected_revision,
      .reason = history_label(request),
      .edited = edited != nullptr,
      .asset_id = request.asset_id,
      .asset = asset,
      .insert = request.insert,
      .at = request.at,
      .duration = request.duration,
  });

  Json changed = Json::object();
  changed["projectId"] = request.project_id;
  changed["revision"] = json_member(inserted.project, "revision");
  emit_to_ui("project-changed", changed);
  // Queued only after the insertion, since the queue reloads the project and does nothing unless
  // the stored asset already names this folder.
  if (request.defer_render)
    motion_render_queue(request.project_id, request.asset_id, request.folder);

  Json result = Json::object();
  result["project"] = std::move(inserted.project);
  result["asset"] = std::move(asset);
  result["clipId"] = std::move(inserted.clip_id);
  return result;
}

} // namespace vantory
