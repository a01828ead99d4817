/*
 * Exercises a stream that numbers events, appends them to "events.jsonl" and folds them into a
 * state that "snapshot.json" saves. Attaching a folder takes its lock, loads the snapshot, replays
 * the log after it and compacts, so a stream must be destroyed before the same folder can be
 * attached again. An append updates the file, the state, the ring of recent records with its
 * counters, and the broadcast to receivers; the tests compare these with each other after success,
 * failure and compaction. The fixture gives each test its own temporary folder, and the last two
 * tests use the broadcast channel alone.
 */
#include "agent/event_log.h"

#include "agent/event_log_test_support.h"
#include "common/test_support.h"
#include "support/error.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace vantory {
namespace {

using testing::agent_record;
using testing::error_of;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Compared byte for byte with the file, so member order, the two-space indent and the lack of a
// final line feed all count.
constexpr const char* kEmptySnapshot =
    "{\n  \"cursor\": 0,\n  \"runs\": [],\n  \"jobs\": {},\n  \"permissions\": {}\n}";

// Keeps only the payload, because append_stream_event adds the version, cursor and type itself.
// The sequence stays at the default 1 for every event made here.
Json reply_event(const std::string& request_id, const std::string& delta) {
  return agent_record(request_id, "reply", {{"delta", delta}})["payload"];
}

// A final line feed ends the last line and adds no empty one: "a\nb\n" and "a\nb" both give two
// lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class EventLog : public ::testing::Test {
protected:
  // Declared before `folder`, whose initializer reads it.
  TempDir dir;
  std::filesystem::path folder = dir / "workspace" / "ui-stream";

  // Creates only the parent, and the recursive copy makes `folder` itself. No overwrite option is
  // given, so files left from an earlier case would make the copy throw; callers remove the folder
  // first.
  void copy_fixture(const std::string& name) {
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::copy(std::filesystem::path(VANTORY_FIXTURES) / "agent" / name, folder,
                          std::filesystem::copy_options::recursive);
  }
  std::string events_text() const { return read_file(folder / "events.jsonl"); }
  Json snapshot_file() const { return read_json_file(folder / "snapshot.json"); }
  // The state that attaching the folder afresh gives.
  Json reattached_state() {
    // Throws while another stream still holds the folder's lock. The attach also compacts, so it
    // rewrites the files; its own lock goes when `stream` is destroyed on return.
    auto stream = attach_agent_workspace(folder);
    return serialize_stream_state(stream->state);
  }
};

TEST_F(EventLog, TheFirstAttachCreatesTheFolderAndItsThreeFiles) {
  auto stream = attach_agent_workspace(folder);
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"events.jsonl", "owner.lock", "snapshot.json"}));
  EXPECT_EQ(read_file(folder / "snapshot.json"), kEmptySnapshot);
  EXPECT_EQ(events_text(), "");
  // The lock file holds no data about its owner.
  EXPECT_EQ(read_file(folder / "owner.lock"), "");
  EXPECT_EQ(stream->state.cursor, 0u);
  EXPECT_EQ(stream->replay_floor, 0u);
  EXPECT_TRUE(stream->ring.empty());
}

TEST_F(EventLog, AppendsNumberTheirRecordsAndWriteOneLineEach) {
  auto stream = attach_agent_workspace(folder);
  // Subscribed before the appends, since a receiver gets only what is sent after it subscribes.
  BroadcastReceiver receiver = stream->sender.subscribe();
  Json first = append_stream_event(*stream, "agent", reply_event("r", "你"));
  Json second = append_stream_event(*stream, "job", Json{{"id", "j"}, {"status", "running"}});
  EXPECT_EQ(first["cursor"], 1);
  EXPECT_EQ(second["cursor"], 2);
  EXPECT_EQ(testing::keys_of(second),
            (std::vector<std::string>{"schemaVersion", "cursor", "type", "payload"}));
  // The returned record is exactly what was written, one compact line each.
  EXPECT_EQ(events_text(), to_compact_json(first) + "\n" + to_compact_json(second) + "\n");
  EXPECT_NE(events_text().find("\"delta\":\"你\""), std::string::npos) << "raw UTF-8";
  EXPECT_EQ(stream->state.cursor, 2u);
  EXPECT_EQ(stream->state.runs.at(0)["text"], "你");
  EXPECT_TRUE(stream->state.jobs.contains("j"));
  ASSERT_EQ(stream->ring.size(), 2u);
  // The ring counts records without their line feeds, hence minus 2 for two records, while
  // bytes_since_snapshot counts whole lines as they are in the file.
  EXPECT_EQ(stream->ring_bytes, events_text().size() - 2);
  EXPECT_EQ(stream->bytes_since_snapshot, events_text().size());
  EXPECT_EQ(stream->records_since_snapshot, 2u);
  for (const Json& expected : {first, second}) {
    auto item = receiver.try_receive();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, BroadcastItem::Kind::Value);
    EXPECT_EQ(to_compact_json(item->value), to_compact_json(expected));
  }
  // Empty means nothing is waiting while the sender lives; a destroyed sender would give a Closed
  // item instead.
  EXPECT_FALSE(receiver.try_receive());
}

TEST_F(EventLog, ASecondHolderOfTheLockIsRefusedAndChangesNoFile) {
  auto owner = attach_agent_workspace(folder);
  append_stream_event(*owner, "agent", reply_event("r", "a"));
  std::string events_before = events_text();
  // Caught by hand because the chain of causes is checked as well as the message.
  try {
    attach_agent_workspace(folder);
    ADD_FAILURE() << "the second attach succeeded";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), kStreamOwnedElsewhereMessage);
    EXPECT_EQ(error_chain(error).size(), 2u) << "the system's error is the cause";
  }
  EXPECT_EQ(events_text(), events_before);
  EXPECT_EQ(read_file(folder / "snapshot.json"), kEmptySnapshot);
  // Destroying the owner frees the lock. The snapshot still has cursor 0, so the 1 below can come
  // only from replaying the log line.
  owner.reset();
  EXPECT_EQ(reattached_state()["cursor"], 1);
}

// The state an attach of each fixture folder gives; every attach leaves "events.jsonl" empty
// and "snapshot.json" holding that state.
TEST_F(EventLog, AttachReplaysTheLinesAfterTheSnapshotAndInterruptsWhatRan) {
  struct Case {
    std::string fixture;
    std::uint64_t cursor;
    std::uint64_t replay_floor;
    // An ASSERT inside a check leaves only that lambda, so the loop's remaining expectations still
    // run.
    std::function<void(const StreamState&)> check;
  };
  const std::vector<Case> cases = {
      {"torn-tail", 2, 3,
       [](const StreamState& s) {
         ASSERT_EQ(s.runs.size(), 1u);
         EXPECT_EQ(s.runs[0]["text"], "你好，世界");
         EXPECT_EQ(s.runs[0]["status"], "interrupted");
       }},
      {"cursors-around-snapshot", 7, 8,
       [](const StreamState& s) {
         ASSERT_EQ(s.runs.size(), 1u);
         EXPECT_EQ(s.runs[0]["text"], "abcZ");
         EXPECT_EQ(s.runs[0]["lastSequence"], 7);
         EXPECT_EQ(s.runs[0]["status"], "complete");
       }},
      {"running-runs", 9, 10,
       [](const StreamState& s) {
         ASSERT_EQ(s.runs.size(), 3u);
         // Comparing the text pins member order too, and shows that a finished run passes through
         // the attach unchanged.
         EXPECT_EQ(to_compact_json(s.runs[0]),
                   R"({"requestId":"finished","status":"complete","messages":[],)"
                   R"("tools":{"t0":{"toolCallId":"t0","status":"completed"}},"history":[],)"
                   R"("text":"done","stage":"complete","stopReason":"end_turn"})");
         // Interrupting a run that has no tools must not add an empty "tools" member.
         EXPECT_EQ(to_compact_json(s.runs[1]),
                   R"({"requestId":"without-tools","status":"interrupted"})");
         const Json& tools = s.runs[2]["tools"];
         EXPECT_EQ(s.runs[2]["status"], "interrupted");
         // Inside an interrupted run only unfinished tools change; t3 stays completed.
         EXPECT_EQ(tools["t1"]["status"], "interrupted");
         EXPECT_EQ(tools["t2"]["status"], "interrupted");
         EXPECT_EQ(tools["t3"]["status"], "completed");
         EXPECT_TRUE(s.permissions.empty());
       }},
      {"snapshot-cursor-only", 3, 4,
       [](const StreamState& s) {
         EXPECT_TRUE(s.runs.empty());
         EXPECT_TRUE(s.jobs.empty());
         EXPECT_TRUE(s.permissions.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // The previous case's stream died at the end of its loop body, so its lock is already free
    // here.
    std::filesystem::remove_all(folder);
    copy_fixture(c.fixture);
    auto stream = attach_agent_workspace(folder);
    EXPECT_EQ(stream->state.cursor, c.cursor);
    // After an attach that found records the floor is one past the last cursor, for example 3 for
    // cursor 2: the ring starts empty, so older records can't be served from it.
    EXPECT_EQ(stream->replay_floor, c.replay_floor);
    c.check(stream->state);
    EXPECT_EQ(events_text(), "");
    EXPECT_TRUE(stream->ring.empty());
    // The interrupted statuses are saved too, not just set in memory.
    EXPECT_TRUE(json_equal(snapshot_file(), serialize_stream_state(stream->state)));
  }
}

TEST_F(EventLog, ADamagedLogFailsTheAttachAndStaysAsItWas) {
  struct Case {
    std::string fixture;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"invalid-utf8", "stream did not contain valid UTF-8"},
      {"snapshot-without-cursor", "missing field `cursor`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::filesystem::remove_all(folder);
    copy_fixture(c.fixture);
    std::filesystem::path source = std::filesystem::path(VANTORY_FIXTURES) / "agent" / c.fixture;
    EXPECT_EQ(error_of([&] { attach_agent_workspace(folder); }), c.message);
    for (const char* name : {"snapshot.json", "events.jsonl"}) {
      // A fixture may lack one of the two files.
      if (std::filesystem::exists(source / name)) {
        EXPECT_EQ(read_file(folder / name), read_file(source / name)) << name;
      }
    }
    // Every later use fails the same way, and the lock of the failed attach is released.
    EXPECT_EQ(error_of([&] { attach_agent_workspace(folder); }), c.message);
  }
}

TEST_F(EventLog, HowTheLinesOfEventsJsonlAreRead) {
  // The cursor is added last, unlike in appended records, so the reader has to find it by name and
  // not by position.
  auto line = [](std::uint64_t cursor, const std::string& delta) {
    Json record = agent_record("r", "reply", {{"delta", delta}});
    record["cursor"] = cursor;
    return to_compact_json(record);
  };
  struct Case {
    std::string name;
    std::string events;
    std::string text;
  };
  // Unparsable and empty lines stop the replay, while a parsable line without a cursor is only
  // passed over. In the last case the cut keeps one byte of the three-byte "好", so the torn tail
  // is dropped and "a" remains.
  const std::vector<Case> cases = {
      {"lines ended by CRLF", line(1, "a") + "\r\n" + line(2, "b") + "\r\n", "ab"},
      {"a last line without a line feed still counts", line(1, "a") + "\n" + line(2, "b"), "ab"},
      {"a line that is not JSON ends the replay", line(1, "a") + "\n{oops\n" + line(2, "b") + "\n",
       "a"},
      {"an empty line ends the replay", line(1, "a") + "\n\n" + line(2, "b") + "\n", "a"},
      {"lines without an integer cursor are skipped",
       R"({"type":"agent","payload":{"requestId":"r","delta":"x"}})"
       "\n" +
           line(1, "a") + "\n",
       "a"},
      {"a last line cut inside a character is torn, not invalid",
       line(1, "a") + "\n" + line(2, "好").substr(0, line(2, "好").find("好") + 1), "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    // There is no snapshot here, so replay starts from an empty state and the text comes from
    // these lines alone.
    write_file(folder / "events.jsonl", c.events);
    auto stream = attach_agent_workspace(folder);
    ASSERT_EQ(stream->state.runs.size(), 1u);
    EXPECT_EQ(stream->state.runs[0]["text"], c.text);
  }
}

TEST_F(EventLog, The256thAppendSinceACompactionCompacts) {
  auto stream = attach_agent_workspace(folder);
  // One short of the limit: everything is still in the log, and the snapshot is the one written by
  // the attach.
  for (int i = 0; i < 255; ++i)
    append_stream_event(*stream, "agent", reply_event("r", "x"));
  EXPECT_EQ(lines_of(events_text()).size(), 255u);
  EXPECT_EQ(snapshot_file()["cursor"], 0);
  EXPECT_EQ(stream->ring.size(), 255u);

  append_stream_event(*stream, "agent", reply_event("r", "x"));
  EXPECT_EQ(events_text(), "");
  // The record that triggers the compaction is part of the snapshot.
  EXPECT_EQ(snapshot_file()["cursor"], 256);
  EXPECT_EQ(std::string(snapshot_file()["runs"][0]["text"]), std::string(256, 'x'));
  EXPECT_TRUE(stream->ring.empty());
  EXPECT_EQ(stream->ring_bytes, 0u);
  EXPECT_EQ(stream->records_since_snapshot, 0u);
  EXPECT_EQ(stream->bytes_since_snapshot, 0u);
  // Compaction empties the ring but leaves the floor where the attach set it.
  EXPECT_EQ(stream->replay_floor, 0u);

  // Numbering goes on at 257 although the log starts again with a single line.
  append_stream_event(*stream, "agent", reply_event("r", "y"));
  EXPECT_EQ(lines_of(events_text()).size(), 1u);
  EXPECT_EQ(stream->state.cursor, 257u);
}

TEST_F(EventLog, ALineThatReaches8MiBCompactsAtOnceAndIsStillSent) {
  auto stream = attach_agent_workspace(folder);
  BroadcastReceiver receiver = stream->sender.subscribe();
  append_stream_event(*stream, "agent", reply_event("r", "small"));
  // The delta alone is 8 MiB, so the line around it passes the limit on the second append, far
  // below 256 records.
  Json big = append_stream_event(*stream, "agent", reply_event("big", std::string(8'388'608, 'b')));
  EXPECT_EQ(events_text(), "");
  EXPECT_EQ(snapshot_file()["cursor"], 2);
  EXPECT_TRUE(stream->ring.empty());
  // Discards the "small" record, which was sent first.
  receiver.try_receive();
  auto item = receiver.try_receive();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->value["cursor"], big["cursor"]);
}

TEST_F(EventLog, TheRingKeepsAtMost256RecordsAnd8MiB) {
  auto stream = attach_agent_workspace(folder);
  // The size is passed in and not measured, so small records can stand for large ones. The 257th
  // push drops cursor 1, leaving 256 × 10 = 2560 bytes.
  for (std::uint64_t cursor = 1; cursor <= 257; ++cursor)
    push_stream_item(*stream, Json{{"cursor", cursor}}, 10);
  EXPECT_EQ(stream->ring.size(), 256u);
  EXPECT_EQ(stream->ring.front().record["cursor"], 2);
  EXPECT_EQ(stream->ring_bytes, 2560u);

  // The byte total is kept apart from the ring, so both must be reset together.
  stream->ring.clear();
  stream->ring_bytes = 0;
  push_stream_item(*stream, Json{{"cursor", 1}}, 4'194'304);
  push_stream_item(*stream, Json{{"cursor", 2}}, 4'194'304);
  EXPECT_EQ(stream->ring.size(), 2u) << "exactly 8 MiB fits";
  // One byte over the limit drops the oldest record: 4,194,304 + 1 = 4,194,305 bytes remain.
  push_stream_item(*stream, Json{{"cursor", 3}}, 1);
  ASSERT_EQ(stream->ring.size(), 2u);
  EXPECT_EQ(stream->ring.front().record["cursor"], 2);
  EXPECT_EQ(stream->ring_bytes, 4'194'305u);

  push_stream_item(*stream, Json{{"cursor", 4}}, 8'388'609);
  EXPECT_TRUE(stream->ring.empty()) << "a record larger than 8 MiB is not kept";
  EXPECT_EQ(stream->ring_bytes, 0u);
}

// A write that the file system cuts short (here the file size limit, as a full disk would) must
// not leave half a line for the next record to be glued to.
TEST_F(EventLog, AFailedAppendLeavesALogThatReplaysEveryCompleteRecord) {
  auto stream = attach_agent_workspace(folder);
  append_stream_event(*stream, "agent", reply_event("r", "a"));
  append_stream_event(*stream, "agent", reply_event("r", "b"));
  std::string before = events_text();

  struct sigaction ignore {
  }, previous{};
  // By default this signal ends the process; ignored, the write fails with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = before.size() + 10; // room for part of the next line only
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit and the signal action apply to the whole process, so the error is captured here and
  // checked only after both are restored.
  std::string message =
      error_of([&] { append_stream_event(*stream, "agent", reply_event("r", "c")); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(message, system_error(EFBIG).message());
  // The partial line was cut off again, and the state, ring and counters below did not move
  // either.
  EXPECT_EQ(events_text(), before);
  EXPECT_EQ(stream->state.cursor, 2u);
  EXPECT_EQ(stream->ring.size(), 2u);
  EXPECT_EQ(stream->records_since_snapshot, 2u);
  EXPECT_EQ(stream->bytes_since_snapshot, before.size());

  // The failed append used up no cursor, so this record gets 3 and the replayed text is "abd",
  // without "c".
  Json next = append_stream_event(*stream, "agent", reply_event("r", "d"));
  EXPECT_EQ(next["cursor"], 3);
  stream.reset();
  Json state = reattached_state();
  EXPECT_EQ(state["cursor"], 3);
  EXPECT_EQ(state["runs"][0]["text"], "abd");
}

TEST_F(EventLog, AFailedCompactionDoesNotFailTheAppendAndIsRetriedByTheNext) {
  // Attached before the snapshot is blocked, because the attach writes a snapshot itself.
  auto stream = attach_agent_workspace(folder);
  // A folder in the snapshot's place makes the rename of the new snapshot fail.
  std::filesystem::remove(folder / "snapshot.json");
  write_file(folder / "snapshot.json" / "blocker", "");
  Json last;
  for (int i = 0; i < 256; ++i)
    last = append_stream_event(*stream, "agent", reply_event("r", "x"));
  EXPECT_EQ(last["cursor"], 256);
  // The counters are not reset when compaction fails, so the next append is still at the limit and
  // tries again. No record is lost meanwhile, as the log and the ring keep all 256.
  EXPECT_EQ(stream->records_since_snapshot, 256u);
  EXPECT_EQ(lines_of(events_text()).size(), 256u);
  EXPECT_EQ(stream->ring.size(), 256u);

  std::filesystem::remove_all(folder / "snapshot.json");
  append_stream_event(*stream, "agent", reply_event("r", "y"));
  EXPECT_EQ(events_text(), "");
  EXPECT_EQ(snapshot_file()["cursor"], 257);
  EXPECT_EQ(stream->records_since_snapshot, 0u);
}

TEST(StreamBroadcast, ReceiversSeeWhatIsSentAfterThemAndLearnWhenTheyLag) {
  BroadcastSender sender;
  sender.send(Json("before anyone listened"));
  BroadcastReceiver early = sender.subscribe();
  for (int i = 0; i < 130; ++i)
    sender.send(Json(i));
  BroadcastReceiver late = sender.subscribe();
  sender.send(Json("last"));

  auto lag = early.try_receive();
  ASSERT_TRUE(lag);
  EXPECT_EQ(lag->kind, BroadcastItem::Kind::Lagged);
  // 131 values were sent after `early` subscribed and 128 are kept, so 0, 1 and 2 are lost. The
  // loss is reported once, then reading resumes at the oldest kept value, 3.
  EXPECT_EQ(lag->missed, 3u);
  for (int expected = 3; expected < 130; ++expected)
    EXPECT_EQ(early.try_receive()->value, expected);
  EXPECT_EQ(early.try_receive()->value, "last");
  EXPECT_FALSE(early.try_receive());

  EXPECT_EQ(late.try_receive()->value, "last");
  // With the sender alive, a wait that times out gives nothing, not a Closed item.
  EXPECT_FALSE(late.receive(std::chrono::milliseconds(1)));
}

TEST(StreamBroadcast, AReceiverGetsWhatIsLeftAndThenTheClosedState) {
  // Held by pointer so that the thread can destroy it, which is what closes the channel.
  auto sender = std::make_unique<BroadcastSender>();
  BroadcastReceiver receiver = sender->subscribe();
  std::thread sending([&] {
    sender->send(Json(1));
    sender.reset();
  });
  auto first = receiver.receive(std::chrono::seconds(60));
  // Joined before the first ASSERT, since returning early with a joinable thread would terminate
  // the program. The sender is gone from here on, so the next receive need not wait.
  sending.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, 1);
  auto closed = receiver.receive(std::chrono::seconds(60));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, BroadcastItem::Kind::Closed);
}

} // namespace
} // namespace vantory
