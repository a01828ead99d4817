#include "cover/cover_templates.h"

#include "cover/cover_backgrounds.h"
#include "cover/cover_records.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/created_at_order.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/time.h"
#include "support/uuid.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace vantory {

// The preset table's text, carried inside the program (cover_preset_data.cpp).
std::string_view cover_typography_presets_text();

namespace fs = std::filesystem;

namespace {

struct BuiltinTemplate {
  std::string_view id;
  std::string_view name;
  std::string_view category;
  std::string_view template_name;
  std::string_view color;
  std::string_view position;
  std::string_view picture;
  std::string_view title;
  std::string_view subtitle;
};

constexpr BuiltinTemplate kBuiltinTemplates[] = {
    {"weekend", "松弛感周末", "生活 Vlog", "cream", "#fff5cd", "top", "lifestyle",
     "把周末\n还给自己", "我的慢生活记录"},
    {"travel", "出发去旅行", "生活 Vlog", "handwritten", "#ffffff", "top", "travel",
     "去看更大的\n世界", "出发，记录沿途的风景"},
    {"knowledge", "醒目知识卡", "口播知识", "bold", "#d4f54a", "center", "lifestyle",
     "三个方法\n让你更高效", "一次讲清楚"},
    {"editorial", "生活杂志", "生活 Vlog", "editorial", "#ffffff", "top", "lifestyle",
     "专注\n做喜欢的事", "让热爱成为日常"},
    {"retro", "复古日记", "生活 Vlog", "retro", "#ffedb4", "bottom", "travel", "记录\n我的周末",
     "把好时光收藏起来"},
    {"neon", "霓虹标题", "产品推广", "neon", "#ffb7e8", "top", "lifestyle",
     "好用的工具\n终于找到了", "分享我的真实体验"},
};

constexpr std::string_view kPersonalCategory = "我的模板";
constexpr std::size_t kMaxTemplateNameLength = 80;

double base_shade(std::string_view template_name) {
  if (template_name == "bold")
    return 0.4;
  if (template_name == "editorial")
    return 0.22;
  return 0.08;
}

Json builtin_cover(const BuiltinTemplate& row) {
  Json cover = Json::object();
  cover["width"] = std::uint64_t{1080};
  cover["height"] = std::uint64_t{1440};
  cover["title"] = row.title;
  cover["subtitle"] = row.subtitle;
  cover["template"] = row.template_name;
  cover["position"] = row.position;
  cover["fontSize"] = std::uint64_t{128};
  cover["color"] = row.color;
  cover["strokeColor"] = "#352414";
  cover["shade"] = base_shade(row.template_name);
  cover["zoom"] = std::uint64_t{1};
  cover["offsetX"] = std::uint64_t{0};
  cover["offsetY"] = std::uint64_t{0};
  cover["textX"] = std::uint64_t{0};
  cover["textY"] = std::uint64_t{0};
  cover["background"] = Json{{"kind", "builtin"}, {"id", row.picture}};
  // A key the cover has keeps its place and takes the preset's value; a new one is appended.
  const Json& preset = json_member(cover_typography_presets(), row.template_name);
  for (const auto& [key, value] : preset.items())
    cover[key] = value;
  return cover;
}

Json builtin_entry(const BuiltinTemplate& row) {
  Json entry = Json::object();
  entry["id"] = row.id;
  entry["name"] = row.name;
  entry["kind"] = "builtin";
  entry["category"] = row.category;
  entry["cover"] = builtin_cover(row);
  return entry;
}

bool is_template_folder_name(const std::string& name) {
  if (!is_valid_utf8(name))
    return false;
  try {
    parse_entity_id(name);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// The stored document of one template folder, or none when it cannot serve as a template: its
// file is missing or damaged, or its cover no longer passes the checks. Such a folder cannot be
// removed from within the program, so it must not hide the templates that still work.
// Far more than a saved template takes (its cover's texts are bounded, a preview picture a few
// hundred kilobytes), far less than a file made to fill the listing.
constexpr std::uintmax_t kMaxTemplateFileBytes = 4u << 20;

// The stored document of one template folder, or none when it cannot serve as a template: its
// file is missing, damaged or larger than any save writes, its name breaks the save's rule, or
// its cover no longer passes the checks. Such a folder cannot be removed from within the
// program, so it must not hide the templates that still work.
std::optional<Json> readable_template(const fs::path& folder) {
  try {
    const fs::path file = folder / "template.json";
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > kMaxTemplateFileBytes)
      return std::nullopt;
    Json document = read_json_file(file);
    const Json& name = json_member(document, "name");
    if (!name.is_string())
      return std::nullopt;
    const std::string& text = name.get_ref<const std::string&>();
    const std::size_t length = utf8_length(text);
    if (length == 0 || length > kMaxTemplateNameLength || trim_white_space(text) != text)
      return std::nullopt;
    validate_cover(json_member(document, "cover"));
    return document;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::vector<Json> personal_templates() {
  std::vector<Json> found;
  const fs::path folder = cover_templates_dir();
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return found;
  fs::directory_iterator entries(folder, error);
  if (error)
    throw system_error(error.value());
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error)
      throw system_error(error.value());
    const fs::directory_entry& entry = *entries;
    if (!is_template_folder_name(entry.path().filename().native()))
      continue;
    // The listing's own view: a link to a folder is not a template folder.
    std::error_code type_error;
    if (entry.symlink_status(type_error).type() != fs::file_type::directory)
      continue;
    if (std::optional<Json> document = readable_template(entry.path()))
      found.push_back(std::move(*document));
  }
  if (error)
    throw system_error(error.value());
  sort_by_created_at(found);
  return found;
}

std::string_view picture_extension(std::string_view mime_type) {
  if (mime_type == "image/jpeg")
    return "jpg";
  if (mime_type == "image/webp")
    return "webp";
  return "png";
}

// Removes the staging folder on every way out but a finished rename.
class StagingFolder {
public:
  explicit StagingFolder(fs::path path) : m_path(std::move(path)) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    if (m_path.empty())
      return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }
  void release() { m_path.clear(); }

private:
  fs::path m_path;
};

} // namespace

const Json& cover_typography_presets() {
  static const Json presets = Json::parse(cover_typography_presets_text());
  return presets;
}

fs::path cover_templates_dir() {
  return data_dir() / "cover-templates";
}

Json collect_cover_templates(std::string_view project_id) {
  load_project(project_id);
  Json list = Json::array();
  for (const BuiltinTemplate& row : kBuiltinTemplates)
    list.push_back(builtin_entry(row));
  for (Json& document : personal_templates())
    list.push_back(std::move(document));
  return list;
}

Json save_personal_cover_template(std::string_view project_id, std::string_view name,
                                  const Json& cover_value) {
  const std::string trimmed = trim_white_space(name);
  const std::size_t length = utf8_length(trimmed);
  if (length == 0 || length > kMaxTemplateNameLength)
    throw Error("模板名称需为 1–80 字");
  require_name_without_control_characters(trimmed);
  const Json project = load_project(project_id);
  Cover cover = validate_cover(cover_value);
  const std::string template_id = new_uuid();

  const fs::path folder = cover_templates_dir();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    throw system_error(error.value());
  const fs::path staging_path = folder / ("draft-" + new_uuid());
  if (::mkdir(staging_path.c_str(), 0755) != 0)
    throw system_error(errno);
  StagingFolder staging(staging_path);

  Json document = Json::object();
  document["id"] = template_id;
  document["name"] = trimmed;
  document["kind"] = "mine";
  document["category"] = kPersonalCategory;
  document["createdAt"] = now_rfc3339();
  document["sourceProjectId"] = project_id;
  if (cover.background) {
    CoverBackgroundImage image = load_cover_background(project_id, project, *cover.background);
    const std::string extension(picture_extension(image.mime_type));
    write_file_atomic(staging.path() / ("background." + extension), image.bytes);
    document["backgroundExt"] = extension;
    document["backgroundWidth"] = image.width;
    document["backgroundHeight"] = image.height;
    cover.background = Background{.kind = BackgroundKind::Library, .text = template_id};
  }
  document["cover"] = cover_to_json(cover);
  write_json_atomic(staging.path() / "template.json", document);

  fs::rename(staging.path(), folder / template_id, error);
  if (error)
    throw system_error(error.value());
  staging.release();
  return document;
}

} // namespace vantory
