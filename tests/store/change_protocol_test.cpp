/*
 * Checks what reaches the disk when a stored project is changed, undone or cut into segments. The
 * usual path is that simple_project writes a document at revision 1, a change is made with the
 * revision it expects, and the outcome is compared with the returned document, the stored bytes
 * and the folder listing. A successful change raises the stored revision by one, so successive
 * calls in a test have to pass 1, 2 and so on in turn. The concurrency tests share one project
 * folder between threads or forked processes and use its lock to decide who may write.
 */
#include "store/change_protocol.h"
#include "store/project.h"
#include "store/project_lock.h"
#include "store/project_store_fixture.h"
#include "support/json_file.h"
#include "support/json_raw.h"
#include "support/uuid.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::names_in;
using testing::read_file;

// Builds on the shared store fixture. The helpers go through the stored file rather than a
// document kept in memory, so a test sees what the last write left.
class ChangeProtocolTest : public testing::ProjectStoreTest {
protected:
  // A project holding one 10 s video of the canvas size, cut as one clip on "v1".
  std::string simple_project() {
    // new_project starts the document at revision 1, and the direct write below does not raise it.
    // That is why the first change of a test expects revision 1.
    Json project = new_project("测试");
    std::string id = project["id"];
    project["assets"] = Json::array({parse_json(R"({"id":"a-video","kind":"video",
        "path":"/media/talk.mp4","name":"talk.mp4","duration":10.0,"width":1920,"height":1080,
        "fps":30,"hasAudio":true,"size":1000})")});
    project["timeline"]["clips"] = Json::array({parse_json(R"({"id":"c1","label":"talk.mp4",
        "assetId":"a-video","trackId":"v1","at":0.0,"in":0,"out":10.0,"enabled":true,"gain":1,
        "x":0,"y":0,"scale":1})")});
    // As a change leaves it: the legacy cut list and media follow the timeline.
    project["segments"] =
        parse_json(R"([{"id":"c1","label":"talk.mp4","start":0,"end":10.0,"enabled":true}])");
    project["media"] = project["assets"][0];
    write_json_atomic(project_file(id), project);
    return id;
  }

  // A timeline equal to the stored one but with the clip moved to `at`.
  Json moved_timeline(const std::string& id, double at) {
    // Starts from the document as it is stored now, so a later call also carries what earlier
    // changes wrote. The caller still has to pass the matching revision itself.
    Json timeline = stored(id)["timeline"];
    timeline["clips"][0]["at"] = at;
    return timeline;
  }

  // After any change, successful or not, only the document (and a backup) may remain.
  void expect_clean_folder(const std::string& id, bool with_backup = false) {
    // The full listing is compared, so a lock, a temporary lock folder or a temporary copy left
    // behind fails the test even when the document itself is right.
    std::vector<std::string> expected{"project.json"};
    if (with_backup)
      expected.push_back("project.v1.backup.json");
    EXPECT_EQ(names_in(projects() / id), expected);
  }
};

// The clip moves from 0 to 1.5 s, which changes what is rendered. The expected document is built
// from the state before, so a member changed by accident shows up as well.
TEST_F(ChangeProtocolTest, TimelineChangeStampsPushesUndoAndMovesTheRenderRevision) {
  std::string id = simple_project();
  Json before = stored(id);
  Json result = apply_timeline(id, 1, "移动片段", moved_timeline(id, 1.5));

  expect_document(
      result, expected_after(before, result, "移动片段", RecordUndo::Yes, 2u, [](Json& project) {
        project["timeline"]["clips"][0]["at"] = 1.5;
        // A gap before the clip: no cut list describes it.
        project["segments"] = Json::array();
      }));
  EXPECT_NE(result["updatedAt"], before["updatedAt"]);
  ASSERT_EQ(result["history"].size(), 1u);
  // In a returned document a history entry has to go through parse_raw_json before its members can
  // be read. In a document parsed from the file, as in the next test, it is an ordinary value.
  const Json entry = parse_raw_json(result["history"][0]);
  EXPECT_EQ(testing::keys_of(entry), (std::vector<std::string>{"assets", "timeline", "segments",
                                                               "cover", "coverGroup", "reason"}));
  EXPECT_TRUE(json_equal(entry["timeline"], before["timeline"]));
  EXPECT_TRUE(entry["cover"].is_null());
  // The reason belongs to the state in the snapshot: it is the action that led there, not the
  // change that replaced it. Here that is the creation of the project.
  EXPECT_EQ(entry["reason"], "创建项目");
  // Existing keys keep their place in the document.
  EXPECT_EQ(testing::keys_of(result), testing::keys_of(before));
  expect_clean_folder(id);
}

// The undo snapshot is the state before the change in the writer's own form, whether it was
// taken from the file's texts or written anew: the whole file stays byte for byte what the
// writer makes of it, and the snapshot reads back as the members it stands for.
TEST_F(ChangeProtocolTest, TheSnapshotIsTheWritersFormOfTheStateBefore) {
  struct Case {
    const char* name;
    std::function<void(Json& project)> shape;
    bool compact = false;
  } cases[] = {
      {"the writer's own file", [](Json&) {}},
      {"members the snapshot names are missing",
       [](Json& project) {
         // The snapshot must still equal history_entry of such a document, so absent members may
         // not make the change fail or come out differently from that function.
         for (const char* key : {"segments", "cover", "coverGroup", "lastAction"})
           project.erase(key);
       }},
      {"texts with line breaks, quotes and nested values",
       [](Json& project) {
         project["cover"] = parse_json(R"({"title":"第一行\n第二行 \"引\"","layers":[[],{},
             [1,{"a":[2.5,null]}]],"empty":{}})");
         project["coverGroup"] = Json::array({"x", Json::array(), Json::object()});
         project["lastAction"] = "改\n过";
       }},
      {"a file in another form", [](Json&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = simple_project();
    Json project = stored(id);
    c.shape(project);
    // The compact text holds the same values in another layout. A snapshot copied from it
    // unchanged would be valid JSON but would break the byte comparison below.
    if (c.compact)
      write_file_atomic(project_file(id), to_compact_json(project), ExistingTarget::Replace);
    else
      write_json_atomic(project_file(id), project);
    // Read back from the file, not taken from `project`, so that the expected snapshot rests on
    // the same text the change will read.
    const Json before = parse_json(read_file(project_file(id)), kMaxDocumentDepth);

    apply_timeline(id, 1, "移动片段", moved_timeline(id, 1.5));
    const std::string text = read_file(project_file(id));
    const Json after = parse_json(text, kMaxDocumentDepth);
    // Parsing and printing again must give the same bytes. This catches a snapshot put in with the
    // wrong indentation, which a comparison of values would miss.
    EXPECT_EQ(text, to_pretty_json(after));
    ASSERT_EQ(after["history"].size(), 1u);
    // Complements the byte check: the text could be well formed and still hold the wrong state.
    EXPECT_TRUE(json_equal(after["history"][0], history_entry(before)));
    // And once more, with the first snapshot now in the file.
    apply_timeline(id, 2, "再移动", moved_timeline(id, 2.5));
    const std::string again = read_file(project_file(id));
    EXPECT_EQ(again, to_pretty_json(parse_json(again, kMaxDocumentDepth)));
  }
}

// Storing an equal timeline takes the revision from 1 to 2 and leaves renderRevision at 1. The
// move that follows takes the revision to 3 and renderRevision jumps from 1 to 3, so it names the
// revision of the last visible change and is not a counter of its own.
TEST_F(ChangeProtocolTest, RenderRevisionStaysWhenTheRenderedStateIsEqual) {
  std::string id = simple_project();
  Json result = apply_timeline(id, 1, "保存", stored(id)["timeline"]);
  EXPECT_EQ(result["revision"], 2u);
  EXPECT_EQ(result["renderRevision"], 1u);
  result = apply_timeline(id, 2, "移动", moved_timeline(id, 2.0));
  EXPECT_EQ(result["revision"], 3u);
  EXPECT_EQ(result["renderRevision"], 3u);
}

// A change that asks for the current revision applies whatever revision the caller saw.
TEST_F(ChangeProtocolTest, ACurrentRevisionChangeFollowsTheStoredRevision) {
  std::string id = simple_project();
  apply_timeline(id, 1, "移动", moved_timeline(id, 2.0));
  // The request says 1 while the stored revision is already 2, so under RevisionCheck::Expected it
  // would be refused.
  ChangeRequest request{id, 1, "导入线上素材"};
  request.revision_check = RevisionCheck::Current;
  Json added = change_project(request, [](Json& project) {
    project["assets"].push_back(Json{{"id", "unused"}, {"kind", "image"}});
  });
  EXPECT_EQ(added["revision"], 3u);
  EXPECT_EQ(added["renderRevision"], 2u) << "an asset no clip uses renders nothing new";
  EXPECT_EQ(added["history"].size(), 2u);
  // The same request, still naming revision 1, is now held to it. The stored revision is 3 after
  // the two changes, and the message reports that number, not the caller's.
  request.revision_check = RevisionCheck::Expected;
  EXPECT_EQ(error_of([&] { change_project(request, [](Json&) {}); }),
            "项目已被其他操作更新，请刷新后重试（当前版本为 3）");
}

// The number is added to the message for an unsigned integer, 0 included. A float such as 3.0, a
// negative number or a null gives the bare message.
TEST(StaleRevisionMessage, NamesTheStoredRevisionWhenItIsOne) {
  struct Case {
    const char* name;
    Json stored;
    const char* message;
  } cases[] = {
      {"a revision", Json(std::uint64_t{12}),
       "项目已被其他操作更新，请刷新后重试（当前版本为 12）"},
      {"revision 0", Json(std::uint64_t{0}), "项目已被其他操作更新，请刷新后重试（当前版本为 0）"},
      {"a float", Json(3.0), "项目已被其他操作更新，请刷新后重试"},
      {"a negative number", Json(-1), "项目已被其他操作更新，请刷新后重试"},
      {"none", Json(), "项目已被其他操作更新，请刷新后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = stale_revision_message(c.stored);
    EXPECT_EQ(message, c.message);
    // Both forms, with and without the number, must be recognised. The two messages checked below
    // the loop, for a busy and for a deleted project, must not be taken for a stale revision.
    EXPECT_TRUE(is_stale_revision_message(message));
  }
  EXPECT_FALSE(is_stale_revision_message("项目正在被其他操作使用，请稍后重试"));
  EXPECT_FALSE(is_stale_revision_message("项目已删除"));
}

// Each refusal must come before anything is written: even a new time stamp would change the bytes.
// The stored revision therefore stays 1, and the cases can share one project in any order.
TEST_F(ChangeProtocolTest, RefusedChangesLeaveTheFileByteForByte) {
  std::string id = simple_project();
  std::string bytes = read_file(project_file(id));
  Json bad_canvas = stored(id)["timeline"];
  bad_canvas["width"] = -5;
  // The lambdas capture `id` and `bad_canvas` by reference and run in the loop below, so both have
  // to stay unchanged until then.
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* message;
  } cases[] = {
      {"stale revision", [&] { apply_timeline(id, 0, "x", moved_timeline(id, 1)); },
       "项目已被其他操作更新，请刷新后重试（当前版本为 1）"},
      {"future revision", [&] { apply_timeline(id, 2, "x", moved_timeline(id, 1)); },
       "项目已被其他操作更新，请刷新后重试（当前版本为 1）"},
      {"invalid timeline", [&] { apply_timeline(id, 1, "x", bad_canvas); }, "画布尺寸无效"},
      {"missing timeline", [&] { apply_timeline(id, 1, "x", Json()); }, "画布尺寸无效"},
      {"change throws",
       [&] {
         // An error thrown by the caller's own function passes through with its message intact,
         // and the half-made change is dropped.
         change_project({id, 1, "x"}, [](Json&) { throw Error("自定义失败"); });
       },
       "自定义失败"},
      {"malformed id", [&] { apply_timeline("../x", 1, "x", moved_timeline(id, 1)); },
       "无效的项目或任务 ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.change), c.message);
    EXPECT_EQ(read_file(project_file(id)), bytes);
    expect_clean_folder(id);
  }
}

// The revision and timeline passed are the stored ones, so deletedAt is the sole ground for
// refusal. The folder check shows that the lock was released on this path too.
TEST_F(ChangeProtocolTest, DeletedProjectIsRefusedAndUnlocked) {
  std::string id = simple_project();
  Json project = stored(id);
  project["deletedAt"] = "2026-01-01T00:00:00.000Z";
  write_json_atomic(project_file(id), project);
  EXPECT_EQ(error_of([&] { apply_timeline(id, 1, "x", project["timeline"]); }), "项目已删除");
  expect_clean_folder(id);
}

// The list runs from oldest to newest. The 50 entries plus the new snapshot make 51, so "old 0"
// goes, "old 1" moves to index 0, and the snapshot of the state before this change ends at index
// 49.
TEST_F(ChangeProtocolTest, HistoryKeepsTheNewest50) {
  std::string id = simple_project();
  Json project = stored(id);
  for (int i = 0; i < 50; ++i)
    project["history"].push_back(Json{{"reason", "old " + std::to_string(i)}});
  write_json_atomic(project_file(id), project);
  Json result = apply_timeline(id, 1, "新", moved_timeline(id, 1));
  ASSERT_EQ(result["history"].size(), 50u);
  EXPECT_EQ(parse_raw_json(result["history"][0])["reason"], "old 1");
  EXPECT_EQ(parse_raw_json(result["history"][49])["reason"], "创建项目");
}

// The limit counts characters, not bytes. The character used takes three bytes in UTF-8, so a cut
// at 200 bytes would fall inside one, since 200 is not a multiple of 3.
TEST_F(ChangeProtocolTest, ReasonIsCutTo200Characters) {
  std::string id = simple_project();
  std::string reason;
  for (int i = 0; i < 250; ++i)
    reason += "剪";
  Json result = apply_timeline(id, 1, reason, moved_timeline(id, 1));
  std::string expected;
  for (int i = 0; i < 200; ++i)
    expected += "剪";
  EXPECT_EQ(result["lastAction"], expected);
  result = apply_timeline(id, 2, "下一步", moved_timeline(id, 2));
  // Entry 1 is the snapshot taken by the second change, whose reason is the first change's
  // lastAction. It therefore carries the text already cut.
  EXPECT_EQ(parse_raw_json(result["history"][1])["reason"], expected);
}

// A snapshot needs a list to go into, so a missing history and an object are both refused rather
// than replaced by a new list, which would hide the damage.
TEST_F(ChangeProtocolTest, HistoryThatIsNotAListRefusesUndoableChanges) {
  std::string id = simple_project();
  for (const char* history : {"missing", "{}"}) {
    SCOPED_TRACE(history);
    Json project = stored(id);
    if (std::string(history) == "missing")
      project.erase("history");
    else
      project["history"] = Json::object();
    write_json_atomic(project_file(id), project);
    EXPECT_EQ(error_of([&] { apply_timeline(id, 1, "x", moved_timeline(id, 1)); }), "无效历史");
    // A change that records no undo is not concerned.
    EXPECT_NO_THROW(change_project({id, 1, "重命名", RecordUndo::No, Normalise::None},
                                   [](Json& p) { p["name"] = "新名"; }));
    // Writing the local copy back undoes the rename and the revision it raised, so the next round
    // can expect revision 1 again.
    project["revision"] = 1u;
    write_json_atomic(project_file(id), project);
  }
}

// The copy has to hold the old document's exact bytes, so it must be made before the first write
// in the new schema and left alone afterwards.
TEST_F(ChangeProtocolTest, SchemaOneBackupIsMadeOnceBeforeTheFirstChange) {
  std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::string original = read_file(std::filesystem::path(VANTORY_FIXTURES) / "store" /
                                   "v1_two_of_three_segments_enabled.json");
  testing::write_file(project_file(id), original);
  Json loaded = load_project(id);
  // Taken from the loaded document, because this project comes from a fixture and not from
  // simple_project.
  std::uint64_t revision = loaded["revision"];

  // The backup is made even when the change then fails validation.
  Json bad = loaded["timeline"];
  bad["fps"] = 0;
  EXPECT_EQ(error_of([&] { apply_timeline(id, revision, "x", bad); }), "帧率无效");
  EXPECT_EQ(read_file(projects() / id / "project.v1.backup.json"), original);
  // Neither loading nor the refused change has rewritten the file. The upgrade to schema 2 reaches
  // the disk with the first change that succeeds.
  EXPECT_EQ(read_file(project_file(id)), original);

  Json changed = apply_timeline(id, revision, "编辑", loaded["timeline"]);
  EXPECT_EQ(changed["schemaVersion"], 2u);
  apply_timeline(id, revision + 1, "再编辑", changed["timeline"]);
  // By the second change the file is already in schema 2. A backup made again at that point would
  // have replaced the original bytes with the upgraded document.
  EXPECT_EQ(read_file(projects() / id / "project.v1.backup.json"), original);
  expect_clean_folder(id, /*with_backup=*/true);
}

// Six threads all expect revision 1, so whoever writes first makes that expectation stale for the
// other five.
TEST_F(ChangeProtocolTest, WritersWithOneExpectedRevisionNeverBothWin) {
  std::string id = simple_project();
  std::atomic<bool> stop{false};
  std::atomic<int> unreadable{0};
  // Reads without the lock for as long as the writers run. A document caught half written, or
  // missing for a moment, would make the read throw and be counted.
  std::jthread reader([&] {
    while (!stop) {
      try {
        read_json_file(project_file(id));
      } catch (const std::exception&) {
        ++unreadable;
      }
    }
  });
  std::atomic<int> wins{0}, conflicts{0}, busy{0}, other{0};
  {
    // The jthreads join when this vector is destroyed at the end of the block. The counters are
    // final after that, and the reader is stopped no earlier.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 6; ++i) {
      writers.emplace_back([&, i] {
        try {
          apply_timeline(id, 1, "并发", moved_timeline(id, 1 + i));
          ++wins;
        } catch (const std::exception& error) {
          std::string message = error.what();
          // The winner took the revision from 1 to 2, so a loser that gets as far as the check
          // must be told 2.
          if (message == "项目已被其他操作更新，请刷新后重试（当前版本为 2）")
            ++conflicts;
          else if (message == "项目正在被其他操作使用，请稍后重试")
            ++busy;
          else
            ++other;
        }
      });
    }
  }
  stop = true;
  reader.join();
  EXPECT_EQ(wins.load(), 1);
  // How the five losers divide depends on timing: one that cannot get the lock reports busy, one
  // that gets it after the winner reports a conflict. Just the sum is fixed.
  EXPECT_EQ(conflicts + busy, 5);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(unreadable.load(), 0);
  EXPECT_EQ(stored(id)["revision"], 2u);
  expect_clean_folder(id);
}

// Repeats the race between processes, where a lock held in memory would not help. Outcomes are 'w'
// for a win, 'c' for a stale revision and 'o' for another error. Busy counts as 'o' here, so the
// loser has to get the lock in the end and see revision 2.
TEST_F(ChangeProtocolTest, WritersInTwoProcessesNeverBothWin) {
  std::string id = simple_project();
  Json timeline = moved_timeline(id, 3);
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  pid_t child = ::fork();
  if (child == 0) {
    char outcome = 'f';
    try {
      apply_timeline(id, 1, "子进程", timeline);
      outcome = 'w';
    } catch (const std::exception& error) {
      outcome = std::string(error.what()) == "项目已被其他操作更新，请刷新后重试（当前版本为 2）"
                    ? 'c'
                    : 'o';
    }
    // The pipe carries the outcome to the parent. The child then leaves through _exit, so it does
    // not return into the test runner or run the fixture's clean-up on the shared folder.
    [[maybe_unused]] auto ignored = ::write(results[1], &outcome, 1);
    ::_exit(0);
  }
  char mine = 'f';
  try {
    apply_timeline(id, 1, "父进程", timeline);
    mine = 'w';
  } catch (const std::exception& error) {
    mine = std::string(error.what()) == "项目已被其他操作更新，请刷新后重试（当前版本为 2）" ? 'c'
                                                                                             : 'o';
  }
  char theirs = 'f';
  // Blocks until the child has reported, so both attempts are over before the results are
  // compared.
  ASSERT_EQ(::read(results[0], &theirs, 1), 1);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(std::string({mine, theirs}) == "wc" || std::string({mine, theirs}) == "cw", true)
      << mine << theirs;
  EXPECT_EQ(stored(id)["revision"], 2u);
}

// The child is killed by SIGKILL, so the destructor of its ProjectLock cannot run and the lock
// stays on disk. The same lock must refuse others while its holder lives and give way once the
// holder is dead.
TEST_F(ChangeProtocolTest, LockLeftByAKilledWriterIsTakenOver) {
  std::string id = simple_project();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ProjectLock lock(projects() / id);
    // Sent after the lock is taken. The parent reads it first, so its attempt below is certain to
    // meet a held lock.
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(error_of([&] { apply_timeline(id, 1, "x", moved_timeline(id, 1)); }),
            "项目正在被其他操作使用，请稍后重试");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(apply_timeline(id, 1, "接管", moved_timeline(id, 1))["revision"], 2u);
  expect_clean_folder(id);
}

// Where the forked writer of the next test stops, and the pipe on which it says it has.
LockStep g_stop_at = LockStep::FolderMade;
// Set in the forked child, whose memory is separate, so the parent keeps -1.
int g_stopped_fd = -1;

// Lets the other steps pass and halts the writer at the chosen one. The byte tells the parent that
// the step is reached.
void stop_at_chosen_step(LockStep step) {
  if (step != g_stop_at)
    return;
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(g_stopped_fd, &byte, 1);
  // pause returns after a handled signal, so the loop keeps the process at this step until it is
  // killed.
  for (;;)
    ::pause();
}

// The six steps cover taking and releasing the lock. The lock's final name exists from the moment
// it is placed until it is moved away, so of these cases only "lock placed" leaves it behind.
TEST_F(ChangeProtocolTest, WriterKilledAtAnyStepOfItsLockLeavesTheProjectChangeable) {
  struct Case {
    const char* what;
    LockStep step;
    bool lock_left;
  };
  const Case cases[] = {
      {"folder made, no owner yet", LockStep::FolderMade, false},
      {"owner held under its temporary name", LockStep::OwnerMade, false},
      {"owner named, lock not yet placed", LockStep::OwnerNamed, false},
      {"lock placed", LockStep::LockPlaced, true},
      {"released lock moved away", LockStep::LockMovedAway, false},
      {"released lock's owner removed", LockStep::OwnerRemoved, false},
  };
  std::string id = simple_project();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read anew for each case, because the cases share one project and the change at the end of
    // each raises its revision.
    std::uint64_t revision = stored(id)["revision"];
    Json timeline = moved_timeline(id, 1);
    int stopped[2];
    ASSERT_EQ(::pipe(stopped), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(stopped[0]);
      g_stop_at = c.step;
      g_stopped_fd = stopped[1];
      // Installed after the fork, so the parent's own changes run through their lock steps without
      // stopping.
      set_lock_step_hook(stop_at_chosen_step);
      try {
        apply_timeline(id, revision, "被杀", timeline);
      } catch (...) {
      }
      ::_exit(0);
    }
    ::close(stopped[1]);
    char byte = 0;
    // The parent has closed its copy of the write end. A child that finishes without reaching the
    // step therefore gives end of file and 0 here, not a read that hangs.
    ssize_t got = ::read(stopped[0], &byte, 1);
    ::close(stopped[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(got, 1) << "the writer never reached the step";

    // Only while it holds the lock does a dead writer leave one; otherwise one temporary folder.
    EXPECT_EQ(std::filesystem::exists(projects() / id / "project.json.lock"), c.lock_left);
    // The two names are the document and one leftover, either the lock or a temporary lock folder.
    EXPECT_EQ(names_in(projects() / id).size(), 2u);
    // A writer stopped while releasing may already have stored its change, one stopped while
    // taking the lock has not. Reading the revision again covers both.
    std::uint64_t now = stored(id)["revision"];
    EXPECT_EQ(apply_timeline(id, now, "接管", moved_timeline(id, 2))["revision"], now + 1);
    expect_clean_folder(id);
  }
}

// A name is matched in full: "project." or "project.v1.backup.", a lower-case UUID, then ".tmp".
// It must also be a file; a folder with a matching name stays.
TEST_F(ChangeProtocolTest, StaleTemporaryCopiesOfTheDocumentAreRemovedUnderTheLock) {
  std::string id = simple_project();
  auto folder = projects() / id;
  const std::string uuid = new_uuid();
  std::string upper = uuid;
  for (char& letter : upper)
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // The plain files get the same content, so their names alone can decide which are removed.
  const std::string copy = read_file(project_file(id));
  struct Case {
    std::string name;
    bool directory;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"project." + uuid + ".tmp", false, true},
      {"project." + new_uuid() + ".tmp", false, true},
      {"project.v1.backup." + uuid + ".tmp", false, true},
      {"project." + new_uuid() + ".tmp", true, false},
      {"project.notes.tmp", false, false},
      {"project." + upper + ".tmp", false, false},
      {"other." + uuid + ".tmp", false, false},
      {"project." + uuid + ".tmp.keep", false, false},
      {"thumbnails." + uuid + ".tmp", true, false},
  };
  for (const Case& c : cases) {
    // The inner folder makes the directory non-empty, as one holding someone's data would be.
    if (c.directory)
      std::filesystem::create_directories(folder / c.name / "inside");
    else
      testing::write_file(folder / c.name, copy);
  }
  apply_timeline(id, 1, "清理", moved_timeline(id, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed);
  }
}

// Undo moves the content back but the revision forward: two changes reach 3, and the two undos
// make 4 and 5. No snapshot of the undone state is recorded, so a second undo goes further back
// instead of reversing the first.
TEST_F(ChangeProtocolTest, UndoWalksBackAndThenRefuses) {
  std::string id = simple_project();
  Json original = stored(id);
  Json first = apply_timeline(id, 1, "一", moved_timeline(id, 1));
  Json second = apply_timeline(id, 2, "二", moved_timeline(id, 2));

  Json undone = undo_project(id, 3);
  expect_document(undone,
                  expected_after(second, undone, "撤销", RecordUndo::No, 4u, restored(first)));
  Json undone_again = undo_project(id, 4);
  expect_document(undone_again, expected_after(undone, undone_again, "撤销", RecordUndo::No, 5u,
                                               restored(original)));

  std::string bytes = read_file(project_file(id));
  EXPECT_EQ(error_of([&] { undo_project(id, 5); }), "没有可撤销的操作");
  // The history is empty here too, yet the stale revision is what gets reported. The revision is
  // thus checked before the history.
  EXPECT_EQ(error_of([&] { undo_project(id, 4); }),
            "项目已被其他操作更新，请刷新后重试（当前版本为 5）");
  EXPECT_EQ(read_file(project_file(id)), bytes);
  expect_clean_folder(id);
}

// Snapshots may lack a usable timeline. With a null timeline the clips are rebuilt from the cut
// list, and a snapshot that is not an object gives a timeline without clips.
TEST_F(ChangeProtocolTest, UndoRestoresFromEachKindOfSnapshot) {
  std::string id = simple_project();
  Json project = stored(id);
  Json segments = parse_json(R"([{"id":"s1","start":0,"end":2.5,"enabled":true},
                                  {"id":"s2","start":4,"end":6,"enabled":true}])");
  struct Case {
    const char* name;
    Json snapshot;
    std::function<void(const Json& before, const Json& after)> check;
  } cases[] = {
      {"cover records only", Json(),
       [](const Json& before, const Json& after) {
         EXPECT_TRUE(after.contains("cover") && after["cover"].is_null());
         EXPECT_TRUE(after["coverGroup"].is_null());
         EXPECT_TRUE(json_equal(after["timeline"]["clips"], before["timeline"]["clips"]));
         // The clips are the same before and after, so taking the cover away does not move the
         // render revision.
         EXPECT_EQ(after["renderRevision"], before["renderRevision"]);
       }},
      {"legacy cut list", Json{{"timeline", nullptr}, {"segments", segments}},
       [](const Json&, const Json& after) {
         const Json& clips = after["timeline"]["clips"];
         ASSERT_EQ(clips.size(), 2u);
         EXPECT_EQ(clips[0]["assetId"], "a-video");
         EXPECT_EQ(clips[0]["trackId"], "v1");
         // The clips are laid end to end. The first segment runs from 0 to 2.5, so the second
         // starts at 2.5 on the timeline although it starts at 4 in the source.
         EXPECT_EQ(clips[1]["at"], 2.5);
         EXPECT_EQ(after["renderRevision"], after["revision"]);
       }},
      {"not an object", Json(7),
       [](const Json&, const Json& after) { EXPECT_TRUE(after["timeline"]["clips"].empty()); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json before = stored(id);
    // A null snapshot marks the case that is built here from the stored document. The cover is
    // added to `before` after the snapshot is taken, so undo has something to remove.
    if (c.snapshot.is_null()) {
      // The state before a cover change: the same timeline, no cover yet.
      c.snapshot = history_entry(before);
      c.snapshot["cover"] = nullptr;
      c.snapshot["coverGroup"] = nullptr;
      before["cover"] = Json{{"title", "封面"}};
    }
    before["history"] = Json::array({c.snapshot});
    write_json_atomic(project_file(id), before);
    Json after = undo_project(id, before["revision"]);
    c.check(before, after);
    EXPECT_TRUE(after["history"].empty());
    write_json_atomic(project_file(id), project); // the next case starts from the simple project
    // The content is reset but the revision reached by the undo is kept, so the number does not
    // fall back between cases.
    project["revision"] = after["revision"];
    write_json_atomic(project_file(id), project);
  }
}

// The wording differs from the refusal of a change on a damaged history, "无效历史", so the two paths
// can be told apart.
TEST_F(ChangeProtocolTest, UndoOfANonListHistoryUsesItsOwnMessage) {
  std::string id = simple_project();
  Json project = stored(id);
  project["history"] = "x";
  write_json_atomic(project_file(id), project);
  EXPECT_EQ(error_of([&] { undo_project(id, 1); }), "历史无效");
}

// The disabled middle segment is dropped and the gap closed. The first lasts 2 s, so the third
// starts at 2 on the timeline while still reading its source from 5. The stored cut list follows
// with two entries.
TEST_F(ChangeProtocolTest, SegmentEditsOfASimpleProject) {
  std::string id = simple_project();
  Json three = parse_json(R"([{"id":"s1","start":0,"end":2,"enabled":true},
                              {"id":"s2","start":2,"end":5,"enabled":false},
                              {"id":"s3","start":5,"end":9,"enabled":true}])");
  Json result = edit_segments(id, 1, three, "剪辑");
  const Json& clips = result["timeline"]["clips"];
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[1]["at"], 2.0);
  EXPECT_EQ(clips[1]["in"], 5);
  EXPECT_EQ(result["segments"].size(), 2u);
  EXPECT_EQ(result["lastAction"], "剪辑");
  EXPECT_EQ(error_of([&] { edit_segments(id, 1, three, "x"); }),
            "项目已被其他操作更新，请刷新后重试（当前版本为 2）");
}

TEST_F(ChangeProtocolTest, SegmentEditsRefuseBadLists) {
  std::string id = simple_project();
  Json too_many = Json::array();
  // With i running from 0 to 200 this makes 201 segments, each valid and enabled, so their number
  // alone is the ground for refusal.
  for (int i = 0; i < 201; ++i)
    too_many.push_back(
        Json{{"id", "s" + std::to_string(i)}, {"start", i}, {"end", i + 1}, {"enabled", true}});
  struct Case {
    const char* name;
    Json segments;
    const char* message;
  } cases[] = {
      {"text", Json("x"), "片段无效"},
      {"empty", Json::array(), "至少保留一个片段"},
      {"201 segments", too_many, "至少保留一个片段"},
      {"none enabled", parse_json(R"([{"id":"s","start":0,"end":1,"enabled":"true"}])"),
       "至少保留一个片段"},
  };
  std::string bytes = read_file(project_file(id));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { edit_segments(id, 1, c.segments, "x"); }), c.message);
    EXPECT_EQ(read_file(project_file(id)), bytes);
  }
  // A new project has no single video clip to cut. An empty list would be refused as well, so the
  // message shows that the project's shape is checked before the list.
  std::string fresh = new_project("空")["id"];
  EXPECT_EQ(error_of([&] { edit_segments(fresh, 1, Json::array(), "x"); }),
            "复杂项目请使用多轨工具");
}

TEST_F(ChangeProtocolTest, SegmentEditDropsTheTrackItEmptied) {
  std::string id = simple_project();
  Json project = stored(id);
  // A disabled clip of another asset on "a1" does not make the project too complex to edit by
  // segments. The edit replaces the clip list, which leaves "a1" without a clip, so the track goes
  // too.
  project["timeline"]["clips"].push_back(parse_json(R"({"id":"c2","label":"x","assetId":"other",
      "trackId":"a1","at":0.0,"in":0,"out":1,"enabled":false,"gain":1,"x":0,"y":0,"scale":1})"));
  write_json_atomic(project_file(id), project);
  Json result =
      edit_segments(id, 1, parse_json(R"([{"id":"s1","start":0,"end":4,"enabled":true}])"), "剪辑");
  ASSERT_EQ(result["timeline"]["clips"].size(), 1u);
  ASSERT_EQ(result["timeline"]["tracks"].size(), 1u);
  EXPECT_EQ(result["timeline"]["tracks"][0]["id"], "v1");
}

} // namespace
} // namespace vantory

namespace vantory {
namespace {

// Two changes are needed: the first puts the value into the timeline, the second copies it into
// the history. Stored documents must therefore allow more depth than incoming values, or the
// project could no longer be loaded.
TEST_F(ChangeProtocolTest, DeepValuesFromOutsideSurviveTheirUndoSnapshot) {
  std::string id = simple_project();
  Json timeline = stored(id)["timeline"];
  // The deepest value an outside request may carry, kept by a clip as an extra key.
  std::string deep = std::string(124, '[') + std::string(124, ']');
  timeline["clips"][0]["note"] = parse_json(deep);
  apply_timeline(id, 1, "深", timeline);
  apply_timeline(id, 2, "再", timeline); // the snapshot now holds that value two levels deeper
  EXPECT_EQ(load_project(id)["revision"], 3u);
}

} // namespace
} // namespace vantory
