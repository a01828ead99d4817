// A project's agent event log: the agent events of its turns and copies of its job records, one
// record per line of <data>/agent-workspaces/<projectId>/ui-stream/events.jsonl, each with a
// cursor one above the last, folded into a state (event_log_state.h) that "snapshot.json" holds
// as of the last compaction. The log lets the interface catch up after a reload, a lost
// subscription or a restart without asking the agent again.
//
// Ownership: one process manages a project's log, the one holding an exclusive flock on its
// "owner.lock" for as long as the log is open; a second process gets
// "另一个 Vantory 进程正在管理此项目对话". Inside a process, the table of open logs
// (`ui_stream_table`, also called the stream registry) holds every log opened so far and one
// mutex that serialises every operation on every log, file work included. `stream_for_project`
// is the way in: it attaches a log on first use (`attach_agent_workspace`) and hands it out with
// the table locked. Agent events, job refreshes, snapshots and subscriptions all go through it.
//
// Threads: any thread may call `stream_for_project`; it blocks while another operation holds
// the table. The other functions act on a stream the caller holds that way (or owns outright).
#pragma once

#include "agent/event_log_state.h"
#include "agent/stream_broadcast.h"
#include "support/json.h"
#include "support/process.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantory {

// The attach error while another process owns the log.
inline constexpr std::string_view kStreamOwnedElsewhereMessage =
    "另一个 Vantory 进程正在管理此项目对话";

// Bounds of the replay ring and of "events.jsonl" between compactions.
inline constexpr std::uint64_t kMaxRingRecords = 256;
inline constexpr std::uint64_t kMaxRingBytes = 8'388'608;
inline constexpr std::uint64_t kCompactAfterRecords = 256;
inline constexpr std::uint64_t kCompactAfterBytes = 8'388'608;

// A record kept in the replay ring with the length of its compact JSON.
struct RingRecord {
  Json record;
  std::uint64_t bytes = 0;
};

// An open event log.
struct UiStream {
  // Every appended record folded in.
  StreamState state;
  // The records appended since the last compaction, oldest first, within the ring's bounds.
  std::deque<RingRecord> ring;
  std::uint64_t ring_bytes = 0;
  std::uint64_t records_since_snapshot = 0;
  // Bytes written to "events.jsonl" since the last compaction, line feeds included.
  std::uint64_t bytes_since_snapshot = 0;
  // Lowest cursor after which a catch-up may be a replay: 0 for a log attached at cursor 0,
  // else one above the attach-time cursor. Set once at attach.
  std::uint64_t replay_floor = 0;
  std::filesystem::path folder;
  // Live delivery of every appended record.
  BroadcastSender sender;
  // "owner.lock", open and locked for the stream's whole life.
  UniqueFd owner_lock;
};

// The folder of a project's log: <data>/agent-workspaces/<projectId>/ui-stream.
std::filesystem::path ui_stream_folder(std::string_view project_id);

// Opens the log in `folder`: creates the folder, takes "owner.lock" without waiting, reads
// "snapshot.json", replays the lines of "events.jsonl" after its cursor (a line that is not JSON
// ends the replay), interrupts what was left running, and compacts. Fails with
// `kStreamOwnedElsewhereMessage` (the system's error beneath it) while another holder has the
// lock, with the reader's message for a damaged snapshot or an "events.jsonl" that cannot be read
// or holds invalid UTF-8; the log's files stay as they were then.
std::unique_ptr<UiStream> attach_agent_workspace(const std::filesystem::path& folder);

// Appends {"schemaVersion": 1, "cursor", "type", "payload"} as one line, flushed to the device
// when the payload's "stage" ends a turn, folds it into the state, keeps it in the ring and sends
// it to the subscribers; compacts after 256 records or 8 MiB of lines. Returns the record. When
// the write or the flush fails the file is cut back to its length before the append and nothing
// in memory changes. A failed compaction is not the append's failure: the record stands and the
// next append compacts again.
Json append_stream_event(UiStream& stream, std::string_view type, const Json& payload);

// {"schemaVersion": 1, "type": "stream_error", "message"}: what the live subscribers of a log
// get instead of a record when an event could not be appended, or the log could not be
// refreshed. It has no cursor.
Json stream_error_message(std::string_view text);

// Keeps `record` (whose compact JSON is `bytes` long) at the back of the ring and drops records
// from the front while the ring holds more than 256 records or 8 MiB.
void push_stream_item(UiStream& stream, Json record, std::uint64_t bytes);

// Compaction: writes the state to "snapshot.json" atomically, then empties "events.jsonl"
// (flushed) and the ring and zeroes the counters. Fails with the file system's error.
void save_stream_snapshot(UiStream& stream);

// The table of open logs (`ui_stream_table`; the stream registry): folder to stream, entries
// added on first use and never removed, behind one mutex.
class UiStreamTable {
public:
  // Exclusive use of one stream; the table stays locked while this lives.
  class Access {
  public:
    UiStream& operator*() const { return *m_stream; }
    UiStream* operator->() const { return m_stream; }

  private:
    friend class UiStreamTable;
    Access(std::unique_lock<std::mutex> lock, UiStream& stream)
        : m_lock(std::move(lock)), m_stream(&stream) {}
    std::unique_lock<std::mutex> m_lock;
    UiStream* m_stream;
  };

  // Locks the table and hands out the stream of `folder`, attaching it first when the table has
  // none; a failed attach unlocks, inserts nothing and fails with its error.
  Access open(const std::filesystem::path& folder);

private:
  std::mutex m_mutex; // guards m_streams and every stream in it
  std::unordered_map<std::string, std::unique_ptr<UiStream>> m_streams;
};

// The process-wide table of open logs.
UiStreamTable& ui_stream_table();

// Checks the project with `load_project` (its error is returned) and opens its log in the
// process-wide table.
UiStreamTable::Access stream_for_project(std::string_view project_id);

} // namespace vantory
