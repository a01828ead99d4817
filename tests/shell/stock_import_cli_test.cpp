// Stock searches and imports through the real executable against the libraries' loopback fakes:
// the command line waits for the import's job, and two command lines race for one item.
#include "common/media_fixture.h"
#include "media/jobs.h"
#include "stock/fake_stock_server.h"
#include "stock/stock_import.h"
#include "store/project.h"
#include "support/json_file.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <future>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

// Runs the executable as a child process against a loopback server, then checks its printed JSON
// together with the files it leaves in a temporary data home. Helpers such as load_project and
// create_job run inside the test process instead; both sides see one directory because ScopedEnv
// sets VANTORY_HOME here and env hands the same path to the child. Routes are registered before
// the server starts, and its origin and environment are read only afterwards. The two standalone
// tests repeat this setup with routes of their own, one for a PNG original and one for two imports
// at once.
class StockImportCli : public ::testing::Test {
protected:
  void SetUp() override {
    fake.serve_sample_catalogs();
    fake.start();
    // Assignment through operator[] replaces an entry of the same name, so the server's values win
    // over the defaults that env was built with.
    for (const auto& [name, value] : fake.environment())
      env[name] = value;
    project_id = new_project("Stock")["id"];
  }

  // The reply of `vantory tool <name> <args>`, or its error message prefixed with "error: ".
  Json tool(const std::string& name, const Json& args) {
    RunResult result = run_vantory({"tool", name, args.dump()}, env);
    // A failure becomes a JSON string and a success stays an object, so a test can tell them apart
    // with is_object() and compare an error message directly.
    if (result.exit_status != 0)
      return "error: " + parse_json(result.err)["error"].get<std::string>();
    return parse_json(result.out);
  }
  std::uint64_t revision() { return load_project(project_id)["revision"].get<std::uint64_t>(); }
  static std::string sha256_of(const std::string& command) {
    RunResult result = run_program("/bin/sh", {"-c", command});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // sha256sum prints 64 hex digits, then blanks and the file name; only the digest is kept.
    return result.out.substr(0, 64);
  }

  // Members are built in this order and destroyed in reverse: the directory has to exist before
  // vantory_home and env take its path, and the variable is restored before the directory goes.
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  FakeStockServer fake{{"pexels"}};
  // The bus address names a socket that nothing creates in the temporary directory, so the child
  // gets its key from the variable and not from a keyring.
  std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", home.path().string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
      {"VANTORY_STOCK_PEXELS_API_KEY", "pk"}};
  std::string project_id;
};

TEST_F(StockImportCli, AnImportWaitsForItsJobAndUndoRemovesTheAsset) {
  Json found = tool(
      "search_online_assets",
      {{"projectId", project_id}, {"query", "sea"}, {"kind", "image"}, {"providers", {"pexels"}}});
  ASSERT_TRUE(found.is_object()) << found;
  const std::string candidate_id = found["results"][0]["candidateId"];
  // Read after the search, so the step from start to start + 1 checked below belongs to the import
  // alone.
  const std::uint64_t start = revision();
  Json args{{"projectId", project_id}, {"candidateId", candidate_id}, {"expectedRevision", start}};

  Json job = tool("import_online_asset", args);
  ASSERT_TRUE(job.is_object()) << job;
  EXPECT_EQ(job["status"], "done");
  EXPECT_EQ(job["kind"], "asset-download");
  EXPECT_EQ(job["message"], "已加入我的素材");
  EXPECT_EQ(job["projectRevision"], start + 1);
  const std::string asset_id = job["assetId"];
  const std::filesystem::path file = project_dir(project_id) / "media" / asset_id / "source.jpg";
  EXPECT_EQ(job["output"], file.string());

  Json project = load_project(project_id);
  ASSERT_EQ(project["assets"].size(), 1u);
  Json asset = project["assets"][0];
  EXPECT_EQ(asset["id"], asset_id);
  EXPECT_EQ(asset["name"], "Sea");
  EXPECT_EQ(asset["kind"], "image");
  const Json& source = asset["source"];
  // Vectors compare by position, so this fixes the order of the members as well as their names.
  EXPECT_EQ(keys_of(source), (std::vector<std::string>{
                                 "type", "provider", "providerAssetId", "sourcePage", "author",
                                 "authorPage", "licenseUrl", "attribution", "attributionRequired",
                                 "variant", "downloadedAt", "sha256", "importKey"}));
  EXPECT_EQ(source["sha256"], sha256_of("sha256sum '" + file.string() + "'"));
  // The hashed text is pexels:"1":original, with the item's id in double quotes; printf adds no
  // newline, which would change the digest.
  EXPECT_EQ(source["importKey"], sha256_of(R"(printf 'pexels:"%s":original' 1 | sha256sum)"));
  EXPECT_EQ(source["attribution"], "Jane / pexels");

  // The item is there: a stale revision is answered at once, without a job.
  std::size_t records = names_in(home / "jobs").size();
  // The same arguments still carry the revision from before the import. The whole reply is
  // compared, so it may hold no job fields, and it must report the current revision, start + 1,
  // not the stale one.
  Json again = tool("import_online_asset", args);
  EXPECT_EQ(again, (Json{{"status", "done"},
                         {"alreadyImported", true},
                         {"assetId", asset_id},
                         {"projectId", project_id},
                         {"projectRevision", start + 1}}));
  EXPECT_EQ(names_in(home / "jobs").size(), records);

  // Each call is a new process, so the finished job has to be found again from its record on disk.
  EXPECT_EQ(tool("get_asset_acquisition_job", {{"jobId", job["id"]}})["assetId"], asset_id);
  EXPECT_EQ(tool("cancel_asset_acquisition_job", {{"jobId", job["id"]}}), "error: 任务已结束");
  // This job exists but is of another kind, so the refusal below is about the kind and not about
  // an unknown id.
  Json export_job = create_job(project_id, "export", (home / "out.mp4").string());
  EXPECT_EQ(tool("get_asset_acquisition_job", {{"jobId", export_job["id"]}}),
            "error: 不是素材下载任务");
  finish_job(export_job, JobEnd::Cancelled, "任务已取消");

  // The import moved the project to start + 1, so undo has to name that revision; the project had
  // no assets before, hence the empty array.
  Json undone = tool("undo", {{"projectId", project_id}, {"expectedRevision", start + 1}});
  ASSERT_TRUE(undone.is_object()) << undone;
  EXPECT_EQ(load_project(project_id)["assets"], Json::array());
}

TEST_F(StockImportCli, APageBeyondTheLastIsRefused) {
  Json search{{"projectId", project_id},
              {"query", "sea"},
              {"kind", "image"},
              {"providers", {"pexels"}},
              {"page", 1000}};
  Json last = tool("search_online_assets", search);
  ASSERT_TRUE(last.is_object()) << last;
  // Page 1000 is still accepted and even offers 1001 as the next page, but following that offer is
  // refused: the limit applies to the request, not to the reply.
  EXPECT_EQ(last["providers"][0]["nextPage"], 1001);
  search["page"] = last["providers"][0]["nextPage"];
  EXPECT_EQ(tool("search_online_assets", search), "error: 分页参数超出范围");
}

// Pexels keeps some originals as PNG; such a photo is stored as the PNG it is.
TEST(StockImportPng, APexelsPhotoWhoseOriginalIsAPngIsImportedAsOne) {
  TempDir home;
  ScopedEnv vantory_home("VANTORY_HOME", home.path().string());
  FakeStockServer fake{{"pexels"}};
  std::string origin;
  // The origin is captured by reference because it is known only once the server has started. The
  // handlers call this for each request, so the links hold the value filled in by then; a copy
  // taken here would be empty.
  auto photo = [&origin] {
    return Json{{"id", 7},
                {"url", origin + "photo/7/"},
                {"photographer", "Jane"},
                {"alt", "Logo"},
                {"src",
                 {{"original", origin + "photos/7/pexels-photo-7.png"},
                  {"medium", origin + "photos/7/pexels-photo-7.png?h=350"}}}};
  };
  fake.route("pexels", "/v1/search", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(Json{{"photos", {photo()}}}.dump(), "application/json");
  });
  fake.route("pexels", "/v1/photos/7", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(photo().dump(), "application/json");
  });
  const auto png = std::make_shared<const std::string>(read_file(test_media("still.png")));
  // The route is a regular expression, so the dot before the extension is escaped to match only
  // itself.
  fake.route("pexels", "/photos/7/pexels-photo-7\\.png", FakeStockServer::bytes(png, "image/png"));
  fake.start();
  origin = fake.origin("pexels");
  std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", home.path().string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
      {"VANTORY_STOCK_PEXELS_API_KEY", "pk"}};
  for (const auto& [name, value] : fake.environment())
    env[name] = value;
  // A failed run yields a JSON null instead of parsing its output; the is_object() assertions
  // after the calls then end the test.
  auto tool = [&](const std::string& name, const Json& args) {
    RunResult result = run_vantory({"tool", name, args.dump()}, env);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return parse_json(result.exit_status == 0 ? result.out : "null");
  };

  const std::string project_id = new_project("Stock")["id"];
  Json found = tool(
      "search_online_assets",
      {{"projectId", project_id}, {"query", "logo"}, {"kind", "image"}, {"providers", {"pexels"}}});
  ASSERT_TRUE(found.is_object());
  Json job =
      tool("import_online_asset", {{"projectId", project_id},
                                   {"candidateId", found["results"][0]["candidateId"]},
                                   {"expectedRevision", load_project(project_id)["revision"]}});
  ASSERT_TRUE(job.is_object());
  EXPECT_EQ(job["status"], "done") << job;
  const std::string asset_id = job["assetId"];
  const std::filesystem::path file = project_dir(project_id) / "media" / asset_id / "source.png";
  EXPECT_EQ(job["output"], file.string());
  // The stored file must equal the served bytes exactly, which rules out a conversion on the way
  // as well as a wrong file extension.
  EXPECT_EQ(read_file(file), *png);
  Json asset = load_project(project_id)["assets"][0];
  EXPECT_EQ(asset["kind"], "image");
  EXPECT_EQ(asset["path"], file.string());
}

// The file is held back until the loser has answered, so the winner's job is still running.
TEST(StockImportRace, TwoCommandLinesOnOneItemStartOneJob) {
  TempDir home;
  ScopedEnv vantory_home("VANTORY_HOME", home.path().string());
  // The gate for the download: the handler keeps its own copy of the shared future, and
  // set_value() below releases it.
  std::promise<void> opened;
  std::shared_future<void> open = opened.get_future().share();
  FakeStockServer fake{{"pexels"}};
  std::string origin;
  fake.route("pexels", "/v1/photos/9", [&](const httplib::Request&, httplib::Response& response) {
    Json photo{{"id", 9}, {"url", origin + "photo/9/"}, {"src", {{"original", origin + "9.jpg"}}}};
    response.set_content(photo.dump(), "application/json");
  });
  fake.route("pexels", "/9\\.jpg", [open](const httplib::Request& request, httplib::Response& r) {
    // The wait is bounded, so a gate that never opens delays the reply by 120 s but cannot block
    // the server for good.
    open.wait_for(120s);
    FakeStockServer::bytes(FakeStockServer::sample_jpeg())(request, r);
  });
  fake.start();
  origin = fake.origin("pexels");
  std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", home.path().string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
      {"VANTORY_STOCK_PEXELS_API_KEY", "pk"}};
  for (const auto& [name, value] : fake.environment())
    env[name] = value;

  Json project = new_project("Race");
  // The candidate is written by hand in place of a search. It holds no download address, so the
  // import has to get that from the photo route above.
  std::string candidate_id = new_uuid();
  write_file(project_dir(project["id"].get<std::string>()) / "stock-candidates" /
                 (candidate_id + ".json"),
             Json{{"candidateId", candidate_id},
                  {"projectId", project["id"]},
                  {"provider", "pexels"},
                  {"providerAssetId", "9"},
                  {"kind", "image"}}
                 .dump());
  Json args{{"projectId", project["id"]},
            {"candidateId", candidate_id},
            {"expectedRevision", project["revision"]}};
  auto run = [&] { return run_vantory({"tool", "import_online_asset", args.dump()}, env); };
  // The async policy gives each run its own thread. A deferred run would start only at get(), and
  // the ready() polling would never see it finish.
  std::future<RunResult> first = std::async(std::launch::async, run);
  std::future<RunResult> second = std::async(std::launch::async, run);
  auto ready = [](std::future<RunResult>& f) {
    return f.wait_for(0s) == std::future_status::ready;
  };
  // The winner is stuck at the closed gate, so a run that ends now is the one that was refused.
  bool one_ended = wait_until([&] { return ready(first) || ready(second); }, 120s);
  // The gate opens before the assertion: futures from std::async wait in their destructors, so an
  // early return with the gate shut would hang until the handler's wait ran out.
  opened.set_value();
  ASSERT_TRUE(one_ended);
  bool first_lost = ready(first);
  RunResult loser = first_lost ? first.get() : second.get();
  RunResult winner = first_lost ? second.get() : first.get();
  ASSERT_EQ(loser.exit_status, 1) << loser.out;
  EXPECT_EQ(parse_json(loser.err)["error"], "同一素材正在下载，请等待当前任务结束");
  ASSERT_EQ(winner.exit_status, 0) << winner.err;
  EXPECT_EQ(parse_json(winner.out)["status"], "done");
  // The refused run must leave no job record of its own.
  EXPECT_EQ(names_in(home / "jobs").size(), 1u);
}

} // namespace
} // namespace vantory::testing
