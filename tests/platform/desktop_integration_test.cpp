/*
 * Checks how addresses and files are handed to the desktop, first with shell scripts in place of
 * xdg-open and gdbus, then with a recording object in place of the whole desktop. The scripts log
 * their arguments and exit with a status the test picks, which shows both the exact command and
 * the way from the file manager service to the plain folder. Tests that install a desktop share
 * one slot with the others, so they set it explicitly.
 */
#include "platform/desktop_integration.h"

#include "common/test_support.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Stand-ins for the desktop's programs in a folder that becomes the whole search path: each
// appends its arguments, one per line and a "--" after them, to a log file and exits with the
// status its environment variable names.
class DesktopProgramsTest : public ::testing::Test {
protected:
  TempDir bin;
  TempDir files;
  // Declared after bin because it reads its path, and so destroyed first: the old search path is
  // back before the folder goes.
  ScopedEnv path{"PATH", bin.path().string()};

  void install(const std::string& name) {
    // Any name other than xdg-open gets the gdbus variable, so a third program would need its own
    // case here.
    std::string upper = name == "xdg-open" ? "XDG_OPEN" : "GDBUS";
    fs::path script = bin / name;
    // The script can rely only on what the shell itself offers, as the search path holds nothing
    // else. The status is read when it runs, so a test may set it after installing.
    write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                           (bin / (name + ".log")).string() + "'; done\nprintf -- '--\\n' >> '" +
                           (bin / (name + ".log")).string() + "'\nexit ${FAKE_" + upper +
                           "_STATUS:-0}\n");
    // Without the execute permission the program could not be started.
    fs::permissions(script, fs::perms::owner_all);
  }
  // The argument lines of every run, runs ended by "--"; empty when it never ran.
  std::string log_of(const std::string& name) {
    fs::path log = bin / (name + ".log");
    return fs::exists(log) ? read_file(log) : std::string();
  }
};

TEST_F(DesktopProgramsTest, AnAddressIsHandedToXdgOpenAsOneArgument) {
  install("xdg-open");
  // A shell in between would split this at the space and run the part after the semicolon; one
  // logged line proves that it arrived whole.
  open_address_with_xdg_open("https://example.com/a b;$(rm -rf x)");
  EXPECT_EQ(log_of("xdg-open"), "https://example.com/a b;$(rm -rf x)\n--\n");

  ScopedEnv failing("FAKE_XDG_OPEN_STATUS", "4");
  EXPECT_EQ(error_of([] { open_address_with_xdg_open("https://example.com/"); }),
            "无法打开浏览器（xdg-open 退出码 4）");
}

TEST_F(DesktopProgramsTest, WithoutXdgOpenTheAddressCannotBeOpened) {
  // 127 is the shell's usual status for a command that was not found.
  EXPECT_EQ(error_of([] { open_address_with_xdg_open("https://example.com/"); }),
            "无法打开浏览器（xdg-open 退出码 127）");
}

TEST_F(DesktopProgramsTest, AFileIsShownThroughTheFileManagerService) {
  install("gdbus");
  install("xdg-open");
  // The single quote would end the quoted text in gdbus's list argument if it were not encoded in
  // the address as %27.
  fs::path file = files / "it's a \"talk\".mp4";
  write_file(file, "x");
  show_file_in_file_manager(file);
  EXPECT_EQ(log_of("gdbus"), "call\n--session\n--dest\norg.freedesktop.FileManager1\n"
                             "--object-path\n/org/freedesktop/FileManager1\n--method\n"
                             "org.freedesktop.FileManager1.ShowItems\n['" +
                                 file_address(file) + "']\n\n--\n");
  // The service succeeded, so the folder must not be opened as well.
  EXPECT_EQ(log_of("xdg-open"), "");
}

TEST_F(DesktopProgramsTest, WithoutTheServiceTheFolderIsOpened) {
  install("gdbus");
  install("xdg-open");
  ScopedEnv no_service("FAKE_GDBUS_STATUS", "1");
  fs::path file = files / "talk.mp4";
  write_file(file, "x");
  show_file_in_file_manager(file);
  // The fallback passes the parent folder, not the file.
  EXPECT_EQ(log_of("xdg-open"), files.path().string() + "\n--\n");

  ScopedEnv failing("FAKE_XDG_OPEN_STATUS", "2");
  EXPECT_EQ(error_of([&] { show_file_in_file_manager(file); }), "文件管理器无法显示该文件");
}

TEST_F(DesktopProgramsTest, WithNeitherProgramTheSystemErrorIsReported) {
  fs::path file = files / "talk.mp4";
  write_file(file, "x");
  // The search path is an empty folder here, so starting a program fails with ENOENT, number 2.
  EXPECT_EQ(error_of([&] { show_file_in_file_manager(file); }),
            "No such file or directory (os error 2)");
}

TEST(FileAddress, EncodesEverythingButUnreservedCharactersAndSlashes) {
  // Letters, digits and - _ . ~ stay as they are. Other characters are encoded byte by byte from
  // UTF-8, so each Chinese character below becomes three groups.
  EXPECT_EQ(file_address("/a/b-c_d.e~f"), "file:///a/b-c_d.e~f");
  EXPECT_EQ(file_address("/it's \"x\"/访谈.mp4"),
            "file:///it%27s%20%22x%22/%E8%AE%BF%E8%B0%88.mp4");
}

// Records what reaches the desktop.
class RecordingDesktop final : public DesktopIntegration {
public:
  std::vector<fs::path> shown;
  std::optional<std::vector<fs::path>> show_file_dialog(const FileDialog&) override {
    return std::nullopt;
  }
  void set_clipboard_text(const std::string&) override {}
  void open_address(const std::string&) override {}
  void show_file(const fs::path& file) override { shown.push_back(file); }
};

TEST(RevealInFileManager, ShowsOnlyAnExistingRegularFile) {
  auto desktop = std::make_shared<RecordingDesktop>();
  set_desktop_integration(desktop);
  TempDir dir;
  fs::path file = dir / "export.mp4";
  write_file(file, "x");
  fs::create_symlink(file, dir / "link.mp4");
  fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  // Links are judged by what they lead to, so the dangling one is refused. The pipe exists but is
  // no regular file, which shows that existence alone is not enough.
  for (const fs::path& refused :
       {dir.path(), dir / "gone.mp4", dir / "dangling.mp4", dir / "pipe"}) {
    SCOPED_TRACE(refused.string());
    EXPECT_EQ(error_of([&] { reveal_in_file_manager(refused); }), "素材或导出文件已不存在");
  }
  // The refusal has to come before the desktop is asked.
  EXPECT_TRUE(desktop->shown.empty());
  reveal_in_file_manager(file);
  reveal_in_file_manager(dir / "link.mp4");
  // The link is handed on under its own name, not resolved to its target.
  EXPECT_EQ(desktop->shown, (std::vector<fs::path>{file, dir / "link.mp4"}));
  // Puts the default desktop back for the tests that run after this one.
  set_desktop_integration(nullptr);
}

TEST(PathExists, FollowsLinks) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_TRUE(path_exists(dir / "file"));
  EXPECT_TRUE(path_exists(dir / "link"));
  EXPECT_TRUE(path_exists(dir.path()));
  EXPECT_FALSE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "gone"));
}

TEST(SystemDesktop, HasNoWindowForDialogsOrAClipboard) {
  set_desktop_integration(nullptr);
  FileDialog dialog(FileDialogKind::OpenFile);
  EXPECT_EQ(error_of([&] { desktop_integration()->show_file_dialog(dialog); }),
            "系统文件对话框尚未提供");
  EXPECT_EQ(error_of([] { desktop_integration()->set_clipboard_text("x"); }), "系统剪贴板尚未提供");
}

} // namespace
} // namespace vantory::testing
