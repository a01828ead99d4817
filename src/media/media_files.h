// Internal to src/media.
// Which file on disk holds a given kind of media of a project's asset, and the pieces that both
// roads to the web view (the loopback media server and the media scheme) use to open and label
// that file. Nothing here creates a file or runs a program, and nothing is cached: every lookup
// reads the project document afresh, so a request always sees the current assets. Callable from
// any thread; nothing is locked.
#pragma once

#include "support/error.h"
#include "support/process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantory {

// The file holding `kind` ("source", "preview", "waveform" or "thumbnail", exact letter case)
// of the asset `asset_id` of the project `project_id`; the file may not exist. Fails with the
// project's loading messages ("无效的项目或任务 ID", "项目已删除", the reader's text),
// "素材不存在", "未知媒体类型", "缺少字段 path" or "素材目录无效", in that order of checks. Derived
// files are named from the asset id as given, inside the project folder or, for stock assets,
// beside the asset's own file; an id that holds a "/" or a NUL would name another folder and is
// refused with "素材不存在".
std::filesystem::path resolve_media_file(std::string_view project_id, std::string_view kind,
                                         std::string_view asset_id);

// A file to serve, and the folder it must stay in when it lies in the project folder.
struct ServedMediaPath {
  std::filesystem::path file;
  // The project folder for a file in it (every derived file of an uploaded asset): such a file
  // is served only when reached without a link, see `open_media_file`. None for the user's own
  // media and stock files, which may be links.
  std::optional<std::filesystem::path> within;
};

// `resolve_media_file`, except that a "preview" whose file cannot be stat'ed falls back to the
// asset's "source": a client asking for a proxy that was never prepared gets the original.
ServedMediaPath resolve_served_media_file(std::string_view project_id, std::string_view kind,
                                          std::string_view asset_id);

// The content type of a media file by its lower-cased extension ("video/mp4" for ".mp4" and
// ".m4v", ...); "application/octet-stream" for anything not in the table or no extension.
std::string_view media_content_type(const std::filesystem::path& path);

// A media file that could not be opened for want of descriptors or memory: it may well exist, and
// opening it again once other work has let go of some can succeed.
class MediaFileBusyError : public Error {
public:
  using Error::Error;
};

// A media file opened for reading, with its size at the time of opening.
struct OpenedMediaFile {
  UniqueFd file;
  std::uint64_t size = 0;
};

// Opens `path` read-only. Another operation may replace or remove the file meanwhile; the open
// descriptor keeps reading what was opened. Only regular files are served: a folder, a FIFO (which
// would block) or a device fails like a missing file. With `within`, the last step must not be a
// link and the file's canonical folder must be the canonical `within`: a file swapped for a link
// to elsewhere fails. Fails with the system's text, as MediaFileBusyError when the process or the
// system is out of descriptors or memory.
OpenedMediaFile open_media_file(const std::filesystem::path& path,
                                const std::optional<std::filesystem::path>& within = std::nullopt);

} // namespace vantory
