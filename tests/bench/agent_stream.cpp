// One agent turn whose reply streams in as many small chunks, through the fake ACP agent
// launched as "kimi": 5 000, 10 000, 20 000 and 40 000 chunks of 6.5 bytes on average (a
// Chinese character and four ASCII letters). Each event is serialised as a window would receive
// it. Reported per run: the turn's time, the bytes this process wrote (every write to the event
// log and its snapshot, and the lines to the agent), the bytes sent to the windows and the
// reply's own length. Doubling the chunks should at most about double each figure.
#include "agent/agent_connections.h"
#include "agent/agent_turn.h"
#include "common/test_support.h"
#include "store/project.h"
#include "support/events.h"
#include "support/json.h"
#include "support/json_file.h"
#include "support/uuid.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace vantory {
namespace {

// "wchar" of /proc/self/io: the bytes this process has passed to write calls so far.
std::uint64_t bytes_written_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:")
      return value;
  return 0;
}

void BM_StreamedReply(benchmark::State& state) {
  const std::int64_t chunks = state.range(0);
  const std::string chunk = "字abcd";
  testing::TempDir data;
  testing::ScopedEnv home("VANTORY_HOME", data.path().string());
  testing::write_file(data / "settings.json",
                      to_pretty_json(Json::object({{"kimiPath", FAKE_ACP_AGENT}})));
  Json script = Json::object(
      {{"methods",
        Json::object(
            {{"session/prompt",
              Json::object(
                  {{"steps", Json::array({Json::object(
                                 {{"replyChunks",
                                   Json::object({{"count", chunks}, {"text", chunk}})}})})}})}})}});
  testing::write_file(data / "script.json", to_compact_json(script));
  testing::ScopedEnv script_env("FAKE_ACP_SCRIPT", (data / "script.json").string());

  std::mutex mutex;
  std::uint64_t window_bytes = 0;
  set_ui_event_sink([&](std::string_view, const Json& payload) {
    const std::size_t size = to_compact_json(payload).size();
    std::lock_guard lock(mutex);
    window_bytes += size;
  });

  std::uint64_t written = 0;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AgentTurnRequest request;
    request.project_id = new_project("Stream")["id"].get<std::string>();
    request.agent_kind = "kimi";
    request.prompt = "说吧";
    request.history = Json::array();
    request.request_id = new_uuid();
    {
      std::lock_guard lock(mutex);
      window_bytes = 0;
    }
    const std::uint64_t before = bytes_written_so_far();
    state.ResumeTiming();
    const Json reply = run_agent_turn(request);
    state.PauseTiming();
    written = bytes_written_so_far() - before;
    reply_bytes = reply["summary"].get<std::string>().size();
    state.ResumeTiming();
  }
  set_ui_event_sink({});
  {
    // The cached agents go with their processes.
    std::vector<AcpConnection> left;
    AgentConnections table = lock_agent_connections();
    for (auto& [key, connection] : *table)
      left.push_back(std::move(connection));
    table->clear();
  }
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
  state.counters["written_bytes"] = static_cast<double>(written);
  state.counters["window_bytes"] = static_cast<double>(window_bytes);
  state.counters["written_per_reply_byte"] =
      static_cast<double>(written) / static_cast<double>(reply_bytes);
}

BENCHMARK(BM_StreamedReply)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(40'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
