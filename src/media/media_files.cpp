#include "media/media_files.h"

#include "store/project.h"
#include "support/args.h"
#include "support/error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantory {

namespace fs = std::filesystem;

namespace {

// The one place where a media lookup reads a project document. The player sends a request per
// range, so long-lived roles serve it from the store's cache of parsed documents.
std::shared_ptr<const Json> load_media_project(std::string_view project_id) {
  return read_project(project_id);
}

bool is_stock_asset(const Json& asset) {
  return is_text(json_member(json_member(asset, "source"), "type"), "stock");
}

// `<prefix><assetId><suffix>` in the project folder. The id has matched an asset of the
// document, but documents are not outside input's only source: a "/" in it would carry the
// name into another folder, so such an id names nothing.
fs::path project_media_file(std::string_view project_id, std::string_view prefix,
                            std::string_view asset_id, std::string_view suffix) {
  if (asset_id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    throw Error("素材不存在");
  std::string name(prefix);
  name += asset_id;
  name += suffix;
  return project_dir(project_id) / name;
}

// The folder of an asset's file: the path without its last component, empty for a bare file
// name; none for an empty path or one that is only the root.
std::optional<fs::path> asset_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  if (path.empty() || path == "/")
    return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return fs::path();
  std::string_view folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/')
    folder.remove_suffix(1);
  return fs::path(folder.empty() ? std::string_view("/") : folder);
}

fs::path beside_asset_file(const Json& asset, std::string_view name) {
  std::optional<fs::path> folder = asset_folder(required_str_arg(asset, "path"));
  if (!folder)
    throw Error("素材目录无效");
  return *folder / name;
}

} // namespace

fs::path resolve_media_file(std::string_view project_id, std::string_view kind,
                            std::string_view asset_id) {
  const std::shared_ptr<const Json> project = load_media_project(project_id);
  const Json& asset = find_asset(*project, asset_id);
  const bool stock = is_stock_asset(asset);

  if (kind == "source")
    return required_str_arg(asset, "path");
  if (kind == "preview")
    return project_media_file(project_id, "preview-", asset_id, ".mp4");
  if (kind == "waveform") {
    if (stock)
      return beside_asset_file(asset, "waveform.png");
    return project_media_file(project_id, "wave-", asset_id, ".png");
  }
  if (kind == "thumbnail") {
    const Json& asset_kind = json_member(asset, "kind");
    if (stock && is_text(asset_kind, "video"))
      return beside_asset_file(asset, "thumbnail.jpg");
    if (is_text(asset_kind, "image"))
      return required_str_arg(asset, "path");
    // The one asset of an upgraded schema-1 project keeps that schema's thumbnail name.
    if (asset_id == "source")
      return project_dir(project_id) / "thumb.jpg";
    return project_media_file(project_id, "thumb-", asset_id, ".jpg");
  }
  throw Error("未知媒体类型");
}

ServedMediaPath resolve_served_media_file(std::string_view project_id, std::string_view kind,
                                          std::string_view asset_id) {
  fs::path file = resolve_media_file(project_id, kind, asset_id);
  struct stat status {};
  if (kind == "preview" && ::stat(file.c_str(), &status) != 0)
    file = resolve_media_file(project_id, "source", asset_id);
  fs::path folder = project_dir(project_id);
  if (file.parent_path() == folder)
    return ServedMediaPath{std::move(file), std::move(folder)};
  return ServedMediaPath{std::move(file), std::nullopt};
}

std::string_view media_content_type(const fs::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"flac", "audio/flac"},
      {"aif", "audio/aiff"},
      {"aiff", "audio/aiff"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"webp", "image/webp"},
  }};
  std::string extension = path.extension().string();
  if (!extension.empty())
    extension.erase(0, 1); // the dot
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [name, type] : kTypes)
    if (name == extension)
      return type;
  return "application/octet-stream";
}

OpenedMediaFile open_media_file(const fs::path& path, const std::optional<fs::path>& within) {
  const std::string& text = path.native();
  // A NUL would end the name early and open another file than the one named.
  if (text.find('\0') != std::string::npos)
    throw system_error(EINVAL);
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for a regular file.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (within ? O_NOFOLLOW : 0);
  UniqueFd file(::open(text.c_str(), flags));
  if (!file) {
    const int error = errno;
    if (error == EMFILE || error == ENFILE || error == ENOMEM)
      throw MediaFileBusyError(system_error(error).message());
    throw system_error(error);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    throw system_error(errno);
  if (!S_ISREG(status.st_mode))
    throw system_error(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  if (within) {
    // Where the open descriptor really is, whatever the folders on the way were.
    std::error_code error;
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(file.get()), error);
    const fs::path folder = fs::canonical(*within, error);
    if (error || opened.parent_path() != folder)
      throw system_error(EACCES);
  }
  return OpenedMediaFile{std::move(file), static_cast<std::uint64_t>(status.st_size)};
}

} // namespace vantory
