// The one step through which a motion graphic enters a project: its asset record is stored and,
// for a new graphic, a clip of it placed on the graphics lane (the tracks whose role is
// "graphics", which always follow every other track), all in one undoable change of the
// project. Callable from any thread; the project's lock serialises writers.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantory {

struct MotionGraphicInsert {
  std::string_view project_id;
  std::uint64_t expected_revision = 0;
  // The change's history label.
  std::string reason;
  // True when the record replaces the graphic asset of `asset_id` already in the project.
  bool edited = false;
  std::string_view asset_id;
  // The complete asset record, with its "name" and "graphic".
  Json asset;
  // Place a clip of a new asset on the graphics lane.
  bool insert = false;
  double at = 0;
  double duration = 0;
};

struct InsertedMotionGraphic {
  // The document exactly as written.
  Json project;
  // The id of the placed clip; empty when none was placed.
  std::string clip_id;
};

// Edited: replaces the first asset of the id ("素材已移除" when there is none) and relabels
// every clip of it with the record's "name". New: appends the record and, with `insert`, a clip
// {id, assetId, trackId, label, at, in 0, out = duration, enabled, gain 1, x 0, y 0, scale 1} on
// the first enabled graphics track where no enabled clip overlaps it by more than 0.001 s, or on
// a new track "MG <n>" (n counting every graphics track, disabled ones too) appended when none is
// free; graphics tracks are then moved behind all others, keeping their order. The timeline is
// validated (its message fails the change, nothing written). Fails with the change protocol's
// messages as well.
InsertedMotionGraphic insert_motion_graphic_asset(const MotionGraphicInsert& request);

} // namespace vantory
