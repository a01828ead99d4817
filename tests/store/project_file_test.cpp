// How the store reads and writes "project.json": odd entries in the projects folder, documents
// the reader would refuse, the writer's exact bytes, documents of other writers and the cache.
#include "store/change_protocol.h"
#include "store/locked_edits.h"
#include "store/project.h"
#include "store/project_file.h"
#include "store/project_store_fixture.h"
#include "support/json_file.h"
#include "support/json_raw.h"
#include "support/uuid.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::read_file;

// The bytes the writer of files has always produced for a value: nlohmann's own pretty form.
std::string reference_pretty(const Json& value) {
  // Two-space indent, non-ASCII text written as it is, and invalid UTF-8 replaced instead of
  // throwing.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

class ProjectFileTest : public testing::ProjectStoreTest {
protected:
  // The cache outlives a single test, so it is switched off here, or the next test would start
  // with it still enabled.
  ~ProjectFileTest() override { enable_project_cache(0); }

  std::filesystem::path file(const std::string& id) const {
    return projects() / id / "project.json";
  }

  // A project with one video, two clips and captions whose texts and numbers exercise the
  // writer: escapes, non-ASCII text and floats of every form.
  std::string rich_project() {
    // Creation stores revision 1. The content is then written straight to the file without a
    // change, so tests using this project start from revision 1 with an empty history.
    Json project = new_project("样例");
    std::string id = project["id"];
    // The size does not fit in 32 bits, and the path has a space and non-ASCII characters.
    project["assets"] = parse_json(R"([{"id":"v","kind":"video","path":"/media/a b/讲座.mp4",
        "name":"讲座.mp4","duration":3600.25,"width":1920,"height":1080,"fps":29.97,
        "hasAudio":true,"size":123456789012}])");
    Json& timeline = project["timeline"];
    // Numbers in several spellings: `0` stays an integer while `0.0` and `1e2` are floats, and
    // 0.000001 is small enough to be a candidate for exponent form.
    timeline["clips"] = parse_json(R"([
        {"id":"c1","label":"开场","assetId":"v","trackId":"v1","at":0.0,"in":0,"out":10.5,
         "enabled":true,"gain":1,"x":0,"y":0,"scale":1},
        {"id":"c2","label":"正文","assetId":"v","trackId":"v1","at":10.5,"in":20,"out":1e2,
         "enabled":true,"gain":0.8,"x":-0.25,"y":0.000001,"scale":1.25}])");
    Json captions = Json::array();
    const char* texts[] = {"你好，世界", "quote \" and \\ backslash", "tab\tnew\nline\u0001",
                           "emoji 😀 and é", "/slash/"};
    for (int i = 0; i < 40; ++i) {
      // Adding a third gives values without a short decimal form, so the writer has to print
      // enough digits to read the same number back.
      captions.push_back(Json{{"id", "cap" + std::to_string(i)},
                              {"start", i * 2.5},
                              {"end", i * 2.5 + 1.0 / 3},
                              {"text", texts[i % 5]}});
    }
    timeline["captions"] = std::move(captions);
    write_json_atomic(file(id), project);
    return id;
  }

  Json stored_timeline(const std::string& id) { return load_project(id)["timeline"]; }
  static std::string new_uuid_for_test() { return new_uuid(); }
  static Json load_reference(const std::string& text) {
    return parse_json(text, kMaxDocumentDepth);
  }

  // The file is exactly what the writer produces for its content, and the reply is that content.
  void expect_written_as_always(const std::string& id, const Json& reply) {
    std::string bytes = read_file(file(id));
    Json content = parse_json(bytes, kMaxDocumentDepth);
    // Parsing the file and printing it again through the reference must give the same bytes, which
    // pins indentation, escapes and number format together.
    EXPECT_EQ(bytes, reference_pretty(content));
    EXPECT_TRUE(json_equal(reply, content));
    // The reply may carry undo entries as raw text. Printing it has to give the file's bytes all
    // the same.
    EXPECT_EQ(to_pretty_json(reply), bytes);
  }
};

// Runs `work` in a child process and returns what it wrote to the pipe, or fails the test when
// the child has not finished within the deadline (it is killed then).
std::optional<std::string> run_with_deadline(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0)
    return std::nullopt;
  // A process is used because a read of a pipe or an endless device may never return, and a
  // blocked thread could not be ended from outside.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string text;
    // An exception must not leave the child's branch, or the child would go on running the
    // remaining tests. Its text is sent to the parent instead.
    try {
      text = work();
    } catch (const std::exception& error) {
      text = std::string("failed: ") + error.what();
    }
    // The exit that follows is `_exit`, which skips exit handlers and does not flush the output
    // buffers copied from the parent, so nothing is printed twice.
    [[maybe_unused]] auto written = ::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its copy of the write end by now. While that stayed open, reading would
  // not report end of file when the child exits.
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool finished = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each wait lasts at most 100 ms, so the deadline is checked again even if the child stays
    // silent. A timeout and an interrupted poll both lead back to that check.
    pollfd watched{pipe_fds[0], POLLIN, 0};
    if (::poll(&watched, 1, 100) <= 0)
      continue;
    char buffer[4096];
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    // Zero means that the child has closed its end, normally by exiting. Only this counts as
    // finished; output received without it is discarded.
    if (got <= 0) {
      finished = true;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  // The kill has to come before the wait, which would otherwise block on a stuck child. The wait
  // runs in either case, so no zombie is left.
  if (!finished)
    ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!finished)
    return std::nullopt;
  return output;
}

TEST_F(ProjectFileTest, OddEntriesAreSkippedByListingsAndRefusedByLoads) {
  std::string kept = new_project("留下")["id"];
  std::string fifo = new_project("管道")["id"];
  std::string device = new_project("设备")["id"];
  std::string oversized = new_project("过大")["id"];
  std::filesystem::remove(file(fifo));
  // Opening a pipe for reading normally blocks until a writer appears, so a plain open in the
  // store would hang here.
  ASSERT_EQ(::mkfifo(file(fifo).c_str(), 0644), 0);
  std::filesystem::remove(file(device));
  // Following the link leads to a device that delivers zeros without end; a read up to the end of
  // the file would not stop.
  std::filesystem::create_symlink("/dev/zero", file(device));
  // Sparse: one byte over the limit without using the disk.
  ASSERT_EQ(::truncate(file(oversized).c_str(), static_cast<off_t>(kMaxReadFileBytes + 1)), 0);

  // The readable project, then each unreadable one (in the folder's order) with its reason.
  std::optional<std::string> listed = run_with_deadline([&] {
    // The child shares no memory with the test, so the listing is flattened into one string that
    // can cross the pipe.
    std::string names;
    std::vector<std::string> unreadable;
    for (const Json& project : scan_projects()) {
      if (is_unreadable_project_entry(project))
        unreadable.push_back(project["id"].get<std::string>() + " " +
                             project["error"].get<std::string>());
      else
        names += project["name"].get<std::string>() + ";";
    }
    // Ids are random, so the folder order differs from run to run. Both this list and the expected
    // one are sorted before they are joined.
    std::sort(unreadable.begin(), unreadable.end());
    for (const std::string& entry : unreadable)
      names += entry + ";";
    return names;
  });
  ASSERT_TRUE(listed) << "the listing did not finish";
  std::vector<std::string> expected_unreadable = {
      fifo + " project.json 不是普通文件", device + " project.json 不是普通文件",
      oversized + " project.json 超过 512 MiB 的读取上限"};
  std::sort(expected_unreadable.begin(), expected_unreadable.end());
  std::string expected = "留下;";
  for (const std::string& entry : expected_unreadable)
    expected += entry + ";";
  EXPECT_EQ(*listed, expected);

  struct Case {
    const char* name;
    std::string id;
    std::string message;
  } cases[] = {
      {"pipe", fifo, "project.json 不是普通文件"},
      {"link to a device", device, "project.json 不是普通文件"},
      {"oversized", oversized, "project.json 超过 512 MiB 的读取上限"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The load runs in the child, and `error_of` turns its exception into text that can be sent
    // back.
    std::optional<std::string> message =
        run_with_deadline([&] { return error_of([&] { load_project(c.id); }); });
    ASSERT_TRUE(message) << "the load did not finish";
    EXPECT_EQ(*message, c.message);
  }
}

TEST_F(ProjectFileTest, AChangeNeverWritesWhatTheReaderWouldRefuse) {
  // The document nests `depth` levels: the project, its timeline and a value below it. An undo
  // snapshot holds the timeline two levels deeper than the document does.
  struct Case {
    const char* name;
    int depth;
    bool records_undo;
    const char* message; // empty: the change is stored
  } cases[] = {
      {"snapshot reaches the limit", 254, true, ""},
      {"snapshot one level past it", 255, true, "项目数据嵌套过深"},
      {"document at the limit, no snapshot", 256, false, ""},
      {"document at the limit with a snapshot", 256, true, "项目数据嵌套过深"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json project = new_project("深");
    std::string id = project["id"];
    // Project and timeline account for two levels, the brackets for the rest. At depth 254 there
    // are 252 nested arrays; the snapshot adds the history array and its entry, 254 + 2 = 256,
    // which just fits. Depth 255 needs 257 and is refused.
    std::string deep = std::string(c.depth - 2, '[') + std::string(c.depth - 2, ']');
    project["timeline"]["note"] = parse_json(deep, kMaxDocumentDepth);
    // Written without going through a change, so that the deep document is already in place and
    // only the change under test meets the limit.
    write_json_atomic(file(id), project);
    std::string before = read_file(file(id));

    auto change = [&] {
      // A timeline change records an undo snapshot, the rename does not. That is why the same
      // depth of 256 passes in one case and fails in the other.
      if (c.records_undo)
        apply_timeline(id, 1, "深", stored_timeline(id));
      else
        change_project({id, 1, "改名", RecordUndo::No, Normalise::None},
                       [](Json& p) { p["name"] = "新"; });
    };
    // Tests the first character, which is the terminating zero for an empty message.
    if (*c.message) {
      EXPECT_EQ(error_of(change), c.message);
      EXPECT_EQ(read_file(file(id)), before);
    } else {
      // `error_of` returns this text when nothing was thrown.
      EXPECT_EQ(error_of(change), "<no error>");
      EXPECT_EQ(load_project(id)["revision"], 2u);
    }
    // Whether stored or refused, the change leaves neither a temporary file nor a lock behind.
    EXPECT_EQ(testing::names_in(projects() / id), std::vector<std::string>{"project.json"});
  }
}

TEST_F(ProjectFileTest, ChangesAndUndoWriteTheBytesTheWriterAlwaysWrote) {
  std::string id = rich_project();
  Json original = load_project(id);
  // `step` is both the caption to edit and the stored revision the change must name. After three
  // rounds the file is at revision 4 with three undo entries.
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    Json timeline = stored_timeline(id);
    timeline["captions"][step]["text"] = "改 " + std::to_string(step);
    Json reply = apply_timeline(id, step, "编辑字幕", timeline);
    expect_written_as_always(id, reply);
  }
  Json undone = undo_project(id, 4);
  expect_written_as_always(id, undone);
  // Takes revision 5 to 6 without recording an entry, so the next undo goes back past the rename
  // to the second caption edit.
  Json renamed = change_project({id, 5, "改名", RecordUndo::No, Normalise::None},
                                [](Json& p) { p["name"] = "新名字"; });
  expect_written_as_always(id, renamed);
  undone = undo_project(id, 6);
  undone = undo_project(id, 7);
  expect_written_as_always(id, undone);
  // One undo before the rename and two after it use up the three entries, which brings back the
  // first timeline and leaves the history empty.
  EXPECT_TRUE(json_equal(undone["timeline"], original["timeline"]));
  EXPECT_TRUE(undone["history"].empty());
}

TEST_F(ProjectFileTest, StoredFixturesChangeAndUndoAsTheyAlwaysDid) {
  // Two documents in the older shape and one as the store creates it. Each goes unedited into a
  // folder with a fresh id.
  for (const char* fixture :
       {"v1_two_of_three_segments_enabled.json",
        "v1_empty_media_path_and_segments_not_enabled.json", "created_project.golden.json"}) {
    SCOPED_TRACE(fixture);
    std::string id = new_uuid_for_test();
    std::string original = read_file(std::filesystem::path(VANTORY_FIXTURES) / "store" / fixture);
    testing::write_file(file(id), original);
    Json loaded = load_project(id);
    // Taken from the loaded document, so the test does not depend on the number a fixture happens
    // to hold.
    std::uint64_t revision = loaded["revision"];
    // The change records an undo entry, so the undo below has a snapshot made from the fixture's
    // own content to restore.
    Json changed = change_project({id, revision, "编辑", RecordUndo::Yes, Normalise::DropThenSync},
                                  [](Json& project) { project["name"] = "改名"; });
    expect_written_as_always(id, changed);
    Json undone = undo_project(id, revision + 1);
    expect_written_as_always(id, undone);
  }
}

TEST_F(ProjectFileTest, DocumentsOfOtherWritersLoadChangeAndUndo) {
  std::string id = new_uuid_for_test();
  // Tabs, a float written "1.50", and an undo snapshot whose keys stand in another order.
  std::string foreign = "{\n\t\"id\": \"" + id + R"(",
	"name": "外来", "revision": 3, "renderRevision": 3, "createdAt": "2026-01-01T00:00:00.000Z",
	"updatedAt": "2026-01-01T00:00:00.000Z", "schemaVersion": 2,
	"assets": [{"kind": "video", "id": "v", "path": "/m.mp4", "name": "m.mp4", "duration": 60.0,
	            "width": 1280, "height": 720, "fps": 25, "hasAudio": true, "size": 10}],
	"timeline": {"width": 1280, "height": 720, "fps": 25, "tracks": [{"id": "v1", "name": "V1",
	  "kind": "video", "enabled": true, "muted": false}], "clips": [{"id": "c", "label": "m",
	  "assetId": "v", "trackId": "v1", "at": 1.50, "in": 0, "out": 20, "enabled": true,
	  "gain": 1, "x": 0, "y": 0, "scale": 1}], "captions": []},
	"media": {}, "segments": [],
	"history": [{"reason": "旧", "coverGroup": null, "cover": null, "segments": [],
	  "timeline": {"width": 1280, "height": 720, "fps": 25, "tracks": [{"id": "v1", "name": "V1",
	    "kind": "video", "enabled": true, "muted": false}], "clips": [], "captions": []},
	  "assets": [{"kind": "video", "id": "v", "path": "/m.mp4", "name": "m.mp4",
	    "duration": 60.0, "width": 1280, "height": 720, "fps": 25, "hasAudio": true,
	    "size": 10}]}],
	"lastAction": "导入"
}
)";
  testing::write_file(file(id), foreign);
  // Parsed without the store, so equality shows that loading changed no value of a document
  // already in the current shape.
  Json reference = load_reference(foreign);
  Json loaded = load_project(id);
  EXPECT_TRUE(json_equal(loaded, reference));
  // The printed form also reveals differences in key order and number type, which a comparison by
  // value may not show.
  EXPECT_EQ(to_pretty_json(loaded), reference_pretty(reference));

  Json timeline = loaded["timeline"];
  // The clip moves from 1.5 to 2.0; the first undo has to bring back 1.5 from the snapshot this
  // change records.
  timeline["clips"][0]["at"] = 2.0;
  Json changed = apply_timeline(id, 3, "移动", timeline);
  expect_written_as_always(id, changed);
  EXPECT_EQ(changed["timeline"]["clips"][0]["at"], 2.0);

  Json undone = undo_project(id, 4);
  expect_written_as_always(id, undone);
  EXPECT_EQ(undone["timeline"]["clips"][0]["at"], 1.5);
  // This undo restores the snapshot the other writer left, with its own key order. It takes
  // revision 5 to 6 and empties the history.
  undone = undo_project(id, 5);
  expect_written_as_always(id, undone);
  EXPECT_TRUE(json_equal(undone["timeline"], reference["history"][0]["timeline"]));
  EXPECT_TRUE(undone["history"].empty());
}

TEST_F(ProjectFileTest, CacheServesTheSameDocumentUntilTheFileChanges) {
  enable_project_cache();
  std::string id = rich_project();
  std::shared_ptr<const Json> first = read_project(id);
  // Equal addresses show that the cached document itself was handed out again, not an equal copy.
  // The scan below shares it too.
  EXPECT_EQ(read_project(id).get(), first.get());
  EXPECT_EQ(scan_project_documents().at(0).get(), first.get());

  // The timeline is the same as before, yet the change still counts: the revision moves to 2 and
  // the cache must serve a new object. `first` stays valid through its shared pointer.
  Json changed = apply_timeline(id, 1, "编辑", (*first)["timeline"]);
  std::shared_ptr<const Json> second = read_project(id);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ((*second)["revision"], 2u);
  // The cached document has placeholders for its undo entries. `project_with_history` puts the
  // real ones in, so the result can be compared with the reply and the file.
  EXPECT_TRUE(json_equal(*project_with_history(second), changed));
  EXPECT_TRUE(json_equal(*project_with_history(second), read_json_file(file(id))));
  EXPECT_TRUE(json_equal(load_project(id), changed));

  // A deleted project is refused from the cache as well.
  Json deleted = changed;
  deleted["deletedAt"] = "2026-01-01T00:00:00.000Z";
  // Written past the store's own change functions, so the cache has to notice the new file by
  // itself.
  write_json_atomic(file(id), deleted);
  EXPECT_EQ(error_of([&] { read_project(id); }), "项目已删除");
  // Asked twice on purpose: the first call meets the changed file, the second one what the cache
  // holds after that.
  EXPECT_EQ(error_of([&] { read_project(id); }), "项目已删除");
  EXPECT_TRUE(scan_projects().empty());
}

// The cache holds a project's undo entries only as places: whatever reads or changes a history
// gets it from the file, whoever wrote the file last, and never loses an entry.
TEST_F(ProjectFileTest, CacheLeavesUndoEntriesInTheFile) {
  // Undo entries may come as raw text, so they are parsed first. The first caption serves as the
  // mark that tells one state from another.
  auto caption_text = [](const Json& entry) {
    return parse_raw_json(entry)["timeline"]["captions"][0]["text"];
  };
  // Starts from the stored timeline, so the caption is the one difference between successive
  // states.
  auto timeline_with = [&](const std::string& id, const char* text) {
    Json timeline = stored_timeline(id);
    timeline["captions"][0]["text"] = text;
    return timeline;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> act;
  };
  // Each starts at revision 3 with the entries [as created, "一"] and "二" on screen.
  const Case cases[] = {
      {"two writes in a row",
       [&](const std::string& id) {
         // The text on screen becomes the newest undo entry: this write pushes "二" and the next
         // pushes "三", giving four entries. Writing back the cached placeholders instead would
         // lose the older ones.
         apply_timeline(id, 3, "第三", timeline_with(id, "三"));
         Json written = apply_timeline(id, 4, "第四", timeline_with(id, "四"));
         // A fatal assertion leaves just this lambda; the checks after `act` still run.
         ASSERT_EQ(written["history"].size(), 4u);
         EXPECT_EQ(caption_text(written["history"][2]), "二");
         EXPECT_EQ(caption_text(written["history"][3]), "三");
       }},
      {"undo after the cache dropped the entries",
       [&](const std::string& id) {
         // The newest entry is "一", so it comes back first and one entry is left. The second undo
         // returns to the caption the project was created with.
         Json undone = undo_project(id, 3);
         EXPECT_EQ(undone["timeline"]["captions"][0]["text"], "一");
         EXPECT_EQ(undone["history"].size(), 1u);
         undone = undo_project(id, 4);
         EXPECT_EQ(undone["timeline"]["captions"][0]["text"], "你好，世界");
         EXPECT_TRUE(undone["history"].empty());
         EXPECT_EQ(error_of([&] { undo_project(id, 5); }), "没有可撤销的操作");
       }},
      {"a write after another writer changed the file",
       [&](const std::string& id) {
         Json foreign = read_json_file(file(id));
         // The other writer drops the oldest entry, which leaves "一" alone, and jumps to revision
         // 7. The next write must add "二" to that list and not to the one seen earlier.
         foreign["history"].erase(foreign["history"].begin());
         foreign["revision"] = 7;
         write_json_atomic(file(id), foreign);
         Json written = apply_timeline(id, 7, "之后", timeline_with(id, "后"));
         ASSERT_EQ(written["history"].size(), 2u);
         EXPECT_EQ(caption_text(written["history"][0]), "一");
         EXPECT_EQ(caption_text(written["history"][1]), "二");
         // Entries come back newest first, and each undo raises the revision: 7 was written to 8,
         // so the calls name 8 and 9.
         EXPECT_EQ(undo_project(id, 8)["timeline"]["captions"][0]["text"], "二");
         EXPECT_EQ(undo_project(id, 9)["timeline"]["captions"][0]["text"], "一");
       }},
      {"a held summary after another writer changed the file",
       [&](const std::string& id) {
         // This summary is held while the file changes underneath it; name and history are
         // altered, the revision is not.
         std::shared_ptr<const Json> summary = read_project(id);
         Json foreign = read_json_file(file(id));
         foreign["name"] = "别处";
         foreign["history"].push_back(foreign["history"][0]);
         write_json_atomic(file(id), foreign);
         // The whole document has to come from the file as it is now. Joining the held summary
         // with the new history would give the old name beside three entries.
         std::shared_ptr<const Json> whole = project_with_history(summary);
         EXPECT_EQ((*whole)["name"], "别处");
         EXPECT_EQ((*whole)["history"].size(), 3u);
         EXPECT_EQ(caption_text((*whole)["history"][2]), "你好，世界");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Switched on anew for each case and off at its end, so no case begins with documents cached
    // by the one before.
    enable_project_cache();
    std::string id = rich_project();
    apply_timeline(id, 1, "第一", timeline_with(id, "一"));
    apply_timeline(id, 2, "第二", timeline_with(id, "二"));
    // After two changes the cached history holds two empty objects: it keeps the count but not the
    // content.
    ASSERT_EQ((*read_project(id))["history"], parse_json("[{}, {}]"));

    c.act(id);

    // Every reader agrees with the file; the summary holds the places of its entries.
    Json on_disk = read_project_file(id);
    EXPECT_TRUE(json_equal(load_project(id), on_disk));
    EXPECT_TRUE(json_equal(*project_with_history(read_project(id)), on_disk));
    EXPECT_TRUE(json_equal(scan_projects().at(0), on_disk));
    std::shared_ptr<const Json> summary = read_project(id);
    EXPECT_EQ(read_project(id).get(), summary.get());
    EXPECT_EQ(scan_project_documents().at(0).get(), summary.get());
    Json places = Json::array();
    for (std::size_t i = 0; i < on_disk["history"].size(); ++i)
      places.push_back(Json::object());
    EXPECT_EQ((*summary)["history"], places);
    Json rest = *summary;
    // With the placeholders replaced by the real entries, nothing may differ from the file,
    // neither in value nor in printed form.
    rest["history"] = on_disk["history"];
    EXPECT_TRUE(json_equal(rest, on_disk));
    EXPECT_EQ(to_pretty_json(rest), to_pretty_json(on_disk));

    enable_project_cache(0);
    std::filesystem::remove_all(projects() / id);
  }
}

// Whoever wrote the file, what the cache serves is what a read from the disk gives: a project
// this process deleted is refused as one deleted by another writer.
TEST_F(ProjectFileTest, CacheRefusesADeletedProjectWhoeverWroteIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> delete_it;
  };
  const Case cases[] = {
      {"this process's store", [](const std::string& id) { soft_delete_project(id, 1, "删除"); }},
      {"another writer",
       [&](const std::string& id) {
         Json deleted = read_json_file(file(id));
         deleted["deletedAt"] = "2026-01-01T00:00:00.000Z";
         write_json_atomic(file(id), deleted);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enable_project_cache();
    std::string id = new_project("将删除")["id"];
    std::string kept = new_project("保留")["id"];
    // Puts the project into the cache before it is deleted; without this the refusals below could
    // come from a first read of the file.
    ASSERT_EQ((*read_project(id))["name"], "将删除");
    c.delete_it(id);
    EXPECT_EQ(error_of([&] { read_project(id); }), "项目已删除");
    EXPECT_EQ(error_of([&] { load_project(id); }), "项目已删除");
    std::vector<std::string> listed;
    visit_projects_in_folder_order([&](const Json& project) { listed.push_back(project["id"]); });
    // The visit skips the deleted project and still reaches the other one.
    EXPECT_EQ(listed, std::vector<std::string>{kept});
    enable_project_cache(0);
    std::filesystem::remove_all(projects() / id);
    std::filesystem::remove_all(projects() / kept);
  }
}

// Visited one by one as read, the projects come back in the listing's order through the positions
// returned: the same documents in the same order as `scan_projects`, unreadable ones left out.
TEST_F(ProjectFileTest, FolderOrderVisitsGiveTheListingsOrder) {
  // The first and fourth stamps are equal and the second is absent, so the order also has to agree
  // on ties and on projects without a time.
  const std::vector<std::optional<std::string>> stamps = {
      "2026-01-02T00:00:00.000Z", std::nullopt, "2026-03-01T00:00:00.000Z",
      "2026-01-02T00:00:00.000Z", "2025-12-31T00:00:00.000Z"};
  for (const std::optional<std::string>& stamp : stamps) {
    std::string id = new_project("排序")["id"];
    Json document = read_json_file(file(id));
    if (stamp)
      document["updatedAt"] = *stamp;
    else
      document.erase("updatedAt");
    write_json_atomic(file(id), document);
  }
  // A folder without a project file. It must appear in neither result, and the final count of five
  // confirms that.
  std::filesystem::create_directories(projects() / new_uuid());
  std::vector<Json> visited;
  // The callback collects documents in folder order. Each returned number is an index into that
  // sequence, and following the numbers gives the listing's order; 3 in first place would mean
  // that the fourth project visited is listed first.
  std::vector<std::size_t> order =
      visit_projects_in_folder_order([&](const Json& project) { visited.push_back(project); });
  Json listed = Json::array();
  for (std::size_t position : order)
    listed.push_back(visited.at(position));
  EXPECT_TRUE(json_equal(listed, scan_projects()));
  EXPECT_EQ(listed.size(), stamps.size());
}

// A document the store writes in an older shape is served from the cache prepared as a read
// from the disk prepares it.
TEST_F(ProjectFileTest, CacheServesAWrittenDocumentAsTheDiskReadGivesIt) {
  enable_project_cache();
  std::string id = new_project("旧")["id"];
  Json older = read_json_file(file(id));
  // Without this key the document has an older shape, and a read fills the value in.
  older.erase("renderRevision");
  write_project_file(id, older);
  std::shared_ptr<const Json> cached = read_project(id);
  // A new project has no undo entries, so the cached document has no placeholders and can be
  // compared directly with the read from disk.
  EXPECT_TRUE(json_equal(*cached, read_project_file(id)));
  EXPECT_EQ((*cached)["renderRevision"], 1u);
}

TEST_F(ProjectFileTest, CacheSeesAFileReplacedBehindItsBackWithTheSameSizeAndTime) {
  enable_project_cache();
  std::string id = new_project("甲")["id"];
  // Loads the first document into the cache, so the last read could return it if the replacement
  // went unnoticed.
  EXPECT_EQ((*read_project(id))["name"], "甲");
  struct stat before {};
  ASSERT_EQ(::stat(file(id).c_str(), &before), 0);

  // Another process puts a document of the same size in place and gives it the old times.
  pid_t child = ::fork();
  // The child has its own copy of memory, so its write does not reach the parent's cache.
  if (child == 0) {
    Json project = read_json_file(file(id));
    // Both names are one character of three UTF-8 bytes, which keeps the file size the same.
    project["name"] = "乙";
    write_json_atomic(file(id), project);
    // `utimensat` sets access and modification time, but not the inode's change time.
    timespec times[2] = {before.st_atim, before.st_mtim};
    ::_exit(::utimensat(AT_FDCWD, file(id).c_str(), times, 0) == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  struct stat after {};
  ASSERT_EQ(::stat(file(id).c_str(), &after), 0);
  // These assertions confirm the setup: size and modification time match to the nanosecond, so a
  // cache comparing just those two would still serve the old name.
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  EXPECT_EQ((*read_project(id))["name"], "乙");
}

TEST_F(ProjectFileTest, CacheSeesAChangeMadeByTheCommandLine) {
  enable_project_cache();
  std::string id = new_project("原名")["id"];
  EXPECT_EQ((*read_project(id))["revision"], 1u);
  // A separate process makes the change. The environment variable points it at this test's home,
  // so both work on the same project file.
  testing::RunResult renamed = testing::run_vantory(
      {"tool", "rename_project",
       to_compact_json(Json{{"projectId", id}, {"expectedRevision", 1}, {"name", "新名"}})},
      {{"VANTORY_HOME", home.path().string()}});
  ASSERT_EQ(renamed.exit_status, 0) << renamed.err;
  std::shared_ptr<const Json> seen = read_project(id);
  EXPECT_EQ((*seen)["revision"], 2u);
  EXPECT_EQ((*seen)["name"], "新名");
  // The command prints the stored document followed by a newline. Renaming records no undo entry,
  // so the history is empty and the cached document prints the same text.
  EXPECT_EQ(to_pretty_json(*seen) + "\n", renamed.out);
}

} // namespace
} // namespace vantory
