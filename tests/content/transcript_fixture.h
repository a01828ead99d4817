// The frame of the transcript tests: a data folder of their own holding one project whose assets
// point at real media files (the transcript checks read their size and modification time), and a
// record of every event sent to the interface.
#pragma once

#include "content/transcripts.h"
#include "store/project_store_fixture.h"
#include "support/json.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vantory::testing {

struct SentEvent {
  std::string name;
  Json payload;
};

class TranscriptTest : public ProjectStoreTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // A project with one asset per id, each a video of `duration` seconds (null leaves "duration"
  // out) whose "path" is a file of its own under the data folder. The first id is the first asset.
  Json media_project(const std::vector<std::string>& asset_ids, Json duration = 10.0);
  // The media file of `asset_id` in the project that `media_project` made.
  std::filesystem::path media_of(const std::string& asset_id) const;
  std::filesystem::path transcript_of(const Json& project, const std::string& asset_id) const;

  // A Whisper "segments" input of one segment per (start, end) pair, texts "s1", "s2", ….
  static Json whisper(const std::vector<std::pair<double, double>>& spans);

  // Every event sent so far whose name is `name`, in order.
  std::vector<Json> sent(const std::string& name) const;

private:
  mutable std::mutex m_mutex; // guards m_events
  std::vector<SentEvent> m_events;
};

} // namespace vantory::testing
