/*
 * Checks two text helpers, paths_from_uri_list and with_default_extension. The first is driven by
 * a table of named lists, each paired with the local paths it must yield. The second is given
 * dialogs with and without filters and must return the finished file name.
 */
#include "platform/gtk_desktop_integration.h"
#include "platform/web_window.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

struct UriListCase {
  std::string name;
  std::string list;
  std::vector<std::string> paths;
};

class UriListPaths : public ::testing::TestWithParam<UriListCase> {};

// The whole vector is compared, so a skipped entry must leave no empty path behind.
TEST_P(UriListPaths, LocalFilesOnlyDecodedInOrder) {
  EXPECT_EQ(paths_from_uri_list(GetParam().list), GetParam().paths);
}

// Each case name becomes part of a test name, so it may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Lists, UriListPaths,
    ::testing::Values(
        UriListCase{"two_files_crlf",
                    "file:///tmp/a.mp4\r\nfile:///tmp/b%20c.wav\r\n",
                    {"/tmp/a.mp4", "/tmp/b c.wav"}},
        UriListCase{"utf8_escapes", "file:///home/u/%E8%A7%86%E9%A2%91.mov", {"/home/u/视频.mov"}},
        UriListCase{"comments_and_blank_lines", "# a comment\n\nfile:///x\n", {"/x"}},
        UriListCase{"localhost_host", "file://localhost/srv/y.png", {"/srv/y.png"}},
        UriListCase{"other_host_skipped", "file://server/share/z.png\nfile:///ok", {"/ok"}},
        UriListCase{"other_schemes_skipped", "https://example.com/a.mp4\nfile:///b", {"/b"}},
        UriListCase{"bad_escape_skipped", "file:///a%2\nfile:///b%zz\nfile:///c", {"/c"}},
        UriListCase{"nul_escape_skipped", "file:///a%00b\nfile:///d", {"/d"}},
        UriListCase{"upper_case_scheme", "FILE:///E.mp4", {"/E.mp4"}}),
    [](const auto& info) { return info.param.name; });

TEST(SaveDialogName, TheFirstFiltersExtensionIsAppendedWhenMissing) {
  FileDialog dialog(FileDialogKind::SaveFile);
  add_dialog_filter(dialog, "MP4", {"mp4"});
  add_dialog_filter(dialog, "PNG", {"png"});
  EXPECT_EQ(with_default_extension("/out/talk", dialog), "/out/talk.mp4");
  EXPECT_EQ(with_default_extension("/out/talk.mov", dialog), "/out/talk.mov");
  // The dot in the folder name does not count as an extension.
  EXPECT_EQ(with_default_extension("/out.d/talk", dialog), "/out.d/talk.mp4");
  // Without a filter there is no extension to append.
  FileDialog plain(FileDialogKind::SaveFile);
  EXPECT_EQ(with_default_extension("/out/talk", plain), "/out/talk");
}

} // namespace
} // namespace vantory
