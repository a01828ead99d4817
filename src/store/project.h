// The project document: where a project lives and which ids address one, the values a new
// project starts with, creation, loading (with the in-memory upgrade of schema-1 documents),
// the listing of all projects and the lookup of one asset.
//
// Documents are untyped `Json` objects whose keys keep insertion order. Every number built here
// is an unsigned JSON integer unless noted as a float (a clip's `at`), so that a document built
// in memory has the same number kinds as the same document read back from disk.
//
// Nothing here takes a lock: loading and listing only read, and rely on writers replacing
// "project.json" atomically. Creation writes a brand-new folder that nobody else knows yet. Every
// later write belongs to the change protocol. The undo snapshots of a loaded document are raw
// values (support/json_raw.h): checked, printed and compared as the values they stand for, parsed
// only by undo. The one piece of state is the optional per-process cache of read documents, keyed
// by the identity of the file they were read from, behind one lock, with the table of the files
// its summaries stand for behind another. Callable from any thread.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The document's file name inside a project folder.
inline constexpr std::string_view kProjectFileName = "project.json";

// The refusals of loading a project that are about its file: no project of that id (no folder or
// no "project.json" in it), a deleted one, one that is no JSON document (cut short, overwritten),
// and one whose member, named after the text, has the wrong type ("项目文件无效：revision",
// "项目文件无效：timeline.clips"). The system's or the JSON reader's text is kept as the cause.
inline constexpr std::string_view kMissingProjectMessage = "项目不存在";
inline constexpr std::string_view kDeletedProjectMessage = "项目已删除";
inline constexpr std::string_view kDamagedProjectFileMessage = "项目文件已损坏，无法读取";
inline constexpr std::string_view kInvalidProjectFileMessage = "项目文件无效：";

// `id` unchanged when it is a UUID text (32 hex digits, hyphenated, in braces, or after
// "urn:uuid:"; either letter case), else "无效的项目或任务 ID". Guards job ids too.
std::string parse_entity_id(std::string_view id);

// <data folder>/projects/<id as given>, or "无效的项目或任务 ID". Creates nothing and does not
// look at the disk. The UUID check is what keeps an outside id from naming another folder.
std::filesystem::path project_dir(std::string_view id);

// A new default timeline on each call, keys in order: width 1920, height 1080, fps 30, tracks
// [v1 video, a1 audio] (each {id, name, kind, enabled true, muted false}), clips [], captions [].
Json default_timeline();

// Creates a project and returns its document as written to "project.json": keys id, name,
// revision 1, renderRevision 1, createdAt, updatedAt, schemaVersion 2, assets [], timeline
// (`default_timeline`), media (`empty_legacy_media`, store/timeline.h), segments [], history [],
// lastAction "创建项目", in that order. The name is trimmed of Unicode white space ("未命名项目"
// when nothing is left); more than 120 characters before trimming fail with "项目名称过长". Ensures
// the data folder first and records the analytics event "project_created" once the document is
// written. File system failures pass on their text; after a failed write the empty project folder
// stays.
Json new_project(std::string_view name);

// Reads a project: "无效的项目或任务 ID" for a non-UUID id, `kMissingProjectMessage` when there
// is no "project.json", the reader's text when it cannot be read (a pipe, a device or a file over
// 512 MiB included, support/json_file.h), `kDamagedProjectFileMessage` when it does not parse, "项目已删除" when `deletedAt` holds anything but null, "项目文件格式无效" when the
// document is neither an object nor null, `kInvalidProjectFileMessage` and the member when one of
// id, name (texts), revision, renderRevision (numbers) or, in a document with an asset list,
// assets, timeline and its tracks, clips and captions (lists of objects; the timeline an object)
// has another type (null reads as missing).
// A document whose `assets`
// is not an array (schema 1) is upgraded in memory (one "source" asset from `media`, a timeline
// sized from `media` with clips from `segments`); a missing or null `renderRevision` becomes a
// copy of `revision`. Never writes.
Json load_project(std::string_view id);

// The project as `load_project` gives it (and fails), shared and never changed, except that each
// undo entry of a non-empty `history` may be an empty object in its place: the entry point for
// frequent readers (listings, media requests), none of whom reads the entries. From the cache
// when it is on and "project.json" is still the file it was read from, else read now. A change
// never starts from it (the change protocol reads the file again under the project's lock).
std::shared_ptr<const Json> read_project(std::string_view id);

// The document that `document` (from `read_project` or `scan_project_documents`) stands for,
// with its undo entries: `document` itself when it holds them, else read from its file again.
// When the file changed meanwhile, that is the project as it reads now, and fails as
// `load_project` does.
std::shared_ptr<const Json> project_with_history(const std::shared_ptr<const Json>& document);

// Room the cache of a long-lived process keeps for documents, counted in file bytes.
inline constexpr std::size_t kDefaultProjectCacheBytes = 512 << 20;

// Turns on this process's cache of read documents, holding at most `max_bytes` of files (the
// least recently used go first); long-lived roles turn it on once at start. A document is served
// from it only while the file's device, inode, size and modification time are those it was read
// with, and a write of the change protocol puts what it wrote in its place. The cache holds no
// undo entry: a reader of a history (`load_project`, `scan_projects`) reads it from the file.
void enable_project_cache(std::size_t max_bytes = kDefaultProjectCacheBytes);
// Whether the cache is on (`enable_project_cache(0)` turns it off again).
bool project_cache_enabled();

// The clips that a schema-1 cut list describes: one per segment whose `enabled` is exactly true,
// end to end on track "v1" from `start`, keys id, label, assetId, trackId, at (a float), in, out,
// enabled true, gain 1, x 0, y 0, scale 1. A non-array gives an empty array.
Json migrate_v1_segments(const Json& segments, std::string_view asset_id, double start);

// What a listing holds for a project whose "project.json" exists but does not load (it cannot be
// read, does not parse, or is refused for its content): {"id", "unreadable": true, "error": the
// refusal}, so that whoever lists projects can show it and tell it from a document, which never
// has "unreadable".
Json unreadable_project_entry(std::string_view id, std::string_view reason);
// True for such an entry.
bool is_unreadable_project_entry(const Json& listed);

// Every project that loads, newest `updatedAt` first (a stable sort on the text; documents
// without a text `updatedAt` last), and an `unreadable_project_entry` (which has no `updatedAt`,
// so comes last) for each whose document cannot be loaded. Folders whose name is no id, folders
// without "project.json" and deleted projects are left out. Fails only when the data folder
// cannot be ensured or the "projects" folder cannot be listed.
Json scan_projects();
// The same list as shared documents (`read_project`, undo entries as it gives them), copying
// nothing.
std::vector<std::shared_ptr<const Json>> scan_project_documents();
// Every project that loads (and every unreadable one's entry) handed to `visit` as it is read, in
// the folder's order rather than the listing's, each file read and checked once and no two
// documents held at once (unless the cache holds them). Returns the listing's order (as
// `scan_projects` sorts) as positions in the sequence `visit` saw. Fails as `scan_projects` does,
// or with what `visit` throws.
std::vector<std::size_t>
visit_projects_in_folder_order(const std::function<void(const Json& project)>& visit);

// One project of a listing as read: the text of its file when that is exactly the pretty form
// (`to_pretty_json`) of the document loading gives, else that document. Either is valid only
// during the visit.
struct ListedProject {
  std::string_view pretty_text;
  const Json* document = nullptr;
};
// `visit_projects_in_folder_order` for a caller that writes the projects out: a file already in
// the pretty form of what it loads as is checked in one pass and handed over as its text, without
// building its document.
std::vector<std::size_t> visit_listed_projects_in_folder_order(
    const std::function<void(const ListedProject& project)>& visit);

// The first asset whose `id` is a text equal to `asset_id` (exact compare), or without an id the
// first asset; "素材不存在" when nothing matches, "缺少数组 assets" when `assets` is no array.
// The reference points into `project`.
Json& find_asset(Json& project, std::optional<std::string_view> asset_id);
const Json& find_asset(const Json& project, std::optional<std::string_view> asset_id);

// The first asset whose "source" is an object with a text "importKey" equal to `key` (exact,
// letter case included), or null. Never fails.
const Json* find_asset_by_import_key(const Json& assets, std::string_view key);

// Other names under which callers know the creation and the listing.
inline Json create_project(std::string_view name) {
  return new_project(name);
}
inline Json list_projects() {
  return scan_projects();
}

} // namespace vantory
