// Where the user's data lives: the data folder, its fixed subfolders and the link from the
// earlier product's folder. Decided afresh on every call (nothing is cached); safe from any
// thread, and several processes may ensure the folder at once.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

namespace vantory {

// `VANTORY_HOME`, else `PELMORA_HOME`, else "Vantory" under the application-data base. A
// variable counts when present at all, also when empty. Never fails, creates nothing.
std::filesystem::path data_dir();

// The value of `VANTORY_HOME`, else of `PELMORA_HOME`, else none.
std::optional<std::filesystem::path> data_dir_override();

// (base/"Vantory", base/"Pelmora") for the application-data base.
std::pair<std::filesystem::path, std::filesystem::path> default_data_dirs();

// The application-data base: `XDG_DATA_HOME` when set and not empty, else ".local/share" under
// the home folder, else the working folder when no home variable is present.
std::filesystem::path application_data_base();

// `HOME`, else `USERPROFILE`, else ".".
std::filesystem::path home_dir();

// Links the earlier product's folder where that applies, then creates the data folder and its
// "projects", "jobs", "agent-workspaces", "models" and "skills". Idempotent.
void ensure_data_dirs();

// Makes `new_path` a directory symbolic link to the canonical `legacy` when `new_path` does not
// exist and `legacy` is a folder; otherwise leaves the file system unchanged.
void link_legacy_data_dir(const std::filesystem::path& new_path,
                          const std::filesystem::path& legacy);

} // namespace vantory
