// Helpers for tests that start exports through the real executable: a project whose export runs
// far longer than any test waits, and the temporary files exports leave beside their targets.
// Header-only: it uses the store and media folders, which the shared test library does not link;
// the test binaries that include it do.
#pragma once

#include "common/media_fixture.h"
#include "media/probe.h"
#include "store/project.h"
#include "support/json.h"
#include "support/json_file.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {

// Stores a new project named `name` that shows the cached still picture for 600 s on a
// 1920x1080 canvas: more picture than any machine encodes before a test stops it. Its id.
inline std::string long_export_project(const std::string& name) {
  Json asset = probe_media_asset(test_media("still.png"));
  Json document = new_project(name);
  Json clip = {{"id", "c1"},      {"label", "c1"},   {"assetId", asset.at("id")},
               {"trackId", "v1"}, {"at", 0},         {"in", 0},
               {"out", 600},      {"enabled", true}, {"gain", 1},
               {"x", 0},          {"y", 0},          {"scale", 1}};
  document["assets"] = Json::array({asset});
  document["timeline"]["clips"] = Json::array({clip});
  const std::string project_id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(project_id) / "project.json", document);
  return project_id;
}

// Stores a new project named `name` whose export runs in spans far longer than any test waits:
// twenty 30 s clips of the cached still picture end to end on a 1920x1080 canvas, with
// `captioned` under one caption, so that the export makes its caption frames as well as its span
// parts. Its id.
inline std::string long_span_export_project(const std::string& name, bool captioned) {
  Json asset = probe_media_asset(test_media("still.png"));
  Json document = new_project(name);
  Json clips = Json::array();
  for (int k = 0; k < 20; ++k)
    clips.push_back({{"id", "c" + std::to_string(k)},
                     {"label", "c" + std::to_string(k)},
                     {"assetId", asset.at("id")},
                     {"trackId", "v1"},
                     {"at", 30 * k},
                     {"in", 0},
                     {"out", 30},
                     {"enabled", true},
                     {"gain", 1},
                     {"x", 0},
                     {"y", 0},
                     {"scale", 1}});
  document["assets"] = Json::array({asset});
  document["timeline"]["clips"] = std::move(clips);
  if (captioned)
    document["timeline"]["captions"] =
        Json::array({Json{{"id", "k1"}, {"start", 1}, {"end", 590}, {"text", "一句话"}}});
  const std::string project_id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(project_id) / "project.json", document);
  return project_id;
}

// The names of the ".vantory-*" files in `folder`, sorted.
inline std::vector<std::string> export_temporary_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(folder))
    if (name.starts_with(".vantory-"))
      names.push_back(name);
  return names;
}

} // namespace vantory::testing
