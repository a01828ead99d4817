/*
 * Tests the search for an external tool's program, which tries the tool's environment variable,
 * the stored setting, folders around the executable, the development scripts, PATH and folders
 * under HOME, in that order. Each test lays out a temporary tree, points VANTORY_HOME and the
 * other variables into it, and only then calls the search, because the variables and the settings
 * file are read during the call. A table covers the order of places; the remaining tests cover
 * what counts as a program, a missing executable folder, empty PATH entries and the error when
 * nothing is found.
 */
#include "common/test_support.h"
#include "platform/program_discovery.h"
#include "support/error.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantory {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A name no real system has, so the fixed folders cannot interfere.
constexpr const char* kName = "vantory-probe-tool";

// Callers pass paths whose parent folders may not exist yet, so this relies on write_file to
// create them. The execute bits make the script a real program, not just a file of that name.
void make_program(const std::filesystem::path& path) {
  write_file(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), 0755);
}

// Each place of the search, as a folder of its own under one temporary root.
struct Places {
  // Must stay the first member: the paths below are built from it, and members are initialized in
  // the order they are declared. For the same reason exe_dir and source_dir come before the paths
  // derived from them.
  TempDir root;
  std::filesystem::path env_file = root / "env" / kName;
  std::filesystem::path setting_file = root / "setting" / kName;
  std::filesystem::path exe_dir = root / "app" / "MacOS";
  // Spelled as the search spells it; the kernel resolves the "..".
  std::filesystem::path resources = exe_dir / ".." / "Resources" / "bin" / kName;
  std::filesystem::path beside_bin = exe_dir / "bin" / kName;
  std::filesystem::path beside = exe_dir / kName;
  std::filesystem::path source_dir = root / "tree" / "src";
  std::filesystem::path scripts = source_dir / ".." / "scripts" / "native" / kName;
  std::filesystem::path path_a = root / "path-a" / kName;
  std::filesystem::path path_b = root / "path-b" / kName;
  std::filesystem::path home_local = root / "home" / ".local" / "bin" / kName;
  std::filesystem::path home_cargo = root / "home" / ".cargo" / "bin" / kName;

  // Both folders must exist even when they hold no program, since the kernel can resolve
  // "MacOS/../Resources" only if MacOS is there.
  Places() {
    std::filesystem::create_directories(exe_dir);
    std::filesystem::create_directories(source_dir);
  }
  ProgramSearchRoots roots() const { return {exe_dir, source_dir}; }
};

TEST(ProgramDiscovery, OrderOfPlaces) {
  // The values double as indexes into by_place below, so the two lists must keep the same order:
  // PathA is 6, and by_place[6] is path_a.
  enum Place { Env, Setting, Resources, BesideBin, Beside, Scripts, PathA, PathB, Local, Cargo };
  enum SettingText { SettingFile, EmptyText, SettingFileThenNul };
  // A row lists where programs exist and which of them must be found. Rows that leave out the last
  // two members get a valid setting and a source folder.
  struct Case {
    const char* name;
    std::vector<Place> present;
    std::optional<Place> expected;
    SettingText setting_text = SettingFile;
    // A Release build has no source folder to search.
    bool release_build = false;
  } cases[] = {
      {"environment wins over everything", {Env, Setting, Resources, PathA}, Env},
      {"setting wins over the program's folders", {Setting, Resources, BesideBin, PathA}, Setting},
      {"Resources/bin wins over bin and the folder itself",
       {Resources, BesideBin, Beside},
       Resources},
      {"bin beside the executable wins over its own folder", {BesideBin, Beside}, BesideBin},
      {"the executable's own folder", {Beside, Scripts, PathA}, Beside},
      {"the development scripts folder", {Scripts, PathA}, Scripts},
      {"a Release build passes over the scripts folder",
       {Scripts, PathA},
       PathA,
       SettingFile,
       true},
      {"a Release build finds nothing in the scripts folder alone",
       {Scripts},
       std::nullopt,
       SettingFile,
       true},
      {"search path in its order", {PathA, PathB, Local}, PathA},
      {"second search path folder", {PathB, Local}, PathB},
      {"home .local/bin after the search path", {Local, Cargo}, Local},
      {"home .cargo/bin last", {Cargo}, Cargo},
      {"nothing anywhere", {}, std::nullopt},
      {"an empty setting is passed over", {PathB}, PathB, EmptyText},
      // The system would read the path only up to the NUL, which names a program.
      {"a setting holding NUL is passed over", {Setting, PathB}, PathB, SettingFileThenNul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row, so programs made for an earlier row cannot be found by a later one.
    Places places;
    std::filesystem::path by_place[] = {places.env_file,   places.setting_file, places.resources,
                                        places.beside_bin, places.beside,       places.scripts,
                                        places.path_a,     places.path_b,       places.home_local,
                                        places.home_cargo};
    for (Place place : c.present)
      make_program(by_place[place]);
    std::filesystem::create_directories(places.root / "data");
    // The setting names its file even in rows that never make it. Those rows therefore also show
    // that a setting pointing at a missing file lets the search go on.
    std::string setting = c.setting_text == EmptyText ? "" : places.setting_file.string();
    // The NUL is built as a one-character string because appending the literal "\0.txt" would stop
    // at its first byte and add nothing.
    if (c.setting_text == SettingFileThenNul)
      setting += std::string(1, '\0') + ".txt";
    write_file(places.root / "data" / "settings.json",
               Json{{std::string(kName) + "Path", setting}}.dump());

    ScopedEnv data("VANTORY_HOME", (places.root / "data").string());
    // The variable is "VANTORY_" and the tool's name in upper case, with the hyphens kept. Like
    // the setting, it is set whether or not its file exists.
    ScopedEnv variable("VANTORY_VANTORY-PROBE-TOOL", places.env_file.string());
    ScopedEnv path("PATH",
                   (places.root / "path-a").string() + ":" + (places.root / "path-b").string());
    ScopedEnv home("HOME", (places.root / "home").string());
    ProgramSearchRoots roots = places.roots();
    if (c.release_build)
      roots.source_dir.reset();
    auto found = find_tool_program(kName, roots);
    if (c.expected) {
      // Stops the test here when nothing was found, as the next line dereferences the result.
      ASSERT_TRUE(found);
      // Paths compare by spelling, not by the file they reach, so a result with the ".." already
      // resolved would not match the Resources or scripts entry.
      EXPECT_EQ(*found, by_place[*c.expected]);
    } else {
      EXPECT_FALSE(found);
    }
  }
}

TEST(ProgramDiscovery, OnlyRegularFilesCount) {
  Places places;
  // A folder bearing the program's name, and a dangling link, are passed over at every place.
  std::filesystem::create_directories(places.env_file);
  // The folder takes the program's own name, so a check for mere existence would wrongly accept
  // it.
  std::filesystem::create_directories(places.resources);
  std::filesystem::create_directories(places.path_a.parent_path());
  std::filesystem::create_symlink(places.root / "gone", places.path_a);
  // A link to a real file is followed and accepted.
  make_program(places.root / "real");
  std::filesystem::create_directories(places.path_b.parent_path());
  std::filesystem::create_symlink(places.root / "real", places.path_b);

  ScopedEnv data("VANTORY_HOME", (places.root / "data").string());
  ScopedEnv variable("VANTORY_VANTORY-PROBE-TOOL", places.env_file.string());
  ScopedEnv path("PATH",
                 (places.root / "path-a").string() + ":" + (places.root / "path-b").string());
  ScopedEnv home("HOME", (places.root / "home").string());
  // The result is the link's own path, not the path of "real" that it points to.
  EXPECT_EQ(find_tool_program(kName, places.roots()), places.path_b);
}

// The program beside the executable would win over PATH if its folder were known. With no folder
// given, the search must go on to path-b; the source folder is given but has no script in it.
TEST(ProgramDiscovery, WithoutAnExecutableFolderThatStepIsSkipped) {
  Places places;
  make_program(places.beside);
  make_program(places.path_b);
  ScopedEnv data("VANTORY_HOME", (places.root / "data").string());
  ScopedEnv variable("VANTORY_VANTORY-PROBE-TOOL", std::nullopt);
  ScopedEnv path("PATH", (places.root / "path-b").string());
  ScopedEnv home("HOME", (places.root / "home").string());
  EXPECT_EQ(find_tool_program(kName, {std::nullopt, places.source_dir}), places.path_b);
}

// "/nonexistent-folder::" splits into three entries, the last two empty. Each empty entry gives
// the bare name, a path relative to the working folder. The test reads the candidate list because
// none of these files needs to exist.
TEST(ProgramDiscovery, EmptySearchPathEntryIsTheWorkingFolder) {
  Places places;
  ScopedEnv data("VANTORY_HOME", (places.root / "data").string());
  ScopedEnv variable("VANTORY_VANTORY-PROBE-TOOL", std::nullopt);
  ScopedEnv path("PATH", "/nonexistent-folder::");
  ScopedEnv home("HOME", (places.root / "home").string());
  auto candidates = tool_program_candidates(kName, places.roots());
  auto at = std::find(candidates.begin(), candidates.end(),
                      std::filesystem::path("/nonexistent-folder") / kName);
  // Guards the steps past the iterator below, which would be invalid if the folder were not in the
  // list.
  ASSERT_NE(at, candidates.end());
  EXPECT_EQ(*(at + 1), std::filesystem::path(kName));
  EXPECT_EQ(*(at + 2), std::filesystem::path(kName));
  EXPECT_EQ(*(at + 3), std::filesystem::path("/opt/homebrew/bin") / kName);
}

TEST(ProgramDiscovery, FfmpegVariableAndSetting) {
  TempDir root;
  make_program(root / "by-variable");
  make_program(root / "by-setting");
  write_file(root / "settings.json", Json{{"ffmpegPath", (root / "by-setting").string()}}.dump());
  ScopedEnv data("VANTORY_HOME", root.path().string());
  {
    ScopedEnv variable("VANTORY_FFMPEG", (root / "by-variable").string());
    EXPECT_EQ(find_tool_program("ffmpeg"), root / "by-variable");
  }
  {
    // A variable naming a missing file does not end the search; the setting is tried next.
    ScopedEnv variable("VANTORY_FFMPEG", (root / "missing").string());
    EXPECT_EQ(find_tool_program("ffmpeg"), root / "by-setting");
  }
  {
    // Found afresh: a setting changed while the program runs counts at the next call.
    ScopedEnv variable("VANTORY_FFMPEG", "");
    write_file(root / "settings.json", Json{{"ffmpegPath", (root / "other").string()}}.dump());
    make_program(root / "other");
    EXPECT_EQ(find_tool_program("ffmpeg"), root / "other");
  }
}

// The variable is unset, and the data folder, PATH and HOME all lead to one empty folder, so no
// place can supply the tool.
TEST(ProgramDiscovery, NotFoundMessage) {
  TempDir root;
  ScopedEnv data("VANTORY_HOME", root.path().string());
  ScopedEnv variable("VANTORY_VANTORY-PROBE-TOOL", std::nullopt);
  ScopedEnv path("PATH", root.path().string());
  ScopedEnv home("HOME", root.path().string());
  try {
    require_tool_program(kName);
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), std::string("未找到 ") + kName + "，请在设置中选择可执行文件");
  }
  try {
    // Throws only when given no path; with a path, as in the last check, it returns that path
    // without needing the file to exist.
    tool_not_found_error(std::nullopt, "ffprobe");
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "未找到 ffprobe，请在设置中选择可执行文件");
  }
  EXPECT_EQ(tool_not_found_error(std::filesystem::path("/x/ffprobe"), "ffprobe"), "/x/ffprobe");
}

} // namespace
} // namespace vantory
