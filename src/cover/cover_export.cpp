#include "cover/cover_export.h"

#include "content/svg_raster.h"
#include "cover/cover_render.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"
#include "support/uuid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

namespace vantory {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxBatchSizes = 8;
constexpr std::string_view kNotAPngPath = "封面需导出到绝对路径的 PNG 文件";
constexpr std::string_view kInsideDataFolder = "请选择项目数据目录之外的导出位置";
constexpr std::string_view kNotAFolder = "请选择有效的绝对导出目录";

// The longest ending a name made from the stem gets: the proposed file name of a cover of the
// largest size ("-封面-2560x2560.png"); a batch folder's "-封面-" and 8 digits is shorter.
constexpr std::size_t kLongestStemEnding = std::string_view("-封面-2560x2560.png").size();

// What this process's cover exports wrote, as their "output" texts.
struct ExportedCovers {
  std::mutex mutex;
  std::set<std::string, std::less<>> outputs; // guarded by `mutex`
};

ExportedCovers& exported_covers() {
  static ExportedCovers covers;
  return covers;
}

void remember_output(const std::string& output) {
  ExportedCovers& covers = exported_covers();
  std::lock_guard lock(covers.mutex);
  covers.outputs.insert(output);
}

// The canonical form of an existing path (absolute, links resolved), or the system's error.
fs::path canonical_or_error(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved)
    throw system_error(errno);
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved)
    return std::nullopt;
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

// Whether `path`'s components begin with all of `folder`'s; both canonical.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

void refuse_data_folder(const fs::path& canonical_path) {
  if (lies_inside(canonical_path, canonical_or_error(data_dir())))
    throw Error(std::string(kInsideDataFolder));
}

// Whether the real target is one of the project's source files: the same canonical path, or,
// when something is at the target already, the same file under another name (a hard link).
bool is_asset_file(const Json& project, const fs::path& target) {
  const Json& assets = required_array_arg(project, "assets");
  struct stat target_entry {};
  const bool target_exists = ::lstat(target.c_str(), &target_entry) == 0;
  for (const Json& asset : assets) {
    const fs::path asset_path(required_str_arg(asset, "path"));
    std::optional<fs::path> canonical = canonical_or_none(asset_path);
    if (!canonical)
      continue; // a file that is gone cannot be overwritten through the target
    if (*canonical == target)
      return true;
    struct stat asset_entry {};
    if (target_exists && ::stat(canonical->c_str(), &asset_entry) == 0 &&
        asset_entry.st_dev == target_entry.st_dev && asset_entry.st_ino == target_entry.st_ino)
      return true;
  }
  return false;
}

// Removes the temporary picture on every way out; after a rename it is gone already.
struct TemporaryFile {
  fs::path path;
  ~TemporaryFile() { ::unlink(path.c_str()); }
};

// Removes a batch folder with everything in it unless the batch was kept; failures are ignored.
struct BatchFolder {
  fs::path path;
  bool keep = false;
  ~BatchFolder() {
    if (keep)
      return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::string size_file_name(std::string_view size) {
  std::string name(size);
  std::replace(name.begin(), name.end(), ':', 'x');
  return name + ".png";
}

} // namespace

Json export_cover_png(std::string_view project_id, const Json& cover, std::string_view target_text,
                      ReplaceExisting replace, const NewFileCalls& calls) {
  const std::shared_ptr<const Json> project = read_project(project_id);

  // A NUL would end the path early for the system, naming another file than the one checked.
  require_path_without_nul(target_text, kNotAPngPath);
  const fs::path given(target_text);
  if (!given.is_absolute() || given.filename().extension() != ".png")
    throw Error(std::string(kNotAPngPath));
  const fs::path parent = given.parent_path();
  if (parent.empty())
    throw Error("导出目录无效");
  // As the video export says it: the system's "No such file or directory" names no folder.
  struct stat parent_entry {};
  if (::stat(parent.c_str(), &parent_entry) != 0 || !S_ISDIR(parent_entry.st_mode))
    throw Error("导出目录不存在", std::make_exception_ptr(system_error(errno ? errno : ENOTDIR)));
  const fs::path folder = canonical_or_error(parent);
  const fs::path file_name = given.filename();
  if (file_name.empty())
    throw Error("文件名无效");
  const fs::path target = folder / file_name;

  if (is_asset_file(*project, target))
    throw Error("不能覆盖项目中的原始素材");
  refuse_data_folder(target);

  std::optional<ExportTargetInfo> existing = read_export_target_info(target);
  if (existing && (replace == ReplaceExisting::No || !existing->regular))
    throw Error("目标文件已存在，请选择新文件名");

  std::string png = compose_cover_svg(project_id, cover);
  TemporaryFile temporary{folder / (".vantory-cover-" + new_uuid() + ".png")};
  with_failure_message(std::string(kCannotWriteExportFolder),
                       [&] { write_file_bytes(temporary.path, png); });
  std::string().swap(png);
  replace_export_target(temporary.path, target, existing, calls);

  std::string output = target.string();
  remember_output(output);
  Json reply = Json::object();
  reply["output"] = std::move(output);
  return reply;
}

Json write_cover_group_batch(const std::vector<std::string>& sizes, const fs::path& batch_folder,
                             const std::map<std::string, Cover>& variants,
                             std::string_view project_id) {
  Json outputs = Json::array();
  for (const std::string& size : sizes) {
    const fs::path file = batch_folder / size_file_name(size);
    const Json cover = cover_to_json(variants.at(size));
    if (!is_valid_utf8(file.native()))
      throw Error("导出路径无效");
    export_cover_png(project_id, cover, file.native(), ReplaceExisting::No);
    outputs.push_back(file.string());
  }
  Json reply = Json::object();
  reply["output"] = batch_folder.string();
  reply["outputs"] = std::move(outputs);
  return reply;
}

std::string cover_file_stem(std::string_view project_name) {
  static const std::u32string characters = [] {
    std::u32string set(kFileStemSeparators);
    for (char32_t c = 0; c < 0x20; ++c)
      set.push_back(c);
    for (char32_t c = 0x7F; c < 0xA0; ++c)
      set.push_back(c);
    set += U"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\uFFFE\uFFFF";
    return set;
  }();
  return utf8_prefix_within(sanitize_file_stem(project_name, characters),
                            kMaxFileNameBytes - kLongestStemEnding);
}

Json export_cover_group_files(std::string_view project_id, const Json& group_value,
                              const std::vector<std::string>& sizes, std::string_view output_text) {
  const CoverGroup group = parse_cover_group(group_value);
  if (sizes.empty() || sizes.size() > kMaxBatchSizes)
    throw Error("请选择要导出的封面尺寸");
  std::set<std::string_view> seen;
  for (const std::string& size : sizes) {
    if (!group.variants.contains(size))
      throw Error("导出的封面尺寸不存在");
    if (!seen.insert(size).second)
      throw Error("导出的封面尺寸重复");
  }

  require_path_without_nul(output_text, kNotAFolder);
  const fs::path output_folder(output_text);
  struct stat entry {};
  if (!output_folder.is_absolute() || ::stat(output_folder.c_str(), &entry) != 0 ||
      !S_ISDIR(entry.st_mode))
    throw Error(std::string(kNotAFolder));
  const fs::path folder = canonical_or_error(output_folder);
  refuse_data_folder(folder);

  const std::shared_ptr<const Json> project = read_project(project_id);
  const std::string& name = required_str_arg(*project, "name");
  std::string batch_name = cover_file_stem(name) + "-封面-" + new_uuid().substr(0, 8);
  // A NUL in the name would make the system create a folder of another name than the one used.
  require_path_without_nul(batch_name, "导出路径无效");
  BatchFolder batch{folder / batch_name};
  if (::mkdir(batch.path.c_str(), 0755) != 0) {
    int error = errno;
    batch.keep = true; // not ours: whatever is there stays
    throw Error(std::string(kCannotWriteExportFolder),
                std::make_exception_ptr(system_error(error)));
  }
  Json reply = write_cover_group_batch(sizes, batch.path, group.variants, project_id);
  batch.keep = true;
  remember_output(reply["output"].get<std::string>());
  return reply;
}

std::vector<std::string> read_cover_export_sizes(const Json& sizes) {
  try {
    return sizes.get<std::vector<std::string>>();
  } catch (const std::exception&) {
    json_error_with_context("导出尺寸无效");
  }
}

bool is_cover_export_output(std::string_view path) {
  ExportedCovers& covers = exported_covers();
  std::lock_guard lock(covers.mutex);
  return covers.outputs.contains(path);
}

} // namespace vantory
