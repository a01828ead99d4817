#include "media/export.h"
#include "media/jobs.h"
#include "media/job_runtime.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

class OutsidePathsTest : public ToolsTest {};

// The system reads a path only up to its first NUL character, so a path argument holding one
// names another file than every check saw: "<folder>/notes.txt\0.mp4" passes the ".mp4" rule and
// would write an MP4 named notes.txt. Each tool refuses such a path with its own message for an
// invalid path, before it writes anything.
TEST_F(OutsidePathsTest, PathsHoldingNulAreRefusedBeforeAnythingIsWritten) {
  TempDir place;
  const fs::path video = make_video(place / "talk.mp4", 0.5);
  const fs::path other = make_video(place / "other.mp4", 0.5);
  Json project = call("import_video", Json{{"path", video.string()}});
  const std::string id = project.at("id").get<std::string>();
  const std::string before = stored_bytes(id);
  write_file(place / "taken.txt", "kept");
  const std::string nul(1, '\0');

  struct Case {
    const char* name;
    std::string tool;
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {"export to a name that is free before the NUL", "start_export",
       Json{{"projectId", id}, {"outputPath", (place / "notes.txt").string() + nul + ".mp4"}},
       "导出位置必须是绝对路径的 MP4 文件"},
      {"export to a name that is taken before the NUL", "start_export",
       Json{{"projectId", id}, {"outputPath", (place / "taken.txt").string() + nul + ".mp4"}},
       "导出位置必须是绝对路径的 MP4 文件"},
      {"import of a file named before the NUL", "import_assets",
       Json{{"projectId", id},
            {"expectedRevision", project.at("revision")},
            {"paths", Json::array({other.string() + nul + ".png"})}},
       "素材路径无效"},
      {"import whose later path holds NUL", "import_assets",
       Json{{"projectId", id},
            {"expectedRevision", project.at("revision")},
            {"paths", Json::array({other.string(), other.string() + nul})}},
       "素材路径无效"},
      {"new project from a video named before the NUL", "import_video",
       Json{{"path", other.string() + nul + ".mp4"}}, "素材文件不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.tool, c.args), c.message);
  }

  EXPECT_EQ(stored_bytes(id), before);
  EXPECT_EQ(call("list_projects", Json::object()).size(), 1u);
  EXPECT_FALSE(fs::exists(place / "notes.txt"));
  EXPECT_EQ(read_file(place / "taken.txt"), "kept");
  // An export that was started after all would still be writing; let it end before the folder
  // goes.
  EXPECT_TRUE(wait_for_jobs(std::chrono::milliseconds(60'000)));
  if (fs::exists(jobs_dir())) {
    for (const auto& entry : fs::directory_iterator(jobs_dir()))
      ADD_FAILURE() << "a job was created: " << entry.path();
  }
}

} // namespace
} // namespace vantory::testing
