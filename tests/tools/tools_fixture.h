// A temporary data folder for tool tests: projects written by hand or created by the store, tool
// calls through the executor, the events they emit, and tiny media made by ffmpeg.
#pragma once

#include "common/test_support.h"
#include "store/project.h"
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

struct Event {
  std::string name;
  Json payload;
};

class ToolsTest : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};

  ToolsTest() {
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m_events_mutex);
      m_events.push_back({std::string(name), payload});
    });
  }
  ~ToolsTest() override { set_ui_event_sink({}); }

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
    ADD_FAILURE() << name << " succeeded";
    return {};
  }

  std::filesystem::path project_file(const std::string& id) const {
    return home.path() / "projects" / id / "project.json";
  }
  Json stored(const std::string& id) const { return read_json_file(project_file(id)); }
  std::string stored_bytes(const std::string& id) const { return read_file(project_file(id)); }
  // Replaces the stored document as it is, outside the change protocol (test set-up only).
  void store(const Json& project) {
    write_json_atomic(project_file(project["id"].get<std::string>()), project);
  }

  // A new project whose document `edit` changes before it is stored again.
  Json project_with(const std::function<void(Json&)>& edit, const std::string& name = "P") {
    Json project = new_project(name);
    edit(project);
    store(project);
    return project;
  }

  static Json asset(const std::string& id, const std::string& kind, const std::string& name) {
    Json record = Json::object();
    record["id"] = id;
    record["kind"] = kind;
    record["name"] = name;
    record["path"] = "/media/" + id + (kind == "image" ? ".png" : ".mp4");
    record["duration"] = 4.0;
    record["width"] = std::uint64_t{1920};
    record["height"] = std::uint64_t{1080};
    record["fps"] = std::uint64_t{30};
    record["hasAudio"] = kind != "image";
    record["size"] = std::uint64_t{1000};
    return record;
  }

  static Json clip(const std::string& id, const std::string& asset_id, const std::string& track,
                   double at) {
    Json record = Json::object();
    record["id"] = id;
    record["label"] = id;
    record["assetId"] = asset_id;
    record["trackId"] = track;
    record["at"] = at;
    record["in"] = 0.0;
    record["out"] = 1.0;
    record["enabled"] = true;
    record["gain"] = std::uint64_t{1};
    record["x"] = std::uint64_t{0};
    record["y"] = std::uint64_t{0};
    record["scale"] = std::uint64_t{1};
    return record;
  }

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
