// The render step of a graphic's save: the motion engine run into a fresh render folder (a quick
// poster, whose SVG the program rasterises into the thumbnail, when the frames are left for
// later; else the whole frame sequence), then the asset record with its graphic written into the
// project in one undoable change, and its clip placed on the graphics lane for a new graphic.
// Runs on the save's job thread and blocks it until the engine has ended.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vantory {

struct MotionRenderRequest {
  std::string project_id;
  std::uint64_t expected_revision = 0;
  // The project as loaded by the save; its timeline gives width, height and fps.
  Json project;
  std::string template_id;
  // The merged parameters.
  Json params;
  double duration = 0;
  double at = 0;
  bool insert = false;
  bool defer_render = false;
  std::string asset_id;
  // The edited asset's record, present only when an existing asset is edited.
  std::optional<Json> edited_asset;
  // The new render folder, created empty.
  std::filesystem::path folder;
};

// {project, asset, clipId}: the project after the change, the asset record written and the id
// of the placed clip ("" when none was placed). `job` is the save's running record, whose
// progress the frames run moves; `stop` ends a frames run with a `CancelledError`. Fails with the
// picture lookups', the engine's, the thumbnail's, the file system's or the insertion's message;
// the project is unchanged then. Deletes nothing.
Json render_motion_graphic(const MotionRenderRequest& request, Json& job, std::stop_token stop);

} // namespace vantory
