// A temporary data folder for store tests, with helpers to place hand-written project files,
// build the records a document holds, and check the whole document a change wrote.
#pragma once

#include "common/test_support.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantory::testing {

class ProjectStoreTest : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};

  std::filesystem::path projects() const { return home.path() / "projects"; }
  std::filesystem::path project_file(const std::string& id) const {
    return projects() / id / "project.json";
  }
  Json stored(const std::string& id) const { return read_json_file(project_file(id)); }
  std::string stored_bytes(const std::string& id) const { return read_file(project_file(id)); }

  // Writes `text` byte for byte as the "project.json" of the project folder `id`.
  std::filesystem::path put_project(const std::string& id, const std::string& text) {
    std::filesystem::path file = project_file(id);
    write_file(file, text);
    return file;
  }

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

  // The document that a change of `before` must have written: `edit` applied, the undo snapshot
  // of `before` pushed when `record_undo` says so, and the stamps of a change at `before`'s
  // revision. "updatedAt" is taken from `after`, and "renderRevision" is given by the test.
  static Json expected_after(const Json& before, const Json& after, const std::string& reason,
                             RecordUndo record_undo, const Json& render_revision,
                             const std::function<void(Json&)>& edit = {}) {
    Json expected = before;
    if (record_undo == RecordUndo::Yes)
      expected["history"].push_back(history_entry(before));
    if (edit)
      edit(expected);
    expected["renderRevision"] = render_revision;
    expected["revision"] = before["revision"].get<std::uint64_t>() + 1;
    expected["updatedAt"] = after["updatedAt"];
    expected["lastAction"] = reason;
    return expected;
  }

  // The edit for `expected_after` of an undo: the document holds again what `state`, the state
  // before the change undone, held: its assets, timeline, cut list, media and history, and its
  // cover records (null when it had none).
  static std::function<void(Json&)> restored(const Json& state) {
    return [state](Json& project) {
      for (const char* key :
           {"assets", "timeline", "segments", "media", "history", "cover", "coverGroup"})
        project[key] = json_member(state, key);
    };
  }

  // Checks the whole document that a change returned, and that it is what the store holds.
  void expect_document(const Json& got, const Json& expected) const {
    EXPECT_TRUE(json_equal(got, expected))
        << "got " << got.dump(2) << "\nexpected " << expected.dump(2);
    EXPECT_TRUE(json_equal(stored(got["id"]), got));
  }
};

} // namespace vantory::testing
