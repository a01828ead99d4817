/*
 * Gives each transcript test its own data folders and records the events sent while it runs.
 * Control starts in SetUp, which installs an event sink; the sink appends to a list that `sent`
 * later filters by name, both under the same mutex. The builders make the matching inputs: a
 * project whose assets point at files on disk, and a Whisper document to import for them.
 */
#include "content/transcript_fixture.h"

#include "platform/data_dir.h"
#include "support/events.h"

namespace vantory::testing {

void TranscriptTest::SetUp() {
  ensure_data_dirs();
  set_ui_event_sink([this](std::string_view name, const Json& payload) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(name), payload});
  });
}

void TranscriptTest::TearDown() {
  // The sink captured `this`, so it is taken out before the fixture is destroyed; a later event
  // would otherwise write into a dead object.
  set_ui_event_sink(nullptr);
}

Json TranscriptTest::media_project(const std::vector<std::string>& asset_ids, Json duration) {
  return project_with([&](Json& project) {
    Json assets = Json::array();
    for (const std::string& id : asset_ids) {
      Json record = asset(id, "video", id + ".mp4");
      std::filesystem::path file = media_of(id);
      // The text contains the id, so files can differ in size too: "first" gives 14 bytes and
      // "second" 15.
      write_file(file, "media of " + id);
      record["path"] = file.string();
      if (duration.is_null())
        record.erase("duration");
      else
        record["duration"] = duration;
      assets.push_back(std::move(record));
    }
    project["assets"] = std::move(assets);
  });
}

std::filesystem::path TranscriptTest::media_of(const std::string& asset_id) const {
  return home.path() / "media" / (asset_id + ".mp4");
}

std::filesystem::path TranscriptTest::transcript_of(const Json& project,
                                                    const std::string& asset_id) const {
  return projects() / project.at("id").get<std::string>() / ("transcript-" + asset_id + ".json");
}

Json TranscriptTest::whisper(const std::vector<std::pair<double, double>>& spans) {
  Json segments = Json::array();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    Json segment = Json::object();
    segment["start"] = spans[i].first;
    segment["end"] = spans[i].second;
    segment["text"] = "s" + std::to_string(i + 1);
    segments.push_back(std::move(segment));
  }
  return Json{{"segments", std::move(segments)}};
}

std::vector<Json> TranscriptTest::sent(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  std::vector<Json> payloads;
  for (const SentEvent& event : m_events) {
    if (event.name == name)
      payloads.push_back(event.payload);
  }
  return payloads;
}

} // namespace vantory::testing
