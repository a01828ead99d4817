#include "agent/event_log.h"

#include "agent/agent_kinds.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {

namespace {

constexpr const char* kOwnerLockName = "owner.lock";
constexpr const char* kSnapshotName = "snapshot.json";
constexpr const char* kEventsName = "events.jsonl";
constexpr std::size_t kReadBufferBytes = 8192;

UniqueFd open_file(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd)
    throw system_error(errno);
  return fd;
}

UniqueFd take_owner_lock(const std::filesystem::path& folder) {
  UniqueFd fd = open_file(folder / kOwnerLockName, O_RDWR | O_CREAT);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    throw Error(std::string(kStreamOwnedElsewhereMessage),
                std::make_exception_ptr(system_error(errno)));
  return fd;
}

StreamState read_snapshot(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / kSnapshotName;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
    return StreamState();
  return parse_stream_state(read_json_file(path));
}

// Folds one line of "events.jsonl" into `state`; false when the line ends the replay. Lines at
// or below the state's cursor are already part of the snapshot. A line that is not JSON was torn
// by a crash (or is garbage); nothing after it can be trusted. The last line without a line feed
// is torn too when it stops inside a character, which must not lock the log for good.
bool replay_line(StreamState& state, std::string_view line, bool ended_by_newline) {
  if (!is_valid_utf8(line)) {
    if (!ended_by_newline)
      return false;
    throw Error("stream did not contain valid UTF-8");
  }
  Json record;
  try {
    record = parse_json(line, kMaxDocumentDepth);
  } catch (const Error&) {
    return false;
  }
  auto cursor = non_negative_integer(json_member(record, "cursor"));
  if (cursor && *cursor > state.cursor)
    apply_stream_record(state, record);
  return true;
}

void replay_events(const std::filesystem::path& folder, StreamState& state) {
  UniqueFd fd(::open((folder / kEventsName).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return; // without the file the snapshot alone is the state
  LineSplitter splitter(std::numeric_limits<std::size_t>::max());
  bool replaying = true;
  char buffer[kReadBufferBytes];
  while (replaying) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw system_error(errno);
    }
    if (got == 0) {
      splitter.finish([&](std::string_view line) { replaying = replay_line(state, line, false); });
      return;
    }
    splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)),
                  [&](std::string_view line) {
                    if (replaying)
                      replaying = replay_line(state, line, true);
                  });
  }
}

} // namespace

std::filesystem::path ui_stream_folder(std::string_view project_id) {
  return agent_workspace_folder(project_id) / "ui-stream";
}

std::unique_ptr<UiStream> attach_agent_workspace(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw system_error(error.value());
  auto stream = std::make_unique<UiStream>();
  stream->owner_lock = take_owner_lock(folder);
  stream->folder = folder;
  stream->state = read_snapshot(folder);
  replay_events(folder, stream->state);
  interrupt_unfinished_work(stream->state);
  if (stream->state.cursor != 0) {
    std::uint64_t cursor = stream->state.cursor;
    stream->replay_floor =
        cursor == std::numeric_limits<std::uint64_t>::max() ? cursor : cursor + 1;
  }
  save_stream_snapshot(*stream);
  return stream;
}

Json append_stream_event(UiStream& stream, std::string_view type, const Json& payload) {
  Json record = Json::object();
  record["schemaVersion"] = std::uint64_t{1};
  record["cursor"] = stream.state.cursor + 1;
  record["type"] = std::string(type);
  record["payload"] = payload;
  std::string line = to_compact_json(record);
  line += '\n';

  UniqueFd file = open_file(stream.folder / kEventsName, O_WRONLY | O_APPEND | O_CREAT);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    throw system_error(errno);
  try {
    write_all(file.get(), line);
    if (is_closing_stage(json_member(payload, "stage")) && ::fsync(file.get()) != 0)
      throw system_error(errno);
  } catch (...) {
    // A partial line would have the next record glued to it, and at attach that line would end
    // the replay; a line whose flush failed would share its cursor with the next record.
    [[maybe_unused]] int ignored = ::ftruncate(file.get(), info.st_size);
    throw;
  }

  apply_stream_record(stream.state, record);
  push_stream_item(stream, record, line.size() - 1);
  ++stream.records_since_snapshot;
  stream.bytes_since_snapshot += line.size();
  stream.sender.send(record);
  if (stream.records_since_snapshot >= kCompactAfterRecords ||
      stream.bytes_since_snapshot >= kCompactAfterBytes) {
    try {
      save_stream_snapshot(stream);
    } catch (const std::exception&) {
      // The record is written, folded in and sent; the counters stay, so the next append
      // compacts again, and an attach replays the lines meanwhile.
    }
  }
  return record;
}

Json stream_error_message(std::string_view text) {
  Json message = Json::object();
  message["schemaVersion"] = std::uint64_t{1};
  message["type"] = "stream_error";
  message["message"] = std::string(text);
  return message;
}

void push_stream_item(UiStream& stream, Json record, std::uint64_t bytes) {
  stream.ring.push_back({std::move(record), bytes});
  stream.ring_bytes += bytes;
  while (stream.ring.size() > kMaxRingRecords || stream.ring_bytes > kMaxRingBytes) {
    stream.ring_bytes -= std::min(stream.ring_bytes, stream.ring.front().bytes);
    stream.ring.pop_front();
  }
}

void save_stream_snapshot(UiStream& stream) {
  write_json_atomic(stream.folder / kSnapshotName, serialize_stream_state(stream.state));
  UniqueFd events = open_file(stream.folder / kEventsName, O_WRONLY | O_CREAT | O_TRUNC);
  if (::fsync(events.get()) != 0)
    throw system_error(errno);
  stream.ring.clear();
  stream.ring_bytes = 0;
  stream.records_since_snapshot = 0;
  stream.bytes_since_snapshot = 0;
}

UiStreamTable::Access UiStreamTable::open(const std::filesystem::path& folder) {
  std::unique_lock lock(m_mutex);
  std::unique_ptr<UiStream>& entry = m_streams[folder.string()];
  if (!entry) {
    try {
      entry = attach_agent_workspace(folder);
    } catch (...) {
      m_streams.erase(folder.string());
      throw;
    }
  }
  return Access(std::move(lock), *entry);
}

UiStreamTable& ui_stream_table() {
  static UiStreamTable table;
  return table;
}

UiStreamTable::Access stream_for_project(std::string_view project_id) {
  read_project(project_id);
  return ui_stream_table().open(ui_stream_folder(project_id));
}

} // namespace vantory
