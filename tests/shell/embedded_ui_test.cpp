/*
 * Checks the interface files built into the program against two references: the path list below
 * and the build folder named by VANTORY_UI_DIST. The first test compares path names in both
 * directions, so a missing and a surplus file both fail. The second unpacks each embedded file
 * through the lookup and compares it with the bytes on disk. The last one covers the lookup
 * itself, which has to refuse paths that merely resemble a known one.
 */
#include "shell/embedded_ui.h"

#include "support/json_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;

// The page's files, as the window shell serves them.
const std::vector<std::string> kPagePaths = {
    "/index.html",
    "/main.js",
    "/app.css",
    "/main.css",
    "/brand/styles/tokens.css",
    "/brand/styles/tokens.json",
    "/brand/styles/fonts.css",
    "/brand/styles/brand.css",
    "/brand/styles/components-example.css",
    "/brand/styles/FONT_SOURCES.md",
    "/brand/styles/fonts/Inter-Variable.woff2",
    "/brand/styles/fonts/Inter-OFL.txt",
    "/brand/styles/fonts/NotoSansSC-Variable.woff2",
    "/brand/styles/fonts/NotoSansSC-OFL.txt",
    "/brand/styles/fonts/JetBrainsMono-Regular.woff2",
    "/brand/styles/fonts/JetBrainsMono-OFL.txt",
    "/brand/svg/app-icon.svg",
    "/brand/svg/app-icon-square.svg",
    "/brand/svg/app-icon-micro.svg",
    "/brand/svg/app-icon-macos.svg",
    "/brand/svg/app-icon-macos-micro.svg",
    "/brand/svg/app-icon-foreground.svg",
    "/brand/svg/app-icon-background.svg",
    "/brand/svg/vt-black.svg",
    "/brand/svg/vt-white.svg",
    "/brand/svg/vantory-ai-on-dark.svg",
    "/brand/svg/vantory-ai-on-light.svg",
    "/brand/svg/vantory-ai-white.svg",
    "/brand/svg/vantory-ai-black.svg",
    "/brand/png/app/app-icon-128.png",
    "/covers/sans.woff2",
    "/covers/serif.woff2",
    "/covers/bobo.woff2",
    "/covers/wenkai.woff2",
    "/covers/emoji.woff2",
    "/covers/NotoSansSC-OFL.txt",
    "/covers/NotoSerifSC-Variable-OFL.txt",
    "/covers/KNBobohei-Bold-OFL.txt",
    "/covers/LXGWWenKai-Regular-OFL.txt",
    "/covers/Symbola-LICENSE.txt",
    "/covers/marker-underline.png",
    "/covers/paper-label.png",
    "/covers/sun-doodle.png",
};

// Takes its argument by value, so the caller's list keeps its order. Directory iteration has no
// specified order and kPagePaths is grouped by topic, so neither can be compared unsorted.
std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(EmbeddedUi, TheBuiltPageIsExactlyThePagesFiles) {
  const fs::path dist = VANTORY_UI_DIST;
  std::vector<std::string> built;
  // Folders are skipped. The rest is rewritten to the form the page uses:
  // <dist>/brand/svg/vt-black.svg becomes /brand/svg/vt-black.svg.
  for (const auto& item : fs::recursive_directory_iterator(dist))
    if (item.is_regular_file())
      built.push_back("/" + item.path().lexically_relative(dist).generic_string());
  EXPECT_EQ(sorted(built), sorted(kPagePaths));

  std::vector<std::string> embedded;
  for (const auto& file : embedded_ui_files())
    embedded.emplace_back(file.path);
  // The embedded list is deliberately not sorted here: the table itself has to be in ascending
  // path order.
  EXPECT_EQ(embedded, sorted(kPagePaths));
}

TEST(EmbeddedUi, EveryFileDecompressesToTheBuiltBytes) {
  const fs::path dist = VANTORY_UI_DIST;
  for (const auto& file : embedded_ui_files()) {
    SCOPED_TRACE(std::string(file.path));
    auto bytes = embedded_ui_file(file.path);
    ASSERT_TRUE(bytes.has_value());
    // The leading slash must go, because joining an absolute path onto `dist` would discard
    // `dist`.
    std::string built = read_file_bytes(dist / std::string(file.path.substr(1)));
    EXPECT_EQ(bytes->size(), built.size());
    EXPECT_TRUE(*bytes == built);
    EXPECT_GT(file.compressed.size(), 0u);
  }
}

TEST(EmbeddedUi, OnlyAnExactPathFindsAFile) {
  // Near misses: no leading slash, a trailing slash, other case, a cut-off name, a folder, a dot
  // segment, a doubled slash and a query. "/" is not turned into the index page either.
  for (const char* path :
       {"", "/", "index.html", "/index.html/", "/INDEX.HTML", "/index.htm", "/brand/svg",
        "/brand/svg/", "/./main.js", "//main.js", "/main.js?x=1", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(embedded_ui_file(path).has_value());
  }
  auto page = embedded_ui_file("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<script type=\"module\" src=\"./main.js\"></script>"), std::string::npos);
}

} // namespace
} // namespace vantory
