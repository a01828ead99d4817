// The frame of the speech tests: a data folder of their own, a job record to run work for, and
// a record of every "job-progress" event.
#pragma once

#include "common/test_support.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vantory::testing {

class SpeechTest : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};

  void SetUp() override;
  void TearDown() override;

  std::filesystem::path models() const { return home.path() / "models"; }
  // A running transcription record with a new id, as the job would hold it.
  Json new_job() const;
  // The payloads of the "job-progress" events of `job`, in order.
  std::vector<Json> progress_of(const Json& job) const;
  // Writes the three default model files with the given contents.
  void install_model_files(const std::string& model = "model", const std::string& tokens = "tokens",
                           const std::string& vad = "vad") const;

private:
  mutable std::mutex m_mutex; // guards m_events
  std::vector<Json> m_events;
};

} // namespace vantory::testing
