// The change protocol: the one way any part of the program changes a stored project. It takes
// the project's lock folder, refuses a change prepared against another revision (unless the
// change asks for the current one), keeps a
// one-time backup of a schema-1 file, optionally records an undo snapshot, runs the caller's
// change, optionally brings the timeline's legacy keys in line, moves `renderRevision` when what
// the export renders can have changed, stamps and writes the document atomically and unlocks.
// Callable from any thread; a busy lock makes the calling thread sleep for up to about 2 s.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantory {

// Whether a change pushes the document's state before it onto `history` (at most 50 entries).
enum class RecordUndo { No, Yes };

// How the timeline is normalised after the change.
enum class Normalise {
  None,
  // Rewrite `segments` and `media` from the timeline (undo).
  SyncOnly,
  // Drop tracks the change emptied, then sync (timeline edits, caption highlights).
  DropThenSync,
  // Sync, drop the emptied tracks, sync again (imports, title images).
  SyncDropSync,
};

// Which stored revision a change may apply to.
enum class RevisionCheck {
  // Only `expected_revision`; any other fails with `stale_revision_message`.
  Expected,
  // Whatever revision is stored (it must still be an unsigned integer): for a change that
  // commutes with every other, such as appending a downloaded asset, so that an edit made
  // meanwhile neither fails it nor is lost. `expected_revision` is not read.
  Current,
};

struct ChangeRequest {
  std::string_view project_id;
  std::uint64_t expected_revision = 0;
  // Stored as `lastAction`, cut to 200 characters.
  std::string reason;
  RecordUndo record_undo = RecordUndo::Yes;
  Normalise normalise = Normalise::DropThenSync;
  RevisionCheck revision_check = RevisionCheck::Expected;
};

// The refusal of a change prepared against another revision than the stored one: "项目已被其他操作
// 更新，请刷新后重试", followed by "（当前版本为 N）" when the stored revision is an unsigned
// integer, so that a caller can try again at once.
std::string stale_revision_message(const Json& stored_revision);
// Whether `message` is such a refusal: it begins with the text without the revision.
bool is_stale_revision_message(std::string_view message);

// The caller's change: edits the loaded document in place, or throws to abandon the change (the
// file then stays byte for byte as it was).
using ProjectChange = std::function<void(Json& project)>;

// Runs the whole protocol around `change` and returns the document exactly as written.
Json change_project(const ChangeRequest& request, const ProjectChange& change);

// Replaces the timeline after validating it against the project's assets.
Json apply_timeline(std::string_view project_id, std::uint64_t expected_revision,
                    std::string reason, Json timeline);

// Restores the newest undo snapshot (assets, timeline, segments, cover records); pushes none.
Json undo_project(std::string_view project_id, std::uint64_t expected_revision);

// Replaces the cut of a simple project with a new list of segments.
Json edit_segments(std::string_view project_id, std::uint64_t expected_revision,
                   const Json& segments, std::string reason);

// The undo snapshot of a document as it is: copies of assets, timeline, segments, cover and
// coverGroup, and the lastAction that produced them as `reason`.
Json history_entry(const Json& project);

inline constexpr std::size_t kMaxHistoryEntries = 50;

} // namespace vantory
