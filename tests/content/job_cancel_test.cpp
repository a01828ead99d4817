/*
 * Runs a download as a background job against a server that holds its response, then creates the
 * job's cancel marker and expects a cancelled record with no marker or partial file left. The
 * fixture wraps the marker reader to note the thread of each read, which lets the test show that
 * one thread, neither the job's own nor the test's, did the polling.
 */
#include "common/test_support.h"
#include "content/fake_release_server.h"
#include "content/speech_fixture.h"
#include "content/speech_models.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace vantory {
namespace {

namespace fs = std::filesystem;

class JobCancelByMarker : public testing::SpeechTest {
protected:
  testing::FakeReleaseServer server;
  testing::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  std::mutex mutex; // guards readers and reads
  std::set<std::thread::id> readers;
  std::size_t reads = 0;

  void SetUp() override {
    SpeechTest::SetUp();
    // Counts who reads markers, and how often, while reading them as the runtime does.
    set_job_marker_reader([this](std::string_view id) {
      {
        std::lock_guard lock(mutex);
        readers.insert(std::this_thread::get_id());
        ++reads;
      }
      return job_cancel_requested(id);
    });
  }
  void TearDown() override {
    // Running jobs may still call the reader, which captures this fixture, so they have to end
    // before it is taken out.
    EXPECT_TRUE(wait_for_jobs(std::chrono::seconds(60)));
    set_job_marker_reader({});
    SpeechTest::TearDown();
  }
};

TEST_F(JobCancelByMarker, ADownloadEndsCancelledAndOnlyTheWatcherReadTheMarker) {
  // Nothing calls `release()`, so the transfer stays at 1000 of 5000 bytes and can't finish before
  // the cancel.
  server.put(
      "file.onnx",
      {.bytes = std::string(5000, 'f'), .chunk_bytes = 1000, .hold_after_first_chunk = true});
  Json job = new_job();
  const std::string id = job.at("id").get<std::string>();
  save_job(job);
  std::thread::id worker;
  start_job(job, [&](JobContext& context) {
    {
      std::lock_guard lock(mutex);
      worker = std::this_thread::get_id();
    }
    download_model_file(server.base_url() + "/file.onnx", models() / "file.onnx", context.job(), 0,
                        1, context.stop_token());
  });
  // A name in the folder shows that the partial file exists, so the marker falls into a transfer
  // under way.
  ASSERT_TRUE(testing::wait_until(
      [&] { return fs::exists(models()) && !testing::names_in(models()).empty(); }));
  testing::write_file(job_cancel_marker_path(id), "");

  Json record;
  ASSERT_TRUE(testing::wait_until([&] {
    record = read_json_file(job_path(id));
    return record.at("status") != "running";
  }));
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_FALSE(fs::exists(job_cancel_marker_path(id)));
  EXPECT_TRUE(testing::names_in(models()).empty());
  std::lock_guard lock(mutex);
  EXPECT_GT(reads, 0u);
  ASSERT_EQ(readers.size(), 1u) << "more than one thread read the marker";
  EXPECT_NE(*readers.begin(), worker);
  EXPECT_NE(*readers.begin(), std::this_thread::get_id());
}

} // namespace
} // namespace vantory
