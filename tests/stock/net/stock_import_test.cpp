// Imports of stored stock candidates against the libraries' loopback fakes: what each library is
// asked, the checks of the downloaded file, the job's end in every way, and the project it
// changes.
#include "stock/fake_stock_server.h"
#include "stock/stock_import.h"

#include "common/media_fixture.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <mutex>
#include <thread>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;
using Handler = FakeStockServer::Handler;

// Small real media, made once per test program.
std::shared_ptr<const std::string> media_bytes(const std::string& name) {
  // The folder and the lock are shared by all callers in the process. The lock is held while
  // ffmpeg runs, so a second caller cannot read a file that is only half written.
  static TempDir folder;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::filesystem::path path = folder / name;
  if (!std::filesystem::exists(path)) {
    std::vector<std::string> args{"-v", "error", "-y", "-f", "lavfi"};
    // Only "photo.jpg" gives a picture, of 64 by 48. Any other name gives one second of a tone,
    // and ffmpeg picks the format by the extension, as for "tone.mp3".
    if (name == "photo.jpg")
      args.insert(args.end(), {"-i", "testsrc=size=64x48", "-frames:v", "1"});
    else
      args.insert(args.end(), {"-i", "sine=duration=1"});
    args.push_back(path.string());
    RunResult made = run_program(real_ffmpeg(), args);
    EXPECT_EQ(made.exit_status, 0) << made.err;
  }
  return std::make_shared<const std::string>(read_file(path));
}

// The same for media that already exists as a file: the bytes are read on each call and wrapped so
// that a handler can share them.
std::shared_ptr<const std::string> cached_media(const std::string& name) {
  return std::make_shared<const std::string>(read_file(test_media(name)));
}

// Holds a response back until it is opened (or a minute has passed).
struct Gate {
  std::promise<void> opened;
  // Made from the promise above it, so the order of these two members matters. It is a shared
  // future because copies of the handler may wait on it for several requests.
  std::shared_future<void> open_future = opened.get_future().share();
  Handler hold(std::shared_ptr<const std::string> body) {
    return
        [future = open_future, body](const httplib::Request& request, httplib::Response& response) {
          // The limit keeps a test that fails before `open` from blocking the listener's thread
          // for good. After a minute the body is sent anyway. A gate that is destroyed unopened
          // also ends the wait, since a broken promise makes the future ready.
          future.wait_for(60s);
          FakeStockServer::bytes(body)(request, response);
        };
  }
  // May be called once only; a second `set_value` throws.
  void open() { opened.set_value(); }
};

// Gives each test its own home folder, a project, keys for the libraries and running listeners.
// Routes can be added to a listener only before it starts, so `SetUp` installs one handler per
// library that looks up each request in `m_routes`. Tests fill that table at any time through
// `serve`, and a path without an entry answers 404. A typical test serves the library's answers,
// stores a candidate, calls `import` and reads the ended job with `finished`.
class StockImport : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* provider : {"openverse", "pexels", "pixabay", "unsplash", "freesound"})
      fake.route(provider, "/.*",
                 [this, provider](const httplib::Request& request, httplib::Response& response) {
                   Handler handler;
                   {
                     // The lock covers the lookup only, and the handler is copied out and run
                     // without it. A gated or stalled handler would otherwise block `serve` and
                     // every other request.
                     std::lock_guard lock(m_routes_mutex);
                     // The key is the library's name followed by the path, such as
                     // "pexels/v1/photos/41". The query is not part of it, so one entry answers
                     // whatever query is sent.
                     auto found = m_routes.find(std::string(provider) + request.path);
                     if (found != m_routes.end())
                       handler = found->second;
                   }
                   if (handler)
                     handler(request, response);
                   else
                     response.status = 404;
                 });
    // The listeners start before the variables are set, because the CA file gets its path in
    // `start`.
    fake.start();
    env = fake.set_environment();
    project_id = new_project("Stock")["id"];
  }
  void TearDown() override {
    // Jobs go on in the background after `import` returns. They use the home folder, the variables
    // and the listeners, so they must end before the members are destroyed. The sink is removed
    // after that, since jobs may send events until then.
    EXPECT_TRUE(wait_for_jobs(60s));
    set_ui_event_sink(nullptr);
  }

  // Answers GET `path` on `provider` with `handler` from now on.
  void serve(const std::string& provider, const std::string& path, Handler handler) {
    std::lock_guard lock(m_routes_mutex);
    // A second call for the same path replaces the first answer.
    m_routes[provider + path] = std::move(handler);
  }
  void serve_json(const std::string& provider, const std::string& path, const Json& answer) {
    serve(provider, path, FakeStockServer::json(answer.dump()));
  }
  std::string origin(const std::string& provider) { return fake.origin(provider); }

  // Stores a candidate of this project as a search would, and returns its id.
  std::string candidate(const std::string& provider, const std::string& id,
                        const std::string& kind = "image") {
    // Writes the candidate's file directly, without a search. The id is stored unchecked, which
    // lets a test hand the import an id that it must refuse.
    std::string candidate_id = new_uuid();
    Json stored{{"candidateId", candidate_id},
                {"projectId", project_id},
                {"provider", provider},
                {"providerAssetId", id},
                {"kind", kind},
                {"title", "stored title"}};
    write_file(project_dir(project_id) / "stock-candidates" / (candidate_id + ".json"),
               stored.dump());
    return candidate_id;
  }
  // A Pexels photo `id` whose file is `file` (a JPEG unless given).
  std::string pexels_photo(const std::string& id, Handler file = {}) {
    // Sets up all that an import needs: the detail answer, the file it points to and the stored
    // candidate. The id is a text in this answer and a number in the video answers of other tests,
    // and both have to match the candidate's id.
    std::string o = origin("pexels");
    serve_json("pexels", "/v1/photos/" + id,
               {{"id", id},
                {"url", o + "photo/" + id + "/"},
                {"photographer", "Jane"},
                {"alt", "Photo " + id},
                {"src", {{"original", o + "files/" + id + ".jpg"}}}});
    serve("pexels", "/files/" + id + ".jpg",
          file ? file : FakeStockServer::bytes(media_bytes("photo.jpg"), "image/jpeg"));
    return candidate("pexels", id);
  }
  std::uint64_t revision() { return load_project(project_id)["revision"].get<std::uint64_t>(); }
  // Starts an import at the revision the project has now and returns the job's record without
  // waiting for its end. `extra` is merged last, so it can add arguments or replace one of these,
  // such as `expectedRevision`.
  Json import(const std::string& candidate_id, Json extra = Json::object()) {
    Json args{
        {"projectId", project_id}, {"candidateId", candidate_id}, {"expectedRevision", revision()}};
    args.update(extra);
    return import_online_asset(args);
  }
  // The record of `job` once it has ended.
  static Json finished(const Json& job) {
    // Keeps the record of the last read. If the job is still running after a minute, the test is
    // marked as failed and the running record is returned.
    Json record;
    EXPECT_TRUE(wait_until(
        [&] {
          record = read_job(job["id"].get<std::string>());
          return record["status"] != "running";
        },
        60s));
    return record;
  }
  std::filesystem::path media() { return project_dir(project_id) / "media"; }
  // The folders in which downloads are in progress. An empty list after a job has ended means that
  // it cleaned up behind itself.
  std::vector<std::string> download_folders() {
    std::vector<std::string> found;
    for (const std::string& name : names_in(media()))
      if (name.starts_with(".download-"))
        found.push_back(name);
    return found;
  }
  // Counts the requests whose path contains `text`. The query is not searched, and 0 shows that
  // the library was not asked about an item.
  std::size_t requests_naming(const std::string& provider, const std::string& text) {
    std::size_t count = 0;
    for (const RecordedRequest& request : fake.requests(provider))
      count += request.path.find(text) != std::string::npos;
    return count;
  }

  // Members are made from top to bottom and destroyed in reverse. The home folder has to exist
  // before the variable that names it, and it outlasts the listeners and all the guards below.
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  // Cleared so that a value from outside cannot take the place of the ffmpeg that a test names in
  // settings.json.
  ScopedEnv no_ffmpeg_override{"VANTORY_FFMPEG", std::nullopt};
  // Each library gets a different short value, so a header such as "Client-ID uk" or "Bearer ft"
  // shows which one was sent.
  ScopedEnv pexels_key{"VANTORY_STOCK_PEXELS_API_KEY", "pk"};
  ScopedEnv pixabay_key{"VANTORY_STOCK_PIXABAY_API_KEY", "xk"};
  ScopedEnv unsplash_key{"VANTORY_STOCK_UNSPLASH_API_KEY", "uk"};
  ScopedEnv freesound_key{"VANTORY_STOCK_FREESOUND_API_KEY", "fk"};
  ScopedEnv freesound_token{"VANTORY_STOCK_FREESOUND_ACCESS_TOKEN", "ft"};
  FakeStockServer fake;
  // Filled in `SetUp` once the listeners run. It is declared after `fake`, so the variables are
  // put back before the listeners go away.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::string project_id;

private:
  std::mutex m_routes_mutex; // guards m_routes
  std::map<std::string, Handler> m_routes;
};

TEST_F(StockImport, TheFileMustBeWhatTheLibraryDeclared) {
  std::string openverse = origin("openverse");
  serve_json("openverse", "/v1/images/g1/",
             {{"id", "g1"},
              {"source", "wikimedia"},
              {"license", "cc0"},
              {"filetype", "png"},
              {"foreign_landing_url", openverse + "g1"},
              {"url", openverse + "files/g1.png"}});
  // The library declares a png, but the file served is a JPEG.
  serve("openverse", "/files/g1.png", FakeStockServer::bytes(media_bytes("photo.jpg")));
  std::string pexels = origin("pexels");
  // Asked for 13, the library answers with item 14, which must not be imported in its place.
  serve_json(
      "pexels", "/v1/photos/13",
      {{"id", 14}, {"url", pexels + "photo/14/"}, {"src", {{"original", pexels + "x.jpg"}}}});
  serve_json("pixabay", "/api/", {{"hits", Json::array()}, {"totalHits", 0}});
  std::string freesound = origin("freesound");
  // Declares a video, while the candidate stored for it below says image.
  serve_json("freesound", "/apiv2/sounds/31/",
             {{"id", 31},
              {"name", "Clip"},
              {"url", freesound + "s/31/"},
              {"type", "mp4"},
              {"license", "http://creativecommons.org/publicdomain/zero/1.0/"}});
  serve("freesound", "/apiv2/sounds/31/download/",
        FakeStockServer::bytes(cached_media("talk.mp4")));

  struct Case {
    const char* name;
    std::string candidate_id;
    std::string provider;
    std::string id;
    const char* message;
  };
  // The longest id that is accepted has 127 bytes. One more letter makes the 128 that are refused.
  const std::string longest(127, 'a');
  // Building the table also sets up the routes, since `pexels_photo` and `candidate` run in its
  // initialisers. The limit of 512 MiB is 536870912 bytes, so 536870913 is the first size above
  // it. No byte of that body is sent, so the refusal has to come from the declared length.
  const Case cases[] = {
      {"a JPEG for a png", candidate("openverse", "g1"), "openverse", "g1",
       "下载内容不是所声明的媒体文件"},
      {"999 of 1000 bytes", pexels_photo("11", FakeStockServer::false_length(1000, 999)), "pexels",
       "11", "资源文件为空或下载不完整"},
      {"a declared 536870913", pexels_photo("12", FakeStockServer::false_length(536870913, 0)),
       "pexels", "12", "素材超过 512 MiB 下载限制"},
      {"128 bytes", candidate("pexels", longest + "a"), "pexels", longest + "a",
       "平台资源 ID 无效"},
      {"a slash", candidate("pexels", "a/b"), "pexels", "a/b", "平台资源 ID 无效"},
      {"a non-ASCII letter", candidate("pexels", "é"), "pexels", "é", "平台资源 ID 无效"},
      {"no hits", candidate("pixabay", "21"), "pixabay", "21", "素材已下架"},
      {"another item", candidate("pexels", "13"), "pexels", "13", "资源平台返回的 ID 不匹配"},
      {"a video for an image", candidate("freesound", "31", "image"), "freesound", "31",
       "下载内容与候选媒体类型不一致"},
      {"127 bytes", pexels_photo(longest), "pexels", longest, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = fake.requests(c.provider).size();
    Json record = finished(import(c.candidate_id));
    // An empty message marks the one case that must succeed.
    EXPECT_EQ(record["status"], *c.message ? "error" : "done");
    EXPECT_EQ(record.value("error", ""), c.message);
    // An id that is not valid is refused before it becomes part of an address, so the library's
    // request count must not change.
    if (std::string(c.message) == "平台资源 ID 无效")
      EXPECT_EQ(fake.requests(c.provider).size(), before) << "no request";
    // The working folder has to be gone after a failure as well as after a success.
    EXPECT_EQ(download_folders(), std::vector<std::string>{});
  }
  // Only the id of 127 bytes became an asset; none of the failed imports changed the project.
  EXPECT_EQ(load_project(project_id)["assets"].size(), 1u);
}

TEST_F(StockImport, EachLibraryIsAskedItsOwnWay) {
  std::string pexels = origin("pexels");
  serve_json("pexels", "/v1/videos/videos/8",
             {{"id", 8},
              {"url", pexels + "video/8/"},
              {"video_files",
               {{{"file_type", "video/mp4"}, {"width", 320}, {"link", pexels + "files/8.mp4"}}}}});
  serve("pexels", "/files/8.mp4", FakeStockServer::bytes(cached_media("talk.mp4")));

  std::string unsplash = origin("unsplash");
  std::string unsplash_port = unsplash.substr(unsplash.rfind(':'));
  // Serves a photo whose tracking address is chosen by the case. The file itself is served
  // properly each time, so a failure can only come from that address.
  auto photo = [&](const std::string& id, const std::string& tracking) {
    serve_json("unsplash", "/photos/" + id,
               {{"id", id},
                {"urls", {{"raw", unsplash + "files/" + id + ".jpg"}}},
                {"links", {{"html", unsplash + "photos/" + id}, {"download_location", tracking}}},
                {"user", {{"name", "Ann"}, {"links", {{"html", unsplash + "@ann"}}}}}});
    serve("unsplash", "/files/" + id + ".jpg", FakeStockServer::bytes(media_bytes("photo.jpg")));
    return candidate("unsplash", id);
  };
  // Only u1 has an answer here, as the addresses of u2 and u3 must be refused and not asked.
  serve_json("unsplash", "/photos/u1/download", {{"url", "counted"}});

  std::string freesound = origin("freesound");
  // One sound with two files: the original behind the download path as wav, and a preview as mp3
  // under an address of its own.
  serve_json("freesound", "/apiv2/sounds/5/",
             {{"id", 5},
              {"name", "Rain"},
              {"username", "sam"},
              {"url", freesound + "s/5/"},
              {"type", "wav"},
              {"license", "http://creativecommons.org/licenses/by/4.0/"},
              {"previews", {{"preview-hq-mp3", freesound + "files/5.mp3"}}}});
  serve("freesound", "/apiv2/sounds/5/download/", FakeStockServer::bytes(cached_media("tone.wav")));
  serve("freesound", "/files/5.mp3", FakeStockServer::bytes(media_bytes("tone.mp3")));

  struct Case {
    const char* name;
    std::string candidate_id;
    Json extra;
    const char* message;
    std::vector<std::string> files;
  };
  // The files tell which work followed the download: a video gets a thumbnail, a sound gets a
  // waveform, and a photo keeps its source alone. The two Freesound cases differ only in the
  // `variant` argument, and without it the original is taken.
  const Case cases[] = {
      {"a Pexels video",
       candidate("pexels", "8", "video"),
       Json::object(),
       "",
       {"source.mp4", "thumbnail.jpg"}},
      {"an Unsplash photo",
       photo("u1", unsplash + "photos/u1/download?ixid=1"),
       Json::object(),
       "",
       {"source.jpg"}},
      {"tracking on another host",
       photo("u2", "https://localhost" + unsplash_port + "photos/u2/download"),
       Json::object(),
       "下载统计地址无效",
       {}},
      {"tracking off the photos path",
       photo("u3", unsplash + "counts/u3"),
       Json::object(),
       "下载统计地址无效",
       {}},
      {"a Freesound original",
       candidate("freesound", "5", "audio"),
       Json::object(),
       "",
       {"source.wav", "waveform.png"}},
      {"a Freesound preview",
       candidate("freesound", "5", "audio"),
       {{"variant", "preview"}},
       "",
       {"source.mp3", "waveform.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json record = finished(import(c.candidate_id, c.extra));
    EXPECT_EQ(record.value("error", ""), c.message);
    // A refused import has no asset folder to look at.
    if (*c.message)
      continue;
    ASSERT_EQ(record["status"], "done");
    EXPECT_EQ(names_in(media() / record["assetId"].get<std::string>()), c.files);
  }

  EXPECT_EQ(requests_naming("pexels", "/v1/videos/videos/8"), 1u);
  // The path is recorded without the query, so the comparison finds the request although the
  // tracking address ended in "?ixid=1".
  std::optional<RecordedRequest> counted;
  for (const RecordedRequest& request : fake.requests("unsplash"))
    if (request.path == "/photos/u1/download")
      counted = request;
  ASSERT_TRUE(counted);
  // The count must be sent with the library's key and with the query that the photo's answer gave.
  EXPECT_EQ(counted->header("Authorization"), "Client-ID uk");
  EXPECT_EQ(counted->query, "ixid=1");
  // The original is fetched with the access token and not with the API key.
  for (const RecordedRequest& request : fake.requests("freesound"))
    if (request.path == "/apiv2/sounds/5/download/")
      EXPECT_EQ(request.header("Authorization"), "Bearer ft");
  // Two imports of this sound ran, but only the original may use the download path.
  EXPECT_EQ(requests_naming("freesound", "/apiv2/sounds/5/download/"), 1u);
  // The original and the preview of one sound are two assets.
  EXPECT_EQ(load_project(project_id)["assets"].size(), 4u);
}

// Imports started at one revision, and edits made while a file arrives, all stay.
TEST_F(StockImport, AFinishedDownloadLandsAtTheCurrentRevision) {
  // Both imports name this revision. The second is given it explicitly because the first may have
  // landed by then and raised the number.
  const std::uint64_t start = revision();
  std::string first = pexels_photo("41");
  std::string second = pexels_photo("42");
  Json one = import(first);
  Json two = import(second, {{"expectedRevision", start}});
  std::vector<std::uint64_t> landed{finished(one)["projectRevision"].get<std::uint64_t>(),
                                    finished(two)["projectRevision"].get<std::uint64_t>()};
  // Either job may finish first, so the revisions are sorted before they are compared.
  std::sort(landed.begin(), landed.end());
  EXPECT_EQ(landed, (std::vector<std::uint64_t>{start + 1, start + 2}));

  Gate slow;
  Json kept = import(pexels_photo("43", slow.hold(media_bytes("photo.jpg"))));
  // Waits until the file has been asked for, so that the edit below falls into the middle of the
  // download.
  ASSERT_TRUE(wait_until([&] { return requests_naming("pexels", "/files/43.jpg") == 1; }, 60s));
  // This edit makes revision start + 3, after the two imports above. The held import then lands at
  // start + 4 and must keep the new name.
  change_project({project_id, revision(), "改名"}, [](Json& p) { p["name"] = "Renamed"; });
  slow.open();
  Json record = finished(kept);
  ASSERT_EQ(record["status"], "done") << record;
  Json project = load_project(project_id);
  EXPECT_EQ(project["name"], "Renamed");
  EXPECT_EQ(project["revision"], start + 4);
  EXPECT_EQ(record["projectRevision"], start + 4);
  EXPECT_EQ(project["lastAction"], "导入线上素材");
  EXPECT_EQ(project["assets"].back()["id"], record["assetId"]);

  // The same item stored meanwhile by other means: this copy is refused and its files go.
  Gate held;
  Json twin = import(pexels_photo("44", held.hold(media_bytes("photo.jpg"))));
  ASSERT_TRUE(wait_until([&] { return requests_naming("pexels", "/files/44.jpg") == 1; }, 60s));
  // The key is made from the library, the item and the variant. An asset with this key counts as
  // the same item even though its id and path differ.
  std::string key = stock_import_key("pexels", "44", "original");
  change_project({project_id, revision(), "手动"}, [&](Json& p) {
    p["assets"].push_back(Json{{"id", "twin"}, {"path", "/x"}, {"source", {{"importKey", key}}}});
  });
  // Taken while the response is held back. Equal names at the end mean that the refused copy left
  // no folder of its own behind.
  std::vector<std::string> folders = names_in(media());
  held.open();
  Json refused = finished(twin);
  EXPECT_EQ(refused["status"], "error");
  EXPECT_EQ(refused["error"], "项目已被其他操作更新，请刷新后重试");
  EXPECT_EQ(names_in(media()), folders);
}

TEST_F(StockImport, ASaveThatFailsLeavesNoRunningRecord) {
  std::string candidate_id = pexels_photo("45");
  // Declared outside the sink, so the limit set during an event stays in force until the `reset`
  // below.
  std::optional<FileSizeLimit> limit;
  // The limit is the size of the first saved record plus 60 bytes. That record has no
  // `candidateId` yet, and adding the request's fields takes more than the 60 bytes left. The test
  // for an empty `limit` keeps later events from raising it.
  set_ui_event_sink([&](std::string_view name, const Json& job) {
    // The record as created is saved; the next, larger save of the request fails.
    if (name == "job-progress" && !job.contains("candidateId") && !limit)
      limit.emplace(std::filesystem::file_size(job_path(job["id"].get<std::string>())) + 60);
  });
  EXPECT_NE(error_of([&] { import(candidate_id); }), "<no error>");
  // Lifted before the record is read, so the rest of the test runs without it.
  limit.reset();
  set_ui_event_sink(nullptr);
  std::vector<std::string> records = names_in(home / "jobs");
  // The failed save must leave the one record it began with, now ended as an error, because a
  // record that stays on running would never change again.
  ASSERT_EQ(records.size(), 1u);
  Json record = read_json_file(home / "jobs" / records[0]);
  EXPECT_EQ(record["status"], "error");
  EXPECT_EQ(requests_naming("pexels", "45"), 0u) << "no task started";
}

TEST_F(StockImport, ACancelStopsAStalledBodyAndLeavesOnlyTheLock) {
  auto closed = std::make_shared<std::atomic<bool>>(false);
  // The body sends 4096 bytes and then one byte every 100 ms, so it neither ends nor goes silent.
  // Only the cancel can end this job.
  Json job = import(pexels_photo("51", FakeStockServer::stalled(4096, closed)));
  // The working folder shows that the download is under way, so the cancel meets a running
  // transfer and not a job that has yet to start.
  ASSERT_TRUE(wait_until([&] { return !download_folders().empty(); }, 60s));
  const std::string job_id = job["id"];
  auto asked = std::chrono::steady_clock::now();
  cancel_job(job_id);
  Json record = finished(job);
  auto took = std::chrono::steady_clock::now() - asked;
  // The time is printed for the reader and not checked, as it depends on the machine.
  std::cout << "cancel of a stalled download ended the job after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["error"], "素材下载已取消");
  // The lock file is named after the import key and stays after the job. The working folder and
  // the cancel marker do not.
  EXPECT_TRUE(
      std::filesystem::exists(media() / ".locks" / stock_import_key("pexels", "51", "original")));
  EXPECT_EQ(download_folders(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(job_cancel_marker_path(job_id)));
  // The fake sees the lost connection only when one of its writes fails, which may come after the
  // job's end, so this is waited for.
  EXPECT_TRUE(wait_until([&] { return closed->load(); }, 60s)) << "the connection is dropped";

  // A marker that is there before the job's first turn: nothing is asked.
  std::string early = pexels_photo("52");
  // Writes the marker from within the event for the saved request, before the job asks the library
  // for anything. It is then in place however fast the job starts.
  set_ui_event_sink([](std::string_view name, const Json& saved) {
    if (name == "job-progress" && saved.contains("candidateId") && saved["status"] == "running")
      write_file(job_cancel_marker_path(saved["id"].get<std::string>()), "");
  });
  Json stopped = finished(import(early));
  EXPECT_EQ(stopped["status"], "cancelled");
  EXPECT_EQ(requests_naming("pexels", "52"), 0u);
  EXPECT_EQ(load_project(project_id)["assets"].size(), 0u);
}

TEST_F(StockImport, ProgressStopsShortOfTheEnd) {
  std::shared_ptr<const std::string> photo = media_bytes("photo.jpg");
  // Sends the picture in three pieces with a pause before each, so that the job has time to save
  // its progress in between.
  Handler paced = [photo](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        photo->size(), "image/jpeg",
        [photo](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(300ms);
          // A third plus one byte rounds up, so no fourth piece is needed: 3000 bytes go out as
          // 1001, 1001 and 998.
          std::size_t piece = std::min(photo->size() - offset, photo->size() / 3 + 1);
          return sink.write(photo->data() + offset, piece);
        });
  };
  // Owned by the sink: the job's last event may come after this test's body has returned, before
  // the fixture removes the sink.
  struct Seen {
    std::mutex mutex;
    std::vector<Json> saved;
  };
  auto seen = std::make_shared<Seen>();
  set_ui_event_sink([seen](std::string_view name, const Json& job) {
    std::lock_guard lock(seen->mutex);
    if (name == "job-progress")
      seen->saved.push_back(job);
  });
  Json record = finished(import(pexels_photo("61", paced)));
  ASSERT_EQ(record["status"], "done");
  EXPECT_EQ(record["progress"], 1);
  EXPECT_EQ(record["downloadedBytes"], photo->size());
  EXPECT_EQ(record["totalBytes"], photo->size());
  // An event may still arrive on another thread while the list is read.
  std::lock_guard lock(seen->mutex);
  bool moved = false;
  for (const Json& job : seen->saved) {
    // The ended record has progress 1 and is left out. The limit applies to records that are still
    // running.
    if (job["status"] != "running")
      continue;
    EXPECT_LE(job["progress"].get<double>(), 0.9);
    // At least one running record has to show some progress. Without this check, records that all
    // stayed at 0 would pass the limit above.
    moved = moved || job["progress"].get<double>() > 0;
  }
  EXPECT_TRUE(moved);
}

TEST_F(StockImport, AFailingPictureRunKeepsTheAsset) {
  // An ffmpeg that decodes the first frame the probe asks for, to prove the video plays, and
  // fails every run that would make a picture.
  const std::filesystem::path failing = home / "failing-ffmpeg";
  // The script hands a call over to the real ffmpeg if "framecrc" is among its arguments, and ends
  // with status 1 for any other call.
  write_file(failing, "#!/bin/sh\ncase \"$*\" in *framecrc*) exec '" + real_ffmpeg().string() +
                          "' \"$@\";; esac\nexit 1\n");
  std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
  // Makes the program use the script through its settings. The test media is made with the real
  // ffmpeg and is not affected.
  write_file(home / "settings.json", Json{{"ffmpegPath", failing.string()}}.dump());
  std::string pexels = origin("pexels");
  serve_json("pexels", "/v1/videos/videos/62",
             {{"id", 62},
              {"url", pexels + "video/62/"},
              {"video_files",
               {{{"file_type", "video/mp4"}, {"width", 320}, {"link", pexels + "files/62.mp4"}}}}});
  serve("pexels", "/files/62.mp4", FakeStockServer::bytes(cached_media("talk.mp4")));
  Json record = finished(import(candidate("pexels", "62", "video")));
  ASSERT_EQ(record["status"], "done") << record;
  // The Pexels video in the earlier test also has a thumbnail.jpg. Here the picture is missing,
  // but the job still ends as done and the video is kept.
  EXPECT_EQ(names_in(media() / record["assetId"].get<std::string>()),
            std::vector<std::string>{"source.mp4"});
}

} // namespace
} // namespace vantory::testing
