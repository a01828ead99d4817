// A temporary data folder for dispatcher tests, with a scripted desktop in place of the window
// shell's dialogs, clipboard, browser and file manager, and the events the operations emit.
#pragma once

#include "common/test_support.h"
#include "platform/desktop_integration.h"
#include "shell/dispatcher.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/events.h"
#include "support/json.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantory::testing {

// Answers dialogs from a script and records what the operations asked of the desktop.
class ScriptedDesktop final : public DesktopIntegration {
public:
  using Choice = std::optional<std::vector<std::filesystem::path>>;

  // The answer of the next dialog; none means closed without a choice.
  void answer(Choice choice) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(choice));
  }
  std::vector<FileDialog> dialogs() const {
    std::lock_guard lock(m_mutex);
    return m_dialogs;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
  }
  std::vector<std::filesystem::path> shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }
  std::optional<std::string> clipboard() const {
    std::lock_guard lock(m_mutex);
    return m_clipboard;
  }

  Choice show_file_dialog(const FileDialog& dialog) override {
    std::lock_guard lock(m_mutex);
    m_dialogs.push_back(dialog);
    if (m_answers.empty()) {
      ADD_FAILURE() << "a dialog opened that the test did not expect";
      return std::nullopt;
    }
    Choice choice = std::move(m_answers.front());
    m_answers.pop_front();
    return choice;
  }
  void set_clipboard_text(const std::string& text) override {
    std::lock_guard lock(m_mutex);
    m_clipboard = text;
  }
  void open_address(const std::string& address) override {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(address);
  }
  void show_file(const std::filesystem::path& file) override {
    std::lock_guard lock(m_mutex);
    m_shown.push_back(file);
  }

private:
  mutable std::mutex m_mutex; // guards every member below
  std::deque<Choice> m_answers;
  std::vector<FileDialog> m_dialogs;
  std::vector<std::string> m_opened;
  std::vector<std::filesystem::path> m_shown;
  std::optional<std::string> m_clipboard;
};

struct Event {
  std::string name;
  Json payload;
};

class DispatcherTest : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();

  DispatcherTest() {
    set_desktop_integration(desktop);
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m_events_mutex);
      m_events.push_back({std::string(name), payload});
    });
  }
  ~DispatcherTest() override {
    set_ui_event_sink({});
    set_desktop_integration(nullptr);
  }

  // The arguments travel as JSON text, as the page sends them: a 3 written in the test arrives
  // as an unsigned number, a 3.0 as a float.
  Json run(std::string_view operation, const Json& args = Json::object()) {
    return dispatch_operation(operation, as_sent(args));
  }
  // The message of the operation's failure; fails the test when it succeeds.
  std::string failure(std::string_view operation, const Json& args = Json::object()) {
    try {
      dispatch_operation(operation, as_sent(args));
    } catch (const std::exception& error) {
      return error.what();
    }
    ADD_FAILURE() << operation << " succeeded";
    return {};
  }

  static Json as_sent(const Json& args) { return parse_json(to_compact_json(args)); }

  std::vector<Event> events() {
    std::lock_guard lock(m_events_mutex);
    return m_events;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const Event& event : events())
      names.push_back(event.name);
    return names;
  }

  std::filesystem::path project_file(const std::string& id) const {
    return home.path() / "projects" / id / "project.json";
  }
  std::string stored_bytes(const std::string& id) const { return read_file(project_file(id)); }
  Json stored(const std::string& id) const { return read_json_file(project_file(id)); }

  // A new project raised to `revision` by changes that record nothing else.
  Json project_at(std::uint64_t revision, const std::string& name = "Talk") {
    Json project = new_project(name);
    std::string id = project["id"];
    for (std::uint64_t current = 1; current < revision; ++current)
      project = change_project(ChangeRequest{id, current, "测试", RecordUndo::No, Normalise::None},
                               [](Json&) {});
    return project;
  }

  // A clip of the asset `asset_id` on "v1" from 0 for `seconds`.
  static Json clip_of(const Json& asset_id, double seconds) {
    Json clip = Json::object();
    clip["id"] = "c1";
    clip["label"] = "c1";
    clip["assetId"] = asset_id;
    clip["trackId"] = "v1";
    clip["at"] = 0.0;
    clip["in"] = 0.0;
    clip["out"] = seconds;
    clip["enabled"] = true;
    clip["gain"] = 1;
    clip["x"] = 0;
    clip["y"] = 0;
    clip["scale"] = 1;
    return clip;
  }

  // A project named Talk at revision 3 whose timeline shows the first `seconds` of `media`,
  // imported and placed through the operations.
  std::string project_showing(const std::filesystem::path& media, double seconds) {
    Json project = new_project("Talk");
    std::string id = project["id"];
    Json imported =
        run("importAssetPaths",
            Json{{"id", id}, {"revision", 1}, {"paths", Json::array({media.string()})}});
    Json timeline = imported["timeline"];
    timeline["clips"] = Json::array({clip_of(imported["assets"][0]["id"], seconds)});
    run("setTimeline", Json{{"id", id}, {"revision", 2}, {"timeline", timeline}});
    return id;
  }

  // A job record written by hand into the jobs folder.
  void put_job(const Json& record) {
    std::filesystem::create_directories(home.path() / "jobs");
    write_json_atomic(home.path() / "jobs" / (record["id"].get<std::string>() + ".json"), record);
  }

private:
  std::mutex m_events_mutex; // guards m_events
  std::vector<Event> m_events;
};

} // namespace vantory::testing
