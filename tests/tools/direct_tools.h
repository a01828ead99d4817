// Calls of the timeline, frame and silence bodies that read the common arguments as the executor
// does, for use until the executor's table dispatches them.
#pragma once

#include "support/error.h"
#include "tools/timeline_tools.h"
#include "tools_fixture.h"

namespace vantory::testing {

// Replaces the fixture's call and error_of by name, so a derived test reaches the tool bodies
// directly.
class DirectToolsTest : public ToolsTest {
protected:
  Json call(std::string_view name, const Json& arguments) {
    // Static because args may end up referring to it. Arguments that are no object are read as
    // having no members.
    static const Json no_members = Json::object();
    const Json& args = arguments.is_object() ? arguments : no_members;
    // A missing or non-text value does not throw here: projectId becomes an empty text, reason
    // takes the default below, and assetId stays nullopt, which keeps absent apart from empty.
    const Json& project_id = json_member(args, "projectId");
    const Json& asset_id = json_member(args, "assetId");
    const Json& reason = json_member(args, "reason");
    ToolCall call{name,
                  args,
                  std::nullopt,
                  project_id.is_string() ? project_id.get<std::string>() : std::string(),
                  asset_id.is_string() ? std::optional(asset_id.get<std::string>()) : std::nullopt,
                  reason.is_string() ? reason.get<std::string>() : std::string("Agent 编辑"),
                  {}};
    if (name == "set_timeline")
      return set_timeline_tool(call);
    if (name == "split_clip")
      return split_clip_tool(call);
    if (name == "set_segments")
      return set_segments_tool(call);
    if (name == "undo")
      return undo_tool(call);
    if (name == "inspect_frame")
      return inspect_frame_tool(call);
    if (name == "suggest_silence_cuts")
      return suggest_silence_cuts_tool(call);
    // An unknown name throws as a refusal does, so error_of returns this text for it.
    throw Error("未知工具 " + std::string(name));
  }

  // A call that succeeds records a non-fatal failure and yields an empty text, so the caller's own
  // comparison still runs.
  std::string error_of(std::string_view name, const Json& args) {
    try {
      call(name, args);
    } catch (const std::exception& error) {
      return error.what();
    }
    ADD_FAILURE() << name << " succeeded";
    return {};
  }
};

} // namespace vantory::testing
