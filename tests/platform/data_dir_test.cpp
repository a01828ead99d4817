/*
 * Checks how the data folder is chosen from five environment variables, and how ensure_data_dirs
 * creates it or links it to an earlier folder. Each test fixes all five through a LocationEnv, so
 * the settings of the machine running it play no part. The folder tests point those variables into
 * a TempDir and then inspect what appeared there.
 */
#include "common/test_support.h"
#include "platform/data_dir.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantory {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using Env = std::optional<std::string>;

// Every variable the location depends on, set or removed for one case.
struct LocationEnv {
  ScopedEnv vantory, pelmora, xdg, home, profile;
  // The arguments follow the order in which the variables are consulted. {} removes a variable,
  // while "" sets it to an empty text, and the two can lead to different folders.
  LocationEnv(Env v, Env p, Env x, Env h, Env u)
      : vantory("VANTORY_HOME", v), pelmora("PELMORA_HOME", p), xdg("XDG_DATA_HOME", x),
        home("HOME", h), profile("USERPROFILE", u) {}
};

TEST(DataDir, ResolutionOrder) {
  // An override names the folder itself, while the other sources get a folder name appended: /v
  // stays /v, but /x becomes /x/Vantory. An empty VANTORY_HOME still wins and gives an empty path,
  // whereas an empty XDG_DATA_HOME counts as unset.
  struct Case {
    const char* name;
    Env vantory, pelmora, xdg, home, profile;
    std::filesystem::path expected;
  } cases[] = {
      {"both overrides", "/v", "/p", "/x", "/h", "/u", "/v"},
      {"only legacy override", {}, "/p", "/x", "/h", "/u", "/p"},
      {"empty override still wins", "", "/p", "/x", "/h", "/u", ""},
      {"xdg base", {}, {}, "/x", "/h", "/u", "/x/Vantory"},
      {"empty xdg falls back to home", {}, {}, "", "/h", "/u", "/h/.local/share/Vantory"},
      {"home", {}, {}, {}, "/h", "/u", "/h/.local/share/Vantory"},
      {"profile without home", {}, {}, {}, {}, "/u", "/u/.local/share/Vantory"},
      {"nothing at all", {}, {}, {}, {}, {}, "./Vantory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocationEnv env(c.vantory, c.pelmora, c.xdg, c.home, c.profile);
    EXPECT_EQ(data_dir(), c.expected);
  }
}

TEST(DataDir, HomeDirFallbacks) {
  {
    LocationEnv env({}, {}, {}, "/h", "/u");
    EXPECT_EQ(home_dir(), "/h");
  }
  {
    LocationEnv env({}, {}, {}, {}, "/u");
    EXPECT_EQ(home_dir(), "/u");
  }
  {
    // With neither variable the result is the working folder, which is where "./Vantory" above
    // comes from.
    LocationEnv env({}, {}, {}, {}, {});
    EXPECT_EQ(home_dir(), ".");
  }
}

const char* kFolders[] = {"projects", "jobs", "agent-workspaces", "models", "skills"};

void expect_fixed_folders(const std::filesystem::path& root) {
  for (const char* name : kFolders)
    EXPECT_TRUE(std::filesystem::is_directory(root / name)) << name;
}

// Returns an empty text when nothing is thrown, so a missing failure shows up as a mismatch with
// the expected message.
std::string error_of(void (*work)()) {
  try {
    work();
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(EnsureDataDirs, FreshBaseMakesAnOrdinaryFolder) {
  TempDir base;
  LocationEnv env({}, {}, base.path().string(), "/nonexistent", {});
  ensure_data_dirs();
  EXPECT_FALSE(std::filesystem::is_symlink(base / "Vantory"));
  expect_fixed_folders(base / "Vantory");
  EXPECT_FALSE(std::filesystem::exists(base / "Pelmora"));
  ensure_data_dirs(); // idempotent
}

TEST(EnsureDataDirs, EarlierFolderIsLinkedNotMoved) {
  TempDir base;
  testing::write_file(base / "Pelmora" / "projects" / "keep.txt", "old");
  LocationEnv env({}, {}, base.path().string(), {}, {});
  ensure_data_dirs();
  ASSERT_TRUE(std::filesystem::is_symlink(base / "Vantory"));
  // The link holds the resolved path, so the expected side must be canonical too, in case the
  // temporary folder itself lies behind a link.
  EXPECT_EQ(std::filesystem::read_symlink(base / "Vantory"),
            std::filesystem::canonical(base / "Pelmora"));
  // The fixed folders are created through the link and therefore land in the earlier folder.
  expect_fixed_folders(base / "Pelmora");
  EXPECT_EQ(testing::read_file(base / "Vantory" / "projects" / "keep.txt"), "old");
  ensure_data_dirs(); // an existing link counts as the folder
}

TEST(EnsureDataDirs, BothFoldersPresentLinksNothing) {
  TempDir base;
  std::filesystem::create_directories(base / "Vantory");
  std::filesystem::create_directories(base / "Pelmora");
  LocationEnv env({}, {}, base.path().string(), {}, {});
  ensure_data_dirs();
  EXPECT_FALSE(std::filesystem::is_symlink(base / "Vantory"));
  expect_fixed_folders(base / "Vantory");
  // Once Vantory exists the earlier folder is left alone, without even the fixed folders being
  // added.
  EXPECT_TRUE(std::filesystem::is_empty(base / "Pelmora"));
}

TEST(EnsureDataDirs, OverrideIsNeverLinked) {
  TempDir base;
  std::filesystem::create_directories(base / "Pelmora");
  // The base also holds a Pelmora folder that would be linked by default; the override must keep
  // that from happening.
  LocationEnv env({}, (base / "elsewhere").string(), base.path().string(), {}, {});
  ensure_data_dirs();
  EXPECT_FALSE(std::filesystem::exists(base / "Vantory"));
  expect_fixed_folders(base / "elsewhere");
}

TEST(EnsureDataDirs, EmptyOverrideUsesTheWorkingFolder) {
  TempDir base;
  // The working folder belongs to the whole process, so it is put back before the checks and
  // before the TempDir goes away.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(base.path());
  {
    LocationEnv env("", {}, {}, {}, {});
    ensure_data_dirs();
  }
  std::filesystem::current_path(old);
  expect_fixed_folders(base.path());
}

TEST(EnsureDataDirs, FilesInTheWayAreReported) {
  TempDir base;
  LocationEnv env({}, {}, base.path().string(), {}, {});
  testing::write_file(base / "Pelmora", "not a folder");
  EXPECT_EQ(error_of(ensure_data_dirs), "旧数据路径不是有效目录：" + (base / "Pelmora").string());
  // The bad earlier path stops the work before anything is created in its place.
  EXPECT_FALSE(std::filesystem::exists(base / "Vantory"));

  // Now both names are plain files, and the error names Vantory, so that path is judged first.
  testing::write_file(base / "Vantory", "not a folder");
  EXPECT_EQ(error_of(ensure_data_dirs),
            "Vantory 数据路径不是有效目录：" + (base / "Vantory").string());
  EXPECT_EQ(testing::read_file(base / "Vantory"), "not a folder");
}

TEST(EnsureDataDirs, UncreatableFolderCarriesTheSystemErrorBeneath) {
  TempDir base;
  testing::write_file(base / "file", "x");
  // A folder cannot be made beneath a regular file, which gives ENOTDIR, number 20 on Linux.
  LocationEnv env((base / "file" / "home").string(), {}, {}, {}, {});
  try {
    ensure_data_dirs();
    FAIL() << "created";
  } catch (const Error& error) {
    // The chain runs from the outermost message to the cause.
    auto chain = error_chain(error);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "无法创建 Vantory 数据目录");
    EXPECT_EQ(chain[1], "Not a directory (os error 20)");
  }
}

TEST(LinkLegacyDataDir, LinkMadeMeanwhileIsAccepted) {
  TempDir base;
  std::filesystem::create_directories(base / "old");
  // Plays the part of another process that made the link first; the call must take it as success.
  std::filesystem::create_directory_symlink(std::filesystem::canonical(base / "old"), base / "new");
  EXPECT_NO_THROW(link_legacy_data_dir(base / "new", base / "old"));
}

} // namespace
} // namespace vantory
