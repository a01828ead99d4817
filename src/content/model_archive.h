// Internal to src/content.
// Unpacking chosen members of a downloaded .tar.bz2 model archive with the system's "tar", so
// that nothing else of the archive reaches the disk. Safe from any thread; concurrent calls must
// use distinct folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantory {

// The text of every refusal and of a tar run that fails.
inline constexpr std::string_view kArchiveUnpackFailedMessage = "识别模型解压失败";

// Lists `archive` and refuses it when a member's name is absolute or leaves its folder through
// "..", or when one of `members` is missing, appears twice or is anything but a plain file (a
// symbolic or hard link, a folder, a device). Then extracts exactly `members` into `folder`
// (which must exist) without taking over the archive's owners, and checks that each arrived as
// a regular file. Fails with `kArchiveUnpackFailedMessage` (tar's complaint beneath it when it
// ran and failed), or with the system's text when tar cannot be started.
void extract_archive_members(const std::filesystem::path& archive,
                             const std::filesystem::path& folder,
                             const std::vector<std::string>& members);

} // namespace vantory
