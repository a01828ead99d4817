/*
 * Gives each test its data folders under a temporary home and gathers the "job-progress" payloads
 * that pass through the process-wide UI event sink. Events can arrive on a job's thread while the
 * test reads them, so the list is guarded by a mutex and handed out as copies.
 */
#include "content/speech_fixture.h"

#include "platform/data_dir.h"
#include "support/events.h"
#include "support/uuid.h"

namespace vantory::testing {

void SpeechTest::SetUp() {
  ensure_data_dirs();
  set_ui_event_sink([this](std::string_view name, const Json& payload) {
    if (name != "job-progress")
      return;
    std::lock_guard lock(m_mutex);
    m_events.push_back(payload);
  });
}

void SpeechTest::TearDown() {
  // The sink captures this fixture and must be gone before the fixture is.
  set_ui_event_sink(nullptr);
}

// The record exists in memory only; a test that needs it on disk saves it itself.
Json SpeechTest::new_job() const {
  Json job = Json::object();
  job["id"] = new_uuid();
  job["kind"] = "transcribe";
  job["output"] = "";
  job["status"] = "running";
  job["progress"] = 0;
  return job;
}

std::vector<Json> SpeechTest::progress_of(const Json& job) const {
  std::lock_guard lock(m_mutex);
  std::vector<Json> events;
  // Jobs running at once share one list, so their events are told apart by id.
  for (const auto& event : m_events)
    if (json_member(event, "id") == job.at("id"))
      events.push_back(event);
  return events;
}

void SpeechTest::install_model_files(const std::string& model, const std::string& tokens,
                                     const std::string& vad) const {
  write_file(models() / "sensevoice" / "model.int8.onnx", model);
  write_file(models() / "sensevoice" / "tokens.txt", tokens);
  write_file(models() / "silero_vad.onnx", vad);
}

} // namespace vantory::testing
