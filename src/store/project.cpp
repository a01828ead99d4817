#include "store/project.h"

#include "platform/data_dir.h"
#include "store/project_file.h"
#include "store/timeline.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/json_raw.h"
#include "support/text.h"
#include "support/time.h"
#include "support/uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <list>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vantory {

namespace {

constexpr std::size_t kMaxNameLength = 120;
constexpr std::int64_t kMinCanvasSide = 16;

Json track(const char* id, const char* name, const char* kind) {
  return Json{{"id", id}, {"name", name}, {"kind", kind}, {"enabled", true}, {"muted", false}};
}

// A non-negative JSON integer of at least 16: the only canvas side that a schema-1 `media` may
// give the upgraded timeline.
bool usable_canvas_side(const Json& value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() >= static_cast<std::uint64_t>(kMinCanvasSide);
  return value.is_number_integer() && value.get<std::int64_t>() >= kMinCanvasSide;
}

double number_or_zero(const Json& value) {
  return value.is_number() ? value.get<double>() : 0.0;
}

// Gives a schema-1 document (one source file with a cut list) the current shape: assets and a
// multi-track timeline. `schemaVersion`, `media` and `segments` stay as they are.
void upgrade_schema_1(Json& document) {
  const Json& media = json_member(document, "media");
  Json source = media.is_object() ? media : Json(nullptr);
  source["id"] = "source";
  source["kind"] = "video";
  const Json& source_path = json_member(source, "path");
  bool no_file = source_path.is_string() && source_path.get_ref<const std::string&>().empty();

  Json timeline = default_timeline();
  for (const char* side : {"width", "height"}) {
    const Json& value = json_member(media, side);
    if (usable_canvas_side(value))
      timeline[side] = value;
  }
  timeline["clips"] = migrate_v1_segments(json_member(document, "segments"), "source", 0.0);

  Json assets = Json::array();
  if (!no_file)
    assets.push_back(std::move(source));
  document["assets"] = std::move(assets);
  document["timeline"] = std::move(timeline);
}

const Json& find_asset_in(const Json& project, std::optional<std::string_view> asset_id) {
  const Json& assets = required_array_arg(project, "assets");
  if (!asset_id) {
    if (assets.empty())
      throw Error("素材不存在");
    return assets.front();
  }
  for (const Json& asset : assets) {
    if (is_text(json_member(asset, "id"), *asset_id))
      return asset;
  }
  throw Error("素材不存在");
}

// Closes a directory stream on every way out.
struct DirectoryStream {
  DIR* handle = nullptr;
  ~DirectoryStream() {
    if (handle)
      ::closedir(handle);
  }
};

std::filesystem::path project_file(std::string_view id) {
  return project_dir(id) / kProjectFileName;
}

// What reading a file gave: the document, or the error it failed with after the file was read
// (a document that does not parse, a deleted project), so that a listing does not read such a
// file again and again.
using ReadOutcome = std::variant<std::shared_ptr<const Json>, std::exception_ptr>;

const Json& outcome_document(const ReadOutcome& outcome) {
  if (const auto* failure = std::get_if<std::exception_ptr>(&outcome))
    std::rethrow_exception(*failure);
  return *std::get<std::shared_ptr<const Json>>(outcome);
}

// Read documents by file, valid while the file's identity is the one they were read with. Every
// write replaces "project.json" by renaming a new file over it, so a changed file always shows a
// new identity. A document is held without the contents of its undo entries (`summary_of`): they
// are most of a project's bytes, are read by few, and stay in the file they were read from.
class DocumentCache {
public:
  struct Found {
    ReadOutcome outcome;
    // Whether the document is held whole, its undo entries included.
    bool whole = false;
  };

  void enable(std::size_t max_bytes) {
    std::lock_guard lock(m_mutex);
    m_max_bytes = max_bytes;
    trim();
  }

  bool enabled() {
    std::lock_guard lock(m_mutex);
    return m_max_bytes > 0;
  }

  std::optional<Found> find(const std::string& path, const FileIdentity& identity) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(path);
    if (found == m_entries.end() || !(found->second.identity == identity))
      return std::nullopt;
    m_recent.splice(m_recent.begin(), m_recent, found->second.recent);
    return Found{found->second.outcome, found->second.whole};
  }

  // Holds `outcome` for the file and returns what the cache holds for it now (`outcome` when it
  // holds nothing). An entry for the very same file stays as it is, so that its document keeps
  // being the one pointer that readers compare.
  ReadOutcome store(const std::string& path, const FileIdentity& identity, ReadOutcome outcome,
                    bool whole) {
    std::lock_guard lock(m_mutex);
    if (m_max_bytes == 0)
      return outcome;
    if (auto found = m_entries.find(path);
        found != m_entries.end() && found->second.identity == identity)
      return found->second.outcome;
    erase(path);
    if (identity.size > m_max_bytes)
      return outcome;
    m_recent.push_front(path);
    m_entries.emplace(path, Entry{identity, outcome, whole, m_recent.begin()});
    m_bytes += identity.size;
    trim();
    return outcome;
  }

private:
  struct Entry {
    FileIdentity identity;
    ReadOutcome outcome;
    bool whole = false;
    std::list<std::string>::iterator recent;
  };

  void erase(const std::string& path) {
    auto found = m_entries.find(path);
    if (found == m_entries.end())
      return;
    m_bytes -= found->second.identity.size;
    m_recent.erase(found->second.recent);
    m_entries.erase(found);
  }

  void trim() {
    while (m_bytes > m_max_bytes && !m_recent.empty())
      erase(m_recent.back());
  }

  // Guards everything below.
  std::mutex m_mutex;
  std::size_t m_max_bytes = 0;
  std::size_t m_bytes = 0;
  std::unordered_map<std::string, Entry> m_entries;
  // Paths, the most recently used first.
  std::list<std::string> m_recent;
};

DocumentCache& document_cache() {
  static DocumentCache cache;
  return cache;
}

// The file that each summary handed out stands for, so that the undo entries it leaves out can
// be read back from there.
class SummaryFiles {
public:
  void add(const Json* summary, std::string path) {
    std::lock_guard lock(m_mutex);
    m_paths.emplace(summary, std::move(path));
  }

  void remove(const Json* summary) {
    std::lock_guard lock(m_mutex);
    m_paths.erase(summary);
  }

  std::optional<std::string> path_of(const Json* document) {
    std::lock_guard lock(m_mutex);
    auto found = m_paths.find(document);
    if (found == m_paths.end())
      return std::nullopt;
    return found->second;
  }

private:
  // Guards m_paths.
  std::mutex m_mutex;
  std::unordered_map<const Json*, std::string> m_paths;
};

SummaryFiles& summary_files() {
  // Never destroyed: summaries held by other statics may go after it at exit.
  static SummaryFiles* files = new SummaryFiles;
  return *files;
}

// Whether a document has undo entries that its summary leaves out.
bool holds_undo_entries(const Json& document) {
  const Json& history = json_member(document, "history");
  return history.is_array() && !history.empty();
}

// The document with each undo entry an empty object in its place: all that readers who only
// count the entries need. `Document` is a const reference (copied) or an rvalue (moved from).
template <typename Document> Json summary_of(Document&& document) {
  Json summary = Json::object();
  for (auto member = document.begin(); member != document.end(); ++member) {
    if (member.key() == "history" && member.value().is_array()) {
      Json places = Json::array();
      places.get_ref<Json::array_t&>().resize(member.value().size(), Json::object());
      summary[member.key()] = std::move(places);
    } else {
      if constexpr (std::is_rvalue_reference_v<Document&&>)
        summary[member.key()] = std::move(member.value());
      else
        summary[member.key()] = member.value();
    }
  }
  return summary;
}

// A summary as readers hold it, known as one for as long as it lives.
std::shared_ptr<const Json> shared_summary(const std::string& path, Json summary) {
  const Json* held = new Json(std::move(summary));
  std::shared_ptr<const Json> shared(held, [](const Json* document) {
    summary_files().remove(document);
    delete document;
  });
  summary_files().add(held, path);
  return shared;
}

// Whether a member that is present (and not null, which reads as missing) has the type
// documents hold there.
enum class Expected { Text, Number, Object, ListOfObjects };

bool has_expected_type(const Json& value, Expected expected) {
  if (value.is_null())
    return true;
  switch (expected) {
  case Expected::Text:
    return value.is_string();
  case Expected::Number:
    return value.is_number();
  case Expected::Object:
    return value.is_object();
  case Expected::ListOfObjects:
    return value.is_array() && std::all_of(value.begin(), value.end(),
                                           [](const Json& item) { return item.is_object(); });
  }
  return false;
}

struct ExpectedMember {
  const char* key;
  Expected type;
};

// The members every reader takes for what they are: a revision that is a text would make every
// change a conflict, a name or a list of clips that is no text or list would break the window.
// (An `updatedAt` of another type is listed last, not refused.)
constexpr ExpectedMember kDocumentMembers[] = {
    {"id", Expected::Text},
    {"name", Expected::Text},
    {"revision", Expected::Number},
    {"renderRevision", Expected::Number},
};
// Only in a document of the current schema: a schema-1 document gets its own on loading.
constexpr ExpectedMember kCurrentSchemaMembers[] = {
    {"assets", Expected::ListOfObjects},
    {"timeline", Expected::Object},
};
constexpr ExpectedMember kTimelineMembers[] = {
    {"tracks", Expected::ListOfObjects},
    {"clips", Expected::ListOfObjects},
    {"captions", Expected::ListOfObjects},
};

// The members of a document loading reads by the path of the first one of the wrong type
// ("revision", "timeline.clips"), or none.
std::optional<std::string> mistyped_member(const Json& document) {
  for (const ExpectedMember& member : kDocumentMembers)
    if (!has_expected_type(json_member(document, member.key), member.type))
      return member.key;
  if (!json_member(document, "assets").is_array())
    return std::nullopt;
  for (const ExpectedMember& member : kCurrentSchemaMembers)
    if (!has_expected_type(json_member(document, member.key), member.type))
      return member.key;
  const Json& timeline = json_member(document, "timeline");
  for (const ExpectedMember& member : kTimelineMembers)
    if (!has_expected_type(json_member(timeline, member.key), member.type))
      return std::string("timeline.") + member.key;
  return std::nullopt;
}

// The same judged from the texts of a document's members in the writer's form: only the members
// it looks at are read.
std::optional<std::string> mistyped_member(const std::vector<PrettyMember>& members) {
  Json looked_at = Json::object();
  auto take = [&](const char* key) {
    const std::string quoted = std::string("\"") + key + "\"";
    for (const PrettyMember& member : members)
      if (member.key == quoted)
        looked_at[key] = parse_json(member.value, kMaxDocumentDepth);
  };
  for (const ExpectedMember& member : kDocumentMembers)
    take(member.key);
  for (const ExpectedMember& member : kCurrentSchemaMembers)
    take(member.key);
  return mistyped_member(looked_at);
}

// The steps of loading that follow the parse.
void prepare_loaded(Json& document) {
  if (!document.is_object() && !document.is_null())
    throw Error("项目文件格式无效");
  if (!json_member(document, "deletedAt").is_null())
    throw Error(std::string(kDeletedProjectMessage));
  if (std::optional<std::string> member = mistyped_member(document))
    throw Error(std::string(kInvalidProjectFileMessage) + *member);

  if (!json_member(document, "assets").is_array())
    upgrade_schema_1(document);

  if (json_member(document, "renderRevision").is_null()) {
    Json revision = json_member(document, "revision");
    document["renderRevision"] = std::move(revision);
  }
}

// What loading `document` gives: the prepared document, or the message loading refuses it with.
ReadOutcome prepared_outcome(std::shared_ptr<Json> document) {
  try {
    prepare_loaded(*document);
    return std::shared_ptr<const Json>(std::move(document));
  } catch (const Error&) {
    return std::current_exception();
  }
}

// Parses and prepares a file's bytes. The undo entries kept as text stay in them, so the bytes
// live as long as any of those entries does. With `texts`, also the texts of the other members,
// as `parse_json_keeping_raw` gives them.
ReadOutcome outcome_of_bytes(FileBytes bytes, PrettyTexts* texts = nullptr) {
  const std::string_view text = bytes.view();
  const std::shared_ptr<const char[]> owner = std::move(bytes.data);
  std::shared_ptr<Json> document;
  try {
    document = std::make_shared<Json>(
        parse_json_keeping_raw(std::shared_ptr<const void>(owner, owner.get()), text, "history",
                               kMaxDocumentDepth, texts));
  } catch (const Error&) {
    // A file cut short or overwritten with something else: the reader's text says where.
    try {
      rethrow_with_context(std::string(kDamagedProjectFileMessage));
    } catch (const Error&) {
      return std::current_exception();
    }
  }
  return prepared_outcome(std::move(document));
}

// The bytes of a project's file. A project that has no file fails with `kMissingProjectMessage`,
// the system's text kept as the cause; any other failure to read it as the reader's.
FileBytes read_project_bytes(const std::filesystem::path& file, FileIdentity* identity = nullptr) {
  try {
    return read_document_bytes(file, identity);
  } catch (const Error&) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
      rethrow_with_context(std::string(kMissingProjectMessage));
    throw;
  }
}

// Reads and prepares the file. Failures before the file was read throw; later ones are returned.
ReadOutcome read_outcome(const std::filesystem::path& file, FileIdentity& identity,
                         PrettyTexts* texts = nullptr) {
  return outcome_of_bytes(read_project_bytes(file, &identity), texts);
}

// The text of a member's value, when the object has that member.
std::optional<std::string_view> member_text(const std::vector<PrettyMember>& members,
                                            std::string_view quoted_key) {
  for (const PrettyMember& member : members)
    if (member.key == quoted_key)
      return member.value;
  return std::nullopt;
}

// Whether `prepare_loaded` leaves a document with these members as it is: no deletion mark, an
// asset list (no upgrade) and a render revision. (Whether it loads at all is `mistyped_member`'s.)
bool loads_unchanged(const std::vector<PrettyMember>& members) {
  std::optional<std::string_view> deleted_at = member_text(members, "\"deletedAt\"");
  std::optional<std::string_view> assets = member_text(members, "\"assets\"");
  std::optional<std::string_view> render_revision = member_text(members, "\"renderRevision\"");
  return (!deleted_at || *deleted_at == "null") && assets && assets->starts_with('[') &&
         render_revision && *render_revision != "null";
}

// Whether a reader needs the contents of the undo entries.
enum class UndoEntries { Read, Counted };

std::shared_ptr<const Json> read_shared_file(const std::filesystem::path& file,
                                             UndoEntries wanted) {
  const std::string path = file.string();
  DocumentCache& cache = document_cache();
  const bool cached = cache.enabled();
  if (cached) {
    if (auto identity = regular_file_identity(file)) {
      if (auto found = cache.find(path, *identity)) {
        outcome_document(found->outcome);
        if (found->whole || wanted == UndoEntries::Counted)
          return std::get<std::shared_ptr<const Json>>(found->outcome);
        // The entries are in the file: read it again, as it is now.
      }
    }
  }
  FileIdentity identity;
  ReadOutcome outcome = read_outcome(file, identity);
  if (!cached) {
    outcome_document(outcome);
    return std::get<std::shared_ptr<const Json>>(outcome);
  }
  const auto* read = std::get_if<std::shared_ptr<const Json>>(&outcome);
  if (!read || !holds_undo_entries(**read)) {
    outcome = cache.store(path, identity, std::move(outcome), true);
    outcome_document(outcome);
    return std::get<std::shared_ptr<const Json>>(outcome);
  }
  if (wanted == UndoEntries::Read) {
    cache.store(path, identity, shared_summary(path, summary_of(**read)), false);
    return *read;
  }
  // The only holder of what was read: its members move into the summary.
  Json summary = summary_of(std::move(const_cast<Json&>(**read)));
  outcome = cache.store(path, identity, shared_summary(path, std::move(summary)), false);
  outcome_document(outcome);
  return std::get<std::shared_ptr<const Json>>(outcome);
}

std::shared_ptr<const Json> read_shared(std::string_view id, UndoEntries wanted) {
  return read_shared_file(project_file(id), wanted);
}

// The documents in listing order: newest `updatedAt` first, a stable sort on the text, those
// without a text `updatedAt` last.
template <typename Item, typename UpdatedAt>
void sort_for_listing(std::vector<Item>& items, UpdatedAt updated_at) {
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    const std::string* left = updated_at(a);
    const std::string* right = updated_at(b);
    if (!left || !right)
      return left && !right;
    return *left > *right; // std::string compares bytes as unsigned char
  });
}

const std::string* updated_at_of(const Json& document) {
  const Json& value = json_member(document, "updatedAt");
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// Calls `visit` with the name of every entry of the "projects" folder that may be a project.
void for_each_project_name(const std::function<void(const std::string& name)>& visit) {
  ensure_data_dirs();

  std::filesystem::path projects = data_dir() / "projects";
  DirectoryStream stream{::opendir(projects.c_str())};
  if (!stream.handle)
    throw system_error(errno);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.handle);
    if (!entry) {
      if (errno != 0)
        throw system_error(errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name))
      continue;
    visit(std::string(name));
  }
}

// The listing's entry for the folder `name`, which failed to load with the exception being
// handled (call only inside a catch block): `unreadable_project_entry`, or none for a folder that
// is no project to list (a name that is no id, a folder without a document, a deleted project).
// An entry that says what the last listing said is that very entry, so that an unchanged listing
// holds the same documents.
std::shared_ptr<const Json> unreadable_listing_entry(const std::string& name) {
  std::string reason;
  try {
    throw;
  } catch (const Error& error) {
    reason = error.message();
  } catch (const std::exception&) {
    return nullptr;
  }
  if (reason == kMissingProjectMessage || reason == kDeletedProjectMessage || !is_uuid(name))
    return nullptr;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const Json>> last;
  std::lock_guard lock(mutex);
  std::shared_ptr<const Json>& held = last[name];
  if (!held || json_member(*held, "error") != reason)
    held = std::make_shared<const Json>(unreadable_project_entry(name, reason));
  return held;
}

// Every project that loads and every one that cannot be read, in listing order.
std::vector<std::shared_ptr<const Json>> scan_documents(UndoEntries wanted) {
  std::vector<std::shared_ptr<const Json>> documents;
  for_each_project_name([&](const std::string& name) {
    try {
      documents.push_back(read_shared(name, wanted));
    } catch (...) {
      // One project that cannot be opened must not hide the others; it is listed as such.
      if (std::shared_ptr<const Json> entry = unreadable_listing_entry(name))
        documents.push_back(std::move(entry));
    }
  });
  sort_for_listing(documents,
                   [](const std::shared_ptr<const Json>& d) { return updated_at_of(*d); });
  return documents;
}

} // namespace

Json read_project_file(std::string_view id, PrettyTexts* texts) {
  std::filesystem::path file = project_file(id);
  FileIdentity identity;
  ReadOutcome outcome = read_outcome(file, identity, texts);
  outcome_document(outcome);
  // Texts only of members that loading left as the file has them.
  if (texts && !loads_unchanged(texts->members))
    *texts = PrettyTexts();
  // The only holder: the document can be moved out.
  return std::move(const_cast<Json&>(*std::get<std::shared_ptr<const Json>>(outcome)));
}

void write_project_file(std::string_view id, const Json& document) {
  std::filesystem::path file = project_file(id);
  FileIdentity written;
  write_json_atomic(file, document, &written);
  DocumentCache& cache = document_cache();
  if (!cache.enabled())
    return;
  // Stored as a read of the written file would give it, so that a deleted project is refused
  // from the cache as it is from the disk.
  if (!holds_undo_entries(document)) {
    cache.store(file.string(), written, prepared_outcome(std::make_shared<Json>(document)), true);
    return;
  }
  ReadOutcome outcome;
  try {
    Json summary = summary_of(document);
    prepare_loaded(summary);
    outcome = shared_summary(file.string(), std::move(summary));
  } catch (const Error&) {
    outcome = std::current_exception();
  }
  cache.store(file.string(), written, std::move(outcome), false);
}

std::string parse_entity_id(std::string_view id) {
  if (!is_uuid(id))
    throw Error("无效的项目或任务 ID");
  return std::string(id);
}

std::filesystem::path project_dir(std::string_view id) {
  return data_dir() / "projects" / parse_entity_id(id);
}

Json default_timeline() {
  return Json{
      {"width", std::uint64_t{1920}},
      {"height", std::uint64_t{1080}},
      {"fps", std::uint64_t{30}},
      {"tracks", Json::array({track("v1", "V1", "video"), track("a1", "A1", "audio")})},
      {"clips", Json::array()},
      {"captions", Json::array()},
  };
}

Json new_project(std::string_view name) {
  ensure_data_dirs();

  // Text that is not UTF-8 cannot be stored as it is (the writer would replace the bad bytes);
  // take the replaced form from the start so that the reply is what the file holds.
  std::string received = is_valid_utf8(name) ? std::string(name) : sanitize_utf8(name);
  if (utf8_length(received) > kMaxNameLength)
    throw Error("项目名称过长");

  std::string id = new_uuid();
  std::string trimmed = trim_white_space(received);
  require_name_without_control_characters(trimmed);
  if (trimmed.empty())
    trimmed = "未命名项目";

  std::string created_at = now_rfc3339();
  std::string updated_at = now_rfc3339();
  Json document{
      {"id", id},
      {"name", std::move(trimmed)},
      {"revision", std::uint64_t{1}},
      {"renderRevision", std::uint64_t{1}},
      {"createdAt", std::move(created_at)},
      {"updatedAt", std::move(updated_at)},
      {"schemaVersion", std::uint64_t{2}},
      {"assets", Json::array()},
      {"timeline", default_timeline()},
      {"media", empty_legacy_media()},
      {"segments", Json::array()},
      {"history", Json::array()},
      {"lastAction", "创建项目"},
  };

  std::filesystem::path folder = project_dir(id);
  if (::mkdir(folder.c_str(), 0755) != 0)
    throw system_error(errno);
  write_json_atomic(folder / kProjectFileName, document);

  record_analytics_event(analytics_epoch(), "project_created", Json::object());
  return document;
}

Json load_project(std::string_view id) {
  std::shared_ptr<const Json> document = read_shared(id, UndoEntries::Read);
  if (document.use_count() == 1) // read just now and held nowhere else
    return std::move(const_cast<Json&>(*document));
  return *document;
}

std::shared_ptr<const Json> read_project(std::string_view id) {
  return read_shared(id, UndoEntries::Counted);
}

std::shared_ptr<const Json> project_with_history(const std::shared_ptr<const Json>& document) {
  std::optional<std::string> path = summary_files().path_of(document.get());
  if (!path)
    return document;
  return read_shared_file(*path, UndoEntries::Read);
}

void enable_project_cache(std::size_t max_bytes) {
  document_cache().enable(max_bytes);
}

bool project_cache_enabled() {
  return document_cache().enabled();
}

Json migrate_v1_segments(const Json& segments, std::string_view asset_id, double start) {
  Json clips = Json::array();
  if (!segments.is_array())
    return clips;
  double position = start;
  for (const Json& segment : segments) {
    const Json& enabled = json_member(segment, "enabled");
    if (!enabled.is_boolean() || !enabled.get<bool>())
      continue;
    const Json& in = json_member(segment, "start");
    const Json& out = json_member(segment, "end");
    clips.push_back(Json{
        {"id", json_member(segment, "id")},
        {"label", json_member(segment, "label")},
        {"assetId", asset_id},
        {"trackId", "v1"},
        {"at", position},
        {"in", in},
        {"out", out},
        {"enabled", true},
        {"gain", std::uint64_t{1}},
        {"x", std::uint64_t{0}},
        {"y", std::uint64_t{0}},
        {"scale", std::uint64_t{1}},
    });
    position += number_or_zero(out) - number_or_zero(in);
  }
  return clips;
}

std::vector<std::shared_ptr<const Json>> scan_project_documents() {
  return scan_documents(UndoEntries::Counted);
}

Json scan_projects() {
  Json list = Json::array();
  for (std::shared_ptr<const Json>& document : scan_documents(UndoEntries::Read)) {
    if (document.use_count() == 1)
      list.push_back(std::move(const_cast<Json&>(*document)));
    else
      list.push_back(*document);
  }
  return list;
}

std::vector<std::size_t>
visit_projects_in_folder_order(const std::function<void(const Json& project)>& visit) {
  return visit_listed_projects_in_folder_order([&](const ListedProject& project) {
    if (project.document) {
      visit(*project.document);
      return;
    }
    Json document = parse_json_keeping_raw(project.pretty_text, "history", kMaxDocumentDepth);
    visit(document);
  });
}

std::vector<std::size_t> visit_listed_projects_in_folder_order(
    const std::function<void(const ListedProject& project)>& visit) {
  // Only what orders the list is kept of each document.
  struct Seen {
    std::size_t position = 0;
    std::optional<std::string> updated_at;
  };
  std::vector<Seen> seen;
  auto visit_document = [&](const Json& document) {
    const std::string* updated_at = updated_at_of(document);
    seen.push_back({seen.size(), updated_at ? std::optional(*updated_at) : std::nullopt});
    visit(ListedProject{{}, &document});
  };
  const bool cached = document_cache().enabled();
  for_each_project_name([&](const std::string& name) {
    // A project that cannot be read is listed as such, as in `scan_project_documents`.
    auto visit_failure = [&] {
      if (std::shared_ptr<const Json> entry = unreadable_listing_entry(name))
        visit_document(*entry);
    };
    if (cached) {
      std::shared_ptr<const Json> document;
      try {
        document = read_shared(name, UndoEntries::Read);
      } catch (...) {
        visit_failure();
        return;
      }
      visit_document(*document);
      return;
    }
    FileBytes bytes;
    std::optional<std::vector<PrettyMember>> members;
    std::optional<std::string> updated_at;
    try {
      bytes = read_project_bytes(project_file(name));
      members = pretty_document_members(bytes.view(), kMaxDocumentDepth);
      // A document that loading refuses is read the usual way, which says why.
      if (members && (!loads_unchanged(*members) || mistyped_member(*members)))
        members.reset();
      if (members) {
        std::optional<std::string_view> stamp = member_text(*members, "\"updatedAt\"");
        if (stamp && stamp->starts_with('"'))
          updated_at = parse_json(*stamp).get<std::string>();
      }
    } catch (...) {
      visit_failure();
      return;
    }
    if (members) {
      seen.push_back({seen.size(), std::move(updated_at)});
      visit(ListedProject{bytes.view(), nullptr});
      return;
    }
    ReadOutcome outcome = outcome_of_bytes(std::move(bytes));
    if (const auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
      try {
        std::rethrow_exception(*failure);
      } catch (...) {
        visit_failure();
      }
      return;
    }
    visit_document(*std::get<std::shared_ptr<const Json>>(outcome));
  });
  sort_for_listing(seen,
                   [](const Seen& item) { return item.updated_at ? &*item.updated_at : nullptr; });
  std::vector<std::size_t> order;
  order.reserve(seen.size());
  for (const Seen& item : seen)
    order.push_back(item.position);
  return order;
}

Json unreadable_project_entry(std::string_view id, std::string_view reason) {
  Json entry = Json::object();
  entry["id"] = std::string(id);
  entry["unreadable"] = true;
  entry["error"] = std::string(reason);
  return entry;
}

bool is_unreadable_project_entry(const Json& listed) {
  return json_member(listed, "unreadable") == true;
}

Json& find_asset(Json& project, std::optional<std::string_view> asset_id) {
  return const_cast<Json&>(find_asset_in(project, asset_id));
}

const Json& find_asset(const Json& project, std::optional<std::string_view> asset_id) {
  return find_asset_in(project, asset_id);
}

const Json* find_asset_by_import_key(const Json& assets, std::string_view key) {
  if (!assets.is_array())
    return nullptr;
  for (const Json& asset : assets) {
    const Json& source = json_member(asset, "source");
    if (source.is_object() && is_text(json_member(source, "importKey"), key))
      return &asset;
  }
  return nullptr;
}

} // namespace vantory
