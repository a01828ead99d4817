#include "store/project.h"

#include "platform/data_dir.h"
#include "store/timeline.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/time.h"
#include "support/uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>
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
    const Json& id = json_member(asset, "id");
    if (id.is_string() && id.get_ref<const std::string&>() == *asset_id)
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

} // namespace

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
  Json document = read_json_file(project_dir(id) / kProjectFileName);
  if (!document.is_object() && !document.is_null())
    throw Error("项目文件格式无效");
  if (!json_member(document, "deletedAt").is_null())
    throw Error("项目已删除");

  if (!json_member(document, "assets").is_array())
    upgrade_schema_1(document);

  if (json_member(document, "renderRevision").is_null()) {
    Json revision = json_member(document, "revision");
    document["renderRevision"] = std::move(revision);
  }
  return document;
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

Json scan_projects() {
  ensure_data_dirs();

  std::filesystem::path projects = data_dir() / "projects";
  DirectoryStream stream{::opendir(projects.c_str())};
  if (!stream.handle)
    throw system_error(errno);

  std::vector<Json> documents;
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
    try {
      documents.push_back(load_project(name));
    } catch (const std::exception&) {
      // One project that cannot be opened must not hide the others.
    }
  }

  auto updated_at = [](const Json& document) -> const std::string* {
    const Json& value = json_member(document, "updatedAt");
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
  };
  std::stable_sort(documents.begin(), documents.end(), [&](const Json& a, const Json& b) {
    const std::string* left = updated_at(a);
    const std::string* right = updated_at(b);
    if (!left || !right)
      return left && !right;
    return *left > *right; // std::string compares bytes as unsigned char
  });

  Json list = Json::array();
  for (Json& document : documents)
    list.push_back(std::move(document));
  return list;
}

Json& find_asset(Json& project, std::optional<std::string_view> asset_id) {
  return const_cast<Json&>(find_asset_in(project, asset_id));
}

const Json& find_asset(const Json& project, std::optional<std::string_view> asset_id) {
  return find_asset_in(project, asset_id);
}

} // namespace vantory
