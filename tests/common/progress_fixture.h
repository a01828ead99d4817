// A test with a data folder of its own and a sink that records the progress value of every
// "job-progress" event, for the tests of jobs that run child programs.
#pragma once

#include "common/test_support.h"
#include "platform/data_dir.h"
#include "support/events.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string_view>
#include <vector>

namespace vantory::testing {

class ProgressRecordingTest : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  std::mutex mutex; // guards `progress_events`
  std::vector<Json> progress_events;

  void SetUp() override {
    ensure_data_dirs();
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      if (name != "job-progress")
        return;
      std::lock_guard lock(mutex);
      progress_events.push_back(payload.at("progress"));
    });
  }
  void TearDown() override { set_ui_event_sink(nullptr); }
};

} // namespace vantory::testing
