/*
 * Finds the user's data folder from environment variables and prepares it on disk.
 * ensure_data_dirs ties the steps together: without an override it first lets link_legacy_data_dir
 * point the new default at the earlier folder, then creates the folder and its subfolders. The
 * link has to come first, since a real folder at the new path would stop it from being made.
 */
#include "platform/data_dir.h"

#include "support/error.h"
#include "support/json_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {

namespace {

// A variable that is set but empty gives an empty path, not none.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value)
    return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_variable() {
  if (auto home = env_path("HOME"))
    return home;
  return env_path("USERPROFILE");
}

[[noreturn]] void fail_with_cause(const std::string& message, int errnum) {
  throw Error(message, std::make_exception_ptr(system_error(errnum)));
}

bool is_directory_following_links(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::filesystem::path> canonical(const std::filesystem::path& path, int& errnum) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) {
    errnum = errno;
    return std::nullopt;
  }
  return std::filesystem::path(resolved);
}

} // namespace

std::optional<std::filesystem::path> data_dir_override() {
  if (auto path = env_path("VANTORY_HOME"))
    return path;
  return env_path("PELMORA_HOME");
}

std::filesystem::path home_dir() {
  return home_variable().value_or(".");
}

std::filesystem::path application_data_base() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return xdg;
  if (auto home = home_variable())
    return *home / ".local" / "share";
  return ".";
}

std::pair<std::filesystem::path, std::filesystem::path> default_data_dirs() {
  std::filesystem::path base = application_data_base();
  return {base / "Vantory", base / "Pelmora"};
}

std::filesystem::path data_dir() {
  if (auto path = data_dir_override())
    return *path;
  return default_data_dirs().first;
}

void link_legacy_data_dir(const std::filesystem::path& new_path,
                          const std::filesystem::path& legacy) {
  struct stat info {};
  // lstat sees the link itself, so a dangling link counts as present and is reported here instead
  // of making symlink fail later.
  if (::lstat(new_path.c_str(), &info) == 0) {
    if (is_directory_following_links(new_path))
      return;
    throw Error("Vantory 数据路径不是有效目录：" + new_path.string());
  }
  if (errno != ENOENT)
    fail_with_cause("无法检查 Vantory 数据路径", errno);

  if (::lstat(legacy.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return;
    fail_with_cause("无法检查旧数据目录", errno);
  }
  if (!is_directory_following_links(legacy))
    throw Error("旧数据路径不是有效目录：" + legacy.string());

  if (new_path.has_parent_path())
    create_folders(new_path.parent_path());

  int errnum = 0;
  // A relative target would be resolved from the link's own folder, so the link gets the absolute,
  // link-free path.
  auto canonical_legacy = canonical(legacy, errnum);
  if (!canonical_legacy)
    fail_with_cause("无法解析旧数据目录", errnum);

  if (::symlink(canonical_legacy->c_str(), new_path.c_str()) == 0)
    return;
  // Saved now, because the realpath call below may overwrite errno.
  int link_error = errno;
  // Another process may have made the same link between our checks and the call.
  int ignored = 0;
  // canonical_legacy holds a value here, so a new path that cannot be resolved never compares
  // equal.
  if (auto canonical_new = canonical(new_path, ignored); canonical_new == canonical_legacy)
    return;
  fail_with_cause("无法为旧数据建立 Vantory 兼容路径（" + new_path.string() + " → " +
                      legacy.string() + "）。旧数据未移动或删除；请修复目录权限后重试。",
                  link_error);
}

void ensure_data_dirs() {
  // An override names its folder outright, so the earlier default folder is left alone.
  if (!data_dir_override()) {
    auto [new_path, legacy] = default_data_dirs();
    link_legacy_data_dir(new_path, legacy);
  }
  std::filesystem::path root = data_dir();
  try {
    // An empty override means the working folder, which exists.
    if (!root.empty())
      create_folders(root);
  } catch (const Error&) {
    rethrow_with_context("无法创建 Vantory 数据目录");
  }
  // An empty root makes these relative, such as "projects" in the working folder.
  for (const char* name : {"projects", "jobs", "agent-workspaces", "models", "skills"})
    create_folders(root / name);
}

} // namespace vantory
