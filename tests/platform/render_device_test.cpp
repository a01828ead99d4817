/*
 * Tests that a GPU is reported only when the device folder holds a render node, using ordinary
 * files in a temporary folder in place of real devices.
 */
#include "platform/render_device.h"

#include "common/test_support.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
  struct Case {
    std::string name;
    std::vector<std::string> nodes; // files made in the folder; none makes no folder at all
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no device folder", {}, false},
      {"display card without a render node", {"card0", "by-path"}, false},
      {"render node beside the card", {"card0", "renderD128"}, true},
      {"second GPU's render node", {"renderD129"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    std::filesystem::path dri = home / "dri";
    // With no nodes the folder itself stays missing, so the first row checks that an absent path
    // gives false and does not throw.
    if (!c.nodes.empty())
      std::filesystem::create_directory(dri);
    for (const std::string& node : c.nodes)
      std::ofstream(dri / node).put('\0');
    EXPECT_EQ(has_gpu_render_node(dri), c.expected);
  }
}

} // namespace
} // namespace vantory
