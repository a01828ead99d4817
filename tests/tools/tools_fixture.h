// The store tests' data folder and document helpers, with tool calls through the executor, the
// events they emit, and tiny media made by ffmpeg.
#pragma once

#include "common/test_support.h"
#include "store/project.h"
#include "store/project_store_fixture.h"
#include "support/events.h"
#include "support/json.h"
#include "support/json_file.h"
#include "tools/tool_executor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantory::testing {

// An event as the sink received it. The name is copied out of its string_view so that it outlives
// the call.
struct Event {
  std::string name;
  Json payload;
};

class ToolsTest : public ProjectStoreTest {
protected:
  // The sink captures this fixture by pointer, so it must not stay installed beyond the fixture's
  // life. The lock lets events arrive on another thread while the test reads them.
  ToolsTest() {
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m_events_mutex);
      m_events.push_back({std::string(name), payload});
    });
  }
  // The body runs before the members are destroyed, so the sink is replaced while the mutex and
  // the list it writes to still exist.
  ~ToolsTest() override { set_ui_event_sink({}); }

  // Returns a copy made under the lock, so later events don't alter what a test is examining.
  std::vector<Event> events() {
    std::lock_guard lock(m_events_mutex);
    return m_events;
  }
  void clear_events() {
    std::lock_guard lock(m_events_mutex);
    m_events.clear();
  }

  Json call(std::string_view name, const Json& args,
            std::optional<std::string_view> scope = std::nullopt) {
    return execute_tool(name, args, scope);
  }

  // The message of the call's failure; fails the test when the call succeeds.
  std::string error_of(std::string_view name, const Json& args,
                       std::optional<std::string_view> scope = std::nullopt) {
    try {
      execute_tool(name, args, scope);
    } catch (const std::exception& error) {
      return error.what();
    }
    // This failure doesn't stop the test; the caller goes on with an empty message.
    ADD_FAILURE() << name << " succeeded";
    return {};
  }

  // Fields of the same names in `extra` are overwritten. The revision comes from the given JSON,
  // so an older copy of the project yields an outdated expectation.
  static Json revision_args(const Json& project, Json extra = Json::object()) {
    extra["projectId"] = project["id"];
    extra["expectedRevision"] = project["revision"];
    return extra;
  }

  // A clip of `seconds` of test picture with a tone, made by ffmpeg.
  static std::filesystem::path make_video(const std::filesystem::path& path, double seconds) {
    std::string duration = std::to_string(seconds);
    auto result = run_program(find_program("ffmpeg"),
                              {"-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=160x120:rate=25:duration=" + duration, "-f", "lavfi",
                               "-i", "sine=duration=" + duration, "-shortest", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", path.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return path;
  }

  static std::filesystem::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string entries = path ? path : "/usr/bin";
    std::size_t start = 0;
    // `<=` lets an empty last entry count: for "/bin:" the second round starts at 5, the size, and
    // tries the bare name in the current directory.
    while (start <= entries.size()) {
      std::size_t end = entries.find(':', start);
      if (end == std::string::npos)
        end = entries.size();
      std::filesystem::path candidate =
          std::filesystem::path(entries.substr(start, end - start)) / name;
      if (::access(candidate.c_str(), X_OK) == 0)
        return candidate;
      start = end + 1;
    }
    return "/usr/bin/" + name;
  }

private:
  std::mutex m_events_mutex; // guards m_events
  std::vector<Event> m_events;
};

} // namespace vantory::testing
