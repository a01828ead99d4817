#include "store/change_protocol.h"

#include "store/project.h"
#include "store/project_file.h"
#include "store/project_lock.h"
#include "store/timeline.h"
#include "store/timeline_validator.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/json_raw.h"
#include "support/text.h"
#include "support/time.h"
#include "support/uuid.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantory {

namespace {

constexpr std::size_t kMaxReasonCharacters = 200;
constexpr std::string_view kStaleRevision = "项目已被其他操作更新，请刷新后重试";
constexpr std::string_view kBackupFileName = "project.v1.backup.json";

bool is_schema_2(const Json& project) {
  const Json& version = json_member(project, "schemaVersion");
  return version.is_number_integer() && version.get<std::int64_t>() == 2;
}

// Copies the stored file, as it is on disk, to "project.v1.backup.json" once. The copy goes
// through a temporary name and is moved into place only when complete, so a failure (a full
// disk, say) never leaves a truncated backup that would stop the next change from trying again.
void backup_schema_1(const std::filesystem::path& folder) {
  auto backup = folder / kBackupFileName;
  struct stat info {};
  if (::stat(backup.c_str(), &info) == 0)
    return;
  // A backup that appeared meanwhile holds the original bytes: keep it.
  write_file_atomic(backup, read_file_bytes(folder / kProjectFileName), ExistingTarget::Keep);
}

// True when `name` is what an atomic write of `target` names its temporary copy.
bool is_temporary_name_of(std::string_view name, const std::filesystem::path& target) {
  static const std::string probe = "00000000-0000-4000-8000-000000000000";
  const std::string pattern = temporary_path_for(target, probe).filename().string();
  const std::size_t at = pattern.find(probe);
  if (at == std::string::npos || name.size() != pattern.size() ||
      name.substr(0, at) != pattern.substr(0, at) ||
      name.substr(at + probe.size()) != pattern.substr(at + probe.size()))
    return false;
  std::string_view uuid = name.substr(at, probe.size());
  return canonical_uuid(uuid) == uuid;
}

// Removes the temporary copies of the document and of its schema-1 backup that writers killed in
// the middle of a write left beside them. Only the lock holder writes either file, so under the
// lock every such copy is stale.
void remove_stale_temporaries(const std::filesystem::path& folder) {
  const std::filesystem::path targets[] = {folder / kProjectFileName, folder / kBackupFileName};
  std::vector<std::filesystem::path> stale;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    for (const auto& target : targets) {
      std::error_code type_error;
      if (is_temporary_name_of(name, target) &&
          entries->symlink_status(type_error).type() == std::filesystem::file_type::regular)
        stale.push_back(entries->path());
    }
  }
  for (const auto& path : stale)
    ::unlink(path.c_str());
}

// The snapshot is kept as the text it will have in the file, like the snapshots read with the
// document: only undo ever needs one parsed. The text is written from the project's own members,
// lent to the entry for that time, since a copy of a long timeline costs about as much as
// writing it.
constexpr const char* kSnapshotKeys[] = {"assets", "timeline", "segments", "cover", "coverGroup"};

Json history_snapshot(Json& project) {
  Json entry = Json::object();
  std::vector<Json*> lent;
  for (const char* key : kSnapshotKeys) {
    auto member = project.find(key);
    Json& slot = entry[key];
    if (member != project.end()) {
      slot = std::move(*member);
      lent.push_back(&*member);
    } else {
      lent.push_back(nullptr);
    }
  }
  entry["reason"] = json_member(project, "lastAction");
  // Every way out gives the members back; the entry's own places do not move meanwhile.
  struct GiveBack {
    Json& entry;
    std::vector<Json*>& lent;
    ~GiveBack() {
      for (std::size_t i = 0; i < lent.size(); ++i)
        if (lent[i])
          *lent[i] = std::move(entry[kSnapshotKeys[i]]);
    }
  } give_back{entry, lent};
  return make_raw_json(entry, kTopLevelElementIndent);
}

// The text of the value `key` as the file has it, or "null" for a member the document lacks.
std::string_view file_text_of(const PrettyTexts& texts, std::string_view key) {
  for (const PrettyMember& member : texts.members)
    if (member.key.size() == key.size() + 2 && member.key.substr(1, key.size()) == key)
      return member.value;
  return "null";
}

// The snapshot straight from the file's texts of the members, which stand two blanks deep there
// and four deeper in the history: only the blanks after each line break change, since a line
// break never stands inside a string. A large timeline is copied this way many times faster
// than it is written again.
Json history_snapshot_from_texts(const Json& project, const PrettyTexts& texts) {
  constexpr std::string_view kDeeper = "    ";
  std::string text = "{";
  int depth = 0;
  auto add = [&](std::string_view key, std::string_view value, const Json& parsed) {
    text += text.size() == 1 ? "\n      \"" : ",\n      \"";
    text += key;
    text += "\": ";
    for (std::size_t newline; (newline = value.find('\n')) != std::string_view::npos;) {
      text += value.substr(0, newline + 1);
      text += kDeeper;
      value.remove_prefix(newline + 1);
    }
    text += value;
    depth = std::max(depth, json_depth(parsed));
  };
  for (const char* key : kSnapshotKeys)
    add(key, file_text_of(texts, key), json_member(project, key));
  add("reason", file_text_of(texts, "lastAction"), json_member(project, "lastAction"));
  text += "\n    }";
  return raw_json_of_pretty_text(std::move(text), kTopLevelElementIndent, depth + 1);
}

void push_history(Json& project, const PrettyTexts& texts) {
  if (!json_member(project, "history").is_array())
    throw Error("无效历史");
  Json snapshot = texts.members.empty() ? history_snapshot(project)
                                        : history_snapshot_from_texts(project, texts);
  Json& history = project["history"];
  history.push_back(std::move(snapshot));
  if (history.size() > kMaxHistoryEntries)
    history.erase(history.begin());
}

void normalise(Json& project, Normalise mode, const Json& old_timeline) {
  switch (mode) {
  case Normalise::None:
    return;
  case Normalise::SyncOnly:
    sync_legacy_segments(project);
    return;
  case Normalise::DropThenSync:
    drop_emptied_tracks(project["timeline"], old_timeline);
    sync_legacy_segments(project);
    return;
  case Normalise::SyncDropSync:
    sync_legacy_segments(project);
    drop_emptied_tracks(project["timeline"], old_timeline);
    sync_legacy_segments(project);
    return;
  }
}

} // namespace

std::string stale_revision_message(const Json& stored_revision) {
  if (!stored_revision.is_number_unsigned())
    return std::string(kStaleRevision);
  return "项目已被其他操作更新，请刷新后重试（当前版本为 " +
         std::to_string(stored_revision.get<std::uint64_t>()) + "）";
}

bool is_stale_revision_message(std::string_view message) {
  return message.starts_with(kStaleRevision);
}

Json history_entry(const Json& project) {
  Json entry = Json::object();
  for (const char* key : kSnapshotKeys)
    entry[key] = json_member(project, key);
  entry["reason"] = json_member(project, "lastAction");
  return entry;
}

Json change_project(const ChangeRequest& request, const ProjectChange& change) {
  std::filesystem::path folder = project_dir(request.project_id);
  // An id that names no project is told apart from a lock that cannot be taken.
  if (struct stat info{}; ::stat(folder.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      throw Error(std::string(kMissingProjectMessage),
                  std::make_exception_ptr(system_error(error)));
  }
  ProjectLock lock(folder);
  remove_stale_temporaries(folder);

  // The texts of the members as the file has them, for the undo snapshot.
  PrettyTexts texts;
  Json project = read_project_file(request.project_id, &texts);
  const Json& revision = json_member(project, "revision");
  if (!revision.is_number_unsigned() ||
      (request.revision_check == RevisionCheck::Expected &&
       revision.get<std::uint64_t>() != request.expected_revision))
    throw Error(stale_revision_message(revision));
  const std::uint64_t new_revision = revision.get<std::uint64_t>() + 1;

  if (!is_schema_2(project))
    backup_schema_1(folder);

  if (request.record_undo == RecordUndo::Yes)
    push_history(project, texts);
  texts = PrettyTexts();

  // The render signature before the change, in its two parts: the copy of the timeline that
  // normalising needs anyway stands for its timeline.
  Json old_timeline = json_member(project, "timeline");
  Json assets_before = rendered_assets(project);

  change(project);
  normalise(project, request.normalise, old_timeline);

  if (!json_equal(old_timeline, json_member(project, "timeline")) ||
      !json_equal(assets_before, rendered_assets(project)))
    project["renderRevision"] = new_revision;
  project["revision"] = new_revision;
  project["schemaVersion"] = std::uint64_t{2};
  project["updatedAt"] = now_rfc3339();
  project["lastAction"] = utf8_prefix(request.reason, kMaxReasonCharacters);

  // A document nested deeper than the reader takes would drop out of every listing once written;
  // an undo snapshot, for one, holds the timeline two levels deeper than the document does.
  if (json_depth(project) > kMaxDocumentDepth)
    throw Error("项目数据嵌套过深");

  write_project_file(request.project_id, project);
  return project;
}

Json apply_timeline(std::string_view project_id, std::uint64_t expected_revision,
                    std::string reason, Json timeline) {
  ChangeRequest request{project_id, expected_revision, std::move(reason), RecordUndo::Yes,
                        Normalise::DropThenSync};
  return change_project(request, [&](Json& project) {
    validate_timeline(timeline, json_member(project, "assets"));
    project["timeline"] = std::move(timeline);
  });
}

} // namespace vantory
