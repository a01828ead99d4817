// Covers as PNG files outside the data folder: one cover at a path the user or agent chose, or
// several sizes of a cover group into a new folder, all or nothing. An export never overwrites a
// project's own media, never writes into the data folder, replaces an existing file only when
// the user confirmed it, and never leaves a half-written file at the target: the picture is
// written beside it under a temporary name and put in place whole.
//
// The files and batch folders written by this process are remembered, so that the interface may
// show them in the file manager afterwards.
//
// Each export is independent and takes no lock; callable from any thread, several at once.
#pragma once

#include "cover/cover_records.h"
#include "media/export.h"
#include "support/json.h"
#include "support/json_file.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// A target folder that takes no new file (no write permission, a full disk), in one sentence;
// the system's text is kept as the cause.
inline constexpr std::string_view kCannotWriteExportFolder =
    "无法在导出目录中写入文件，请检查该目录的写入权限和剩余空间";

// Renders `cover` of the project `project_id` into the PNG file `target` (an absolute path whose
// file name ends exactly in ".png", in an existing folder) and answers {"output": the canonical
// folder joined with the file name}. With `ReplaceExisting::Yes` a regular file there is
// replaced, provided it is unchanged at the end; every other existing entry is refused. All
// target checks come before the rendering. `calls` stand in for the file system's ways of
// placing a new file (tests). Failures: the project loader's message; "封面需导出到绝对路径的
// PNG 文件"; "导出目录无效"; the file system's message for a folder that cannot be resolved;
// "文件名无效"; "缺少数组 assets"; "缺少字段 path"; "不能覆盖项目中的原始素材";
// "请选择项目数据目录之外的导出位置"; "目标文件已存在，请选择新文件名"; the rendering's message;
// the file system's message when the picture cannot be written; the messages of
// `replace_export_target`. No temporary file remains afterwards.
Json export_cover_png(std::string_view project_id, const Json& cover, std::string_view target,
                      ReplaceExisting replace, const NewFileCalls& calls = {});

// The stem of the names a cover export proposes or makes for the project named `project_name`:
// the name with each path separator, and each character that is invisible or reorders what the
// name shows (the C0 and C1 controls with DEL, the bidirectional controls, the noncharacters
// U+FFFE and U+FFFF), made "-", cut between two characters so that every such name (the batch
// folder, the proposed file name of the largest cover) fits in one file name.
std::string cover_file_stem(std::string_view project_name);

// Exports the sizes `sizes` of the cover group `group` of the project `project_id` into a new
// folder "<cover_file_stem>-封面-<8 hexadecimal digits>" made in `output_folder`, and
// answers {"output": the folder, "outputs": the files in the order of `sizes`}. Failures: the
// group check's message; "请选择要导出的封面尺寸" (none, or more than 8); "导出的封面尺寸不存在";
// "导出的封面尺寸重复"; "请选择有效的绝对导出目录"; "请选择项目数据目录之外的导出位置"; the
// project loader's message; "缺少字段 name"; the file system's message; the first failing size's
// message, after which the folder is removed again.
Json export_cover_group_files(std::string_view project_id, const Json& group,
                              const std::vector<std::string>& sizes,
                              std::string_view output_folder);

// The batch's loop: each size's variant exported with `export_cover_png` to
// "<batch folder>/<width>x<height>.png", in order; the first failure ends it. Answers
// {"output", "outputs"} as `export_cover_group_files` does.
Json write_cover_group_batch(const std::vector<std::string>& sizes,
                             const std::filesystem::path& batch_folder,
                             const std::map<std::string, Cover>& variants,
                             std::string_view project_id);

// The size keys of a batch request: a JSON array of texts, else "导出尺寸无效" (the reader's
// message as its cause).
std::vector<std::string> read_cover_export_sizes(const Json& sizes);

// True when `path` is, byte for byte, the "output" of a cover file or a batch folder that an
// export of this process wrote.
bool is_cover_export_output(std::string_view path);

} // namespace vantory
