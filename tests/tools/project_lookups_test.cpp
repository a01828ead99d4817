/*
 * Checks how a clipId argument is turned into a clip's index, with numbers matched by type as well
 * as value.
 */
#include "tools/project_lookups.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(ProjectLookups, ClipById) {
  // "x" stands at 1 and 4, and the first wins. The text "odd" at 3 has no id, so a missing clipId
  // matches it.
  Json clips = Json::array({{{"id", 1.0}}, {{"id", "x"}}, {{"id", 1}}, "odd", {{"id", "x"}}});
  struct Case {
    const char* what;
    Json args;
    std::optional<std::size_t> found;
  };
  const std::vector<Case> cases = {
      {"text id", {{"clipId", "x"}}, 1},
      {"integer is not the float", {{"clipId", 1}}, 2},
      {"float", {{"clipId", 1.0}}, 0},
      {"no clipId finds a clip without id", Json::object(), 3},
      {"no such id", {{"clipId", "y"}}, std::nullopt},
      {"arguments not an object", Json::array({"x"}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find_clip_by_id(clips, c.args), c.found);
  }
  Json all_with_ids = Json::array({{{"id", "x"}}});
  EXPECT_EQ(find_clip_by_id(all_with_ids, Json::object()), std::nullopt);
}

} // namespace
} // namespace vantory
