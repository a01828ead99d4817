// The generation tools that come before a payment: models, quotes, reference pictures and the
// draft card, against the fake cloud on 127.0.0.1 with real ffmpeg (or a stand-in that records
// its arguments, named by the "ffmpegPath" setting).
#include "services/cloud.h"
#include "services/cloud_operations.h"
#include "services/fake_cloud.h"
#include "services/generation.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/uuid.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantory {
namespace {

using testing::FakeCloud;
using testing::ScopedEnv;
using testing::TempDir;
using testing::ToolsTest;

// The two logins belong to accounts whose ids have different JSON types, text for the first and a
// number for the second, so the tests can see how each is written into a cache key.
constexpr char kTokenA[] = "token-a";
constexpr char kTokenB[] = "token-b";

// Runs each test signed in with the first login against a fresh fake cloud. Helpers switch the
// login, make pictures, build projects, replace ffmpeg and list the reference cache. Settings,
// projects and pictures live under `home`, while the ffmpeg script and its record stay in
// `scripts`.
class GenerationToolsTest : public ToolsTest {
protected:
  void SetUp() override {
    // Login state is held outside the fixture, so it is dropped both before and after a test.
    // Otherwise the "no login" entry left by sign_out() could reach the next test.
    forget_cloud_login_state();
    cloud.set_account_for(kTokenA, Json{{"id", "user-a"}});
    // A numeric id on purpose: it enters the cache key as 42, without the quotes that surround
    // "user-a".
    cloud.set_account_for(kTokenB, Json{{"id", 42}});
  }
  void TearDown() override { forget_cloud_login_state(); }

  // Bodies of the generation requests with `action`, as sent.
  std::vector<std::string> bodies(const std::string& action) const {
    std::vector<std::string> texts;
    for (const auto& call : cloud.generation_calls(action))
      texts.push_back(call.body);
    return texts;
  }

  // Signs out: the cache holds "no login" for the fake's address.
  void sign_out() {
    // `token` and `no_token` manage the same environment variable, so at most one of them holds a
    // value at a time. The old one is released before the new one is set, here and in
    // sign_in_as().
    token.reset();
    no_token.emplace("VANTORY_CLOUD_TOKEN", std::nullopt);
    cache_cloud_token(cloud.base_url(), std::nullopt);
  }
  // Replaces the login in the environment. A "no login" entry cached by an earlier sign_out() is
  // left in place.
  void sign_in_as(const char* name) {
    no_token.reset();
    token.reset();
    token.emplace("VANTORY_CLOUD_TOKEN", name);
  }

  // A picture of `size` ("WxH") made by real ffmpeg.
  std::filesystem::path picture(const std::string& name, const std::string& size) {
    std::filesystem::path file = home.path() / name;
    // Takes one frame of ffmpeg's built-in test pattern, so no picture has to be stored with the
    // tests. A failed run reports ffmpeg's own error text and the test goes on with the path.
    auto made =
        testing::run_program(find_program("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc=size=" + size + ":rate=1", "-frames:v", "1", file.string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return file;
  }

  // A project whose assets are `assets`.
  Json project_of(std::vector<Json> assets) {
    // The edit runs on the project while project_with() builds it, and assets keep the order of
    // the list.
    return project_with([&](Json& project) {
      for (Json& asset : assets)
        project["assets"].push_back(asset);
    });
  }
  // Overrides the path of the fixture's plain asset record, so the asset points at a file the test
  // controls.
  static Json image_asset(const std::string& id, const std::string& name,
                          const std::filesystem::path& path) {
    Json record = asset(id, "image", name);
    record["path"] = path.string();
    return record;
  }

  // Points the "ffmpegPath" setting at a script that appends each argument as a line to
  // `arguments_file` and then runs `body`.
  void ffmpeg_stand_in(const std::string& body) {
    // A later call in the same test overwrites the script but not the arguments file, so recorded
    // arguments add up over all runs. If that file doesn't exist, the script has never run.
    std::filesystem::path script = scripts.path() / "ffmpeg";
    {
      // The inner block closes the stream before the script is used. Until then its text may still
      // sit in the buffer, and Linux refuses to execute a file that is open for writing.
      std::ofstream out(script);
      // `"$@"` keeps an argument with spaces or quotes whole, so each argument gives one line. The
      // path stands in single quotes and must not contain one itself.
      out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
          << arguments_file().string() << "'; done\n"
          << body << "\n";
    }
    // A newly written file has no execute permission, and without it the script could not be
    // started.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    write_json_atomic(home.path() / "settings.json", Json{{"ffmpegPath", script.string()}});
  }
  std::filesystem::path arguments_file() const { return scripts.path() / "arguments"; }

  // The reference cache's file names; none before the folder exists.
  std::vector<std::string> cache_files(const std::string& project_id) const {
    const auto folder = home.path() / "projects" / project_id / "generation-references";
    if (!std::filesystem::exists(folder))
      return {};
    return testing::names_in(folder);
  }

  // The order of these members matters: `cloud` must exist before `cloud_url` asks it for its
  // address. Members are destroyed in reverse, so the address variable goes before the server
  // does.
  FakeCloud cloud;
  ScopedEnv cloud_url{"VANTORY_CLOUD_URL", cloud.base_url()};
  // Cleared so that an ffmpeg named in the developer's environment can't compete with the
  // "ffmpegPath" setting.
  ScopedEnv no_ffmpeg_variable{"VANTORY_FFMPEG", std::nullopt};
  // Cleared so that tests started from within an agent turn still count as outside one. The
  // request source test sets it itself where it needs a turn.
  ScopedEnv no_agent_kind{"VANTORY_AGENT_KIND", std::nullopt};
  std::optional<ScopedEnv> token{std::in_place, "VANTORY_CLOUD_TOKEN", kTokenA};
  std::optional<ScopedEnv> no_token;
  TempDir scripts;
};

// Bodies are compared as exact text, so key order and spacing count too. For the model list, a
// missing or non-text media type becomes "image", while a quote without an input sends null.
TEST_F(GenerationToolsTest, ModelsAndQuotesSendTheirBodiesWithoutAuthorization) {
  struct Case {
    const char* tool;
    Json args;
    const char* action;
    std::string body;
  };
  const Case cases[] = {
      {"list_generation_models", Json::object(), "models",
       R"({"action":"models","mediaType":"image"})"},
      {"list_generation_models",
       {{"mediaType", 5}},
       "models",
       R"({"action":"models","mediaType":"image"})"},
      {"list_generation_models",
       {{"mediaType", "all"}},
       "models",
       R"({"action":"models","mediaType":"all"})"},
      {"quote_image_generation", Json::object(), "quote", R"({"action":"quote","input":null})"},
      {"quote_music_generation",
       {{"input", {{"mediaType", "music"}, {"prompt", "雨"}}}},
       "quote",
       R"({"action":"quote","input":{"mediaType":"music","prompt":"雨"}})"},
  };
  cloud.set_generation_models(Json{{"enabled", true}, {"models", Json::array()}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + std::string(" ") + c.args.dump());
    Json answer = call(c.tool, c.args);
    const Json models = {{"enabled", true}, {"models", Json::array()}};
    const Json quote = {{"costUnits", 30}, {"costCredits", 3}, {"priceVersion", "pv-1"}};
    EXPECT_EQ(answer, std::string(c.action) == "models" ? models : quote);
    // The fake keeps the calls of earlier cases, so the last one with this action belongs to the
    // current case. The check for an empty list must stop the test, since back() on an empty
    // vector is undefined.
    auto sent = cloud.generation_calls(c.action);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body, c.body);
    // Signed in all along, and still nothing of the login goes with them.
    EXPECT_EQ(sent.back().authorization, "");
  }
}

TEST_F(GenerationToolsTest, AQuoteChecksTheDeclaredMediaTypeAndSendsTheInputAsGiven) {
  // No media type is declared here, which counts as an image. The video and music tools therefore
  // refuse this input, and the image tool accepts it.
  const Json input = {{"modelId", "flux-dev"}, {"prompt", "海边"}};
  for (const char* tool : {"quote_video_generation", "quote_music_generation"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(error_of(tool, {{"input", input}}), "生成类型不匹配");
  }
  // A media type that is no text is no type at all, not the default "image".
  for (const Json& declared : {Json(5), Json(true), Json::array({"image"}), Json::object()}) {
    SCOPED_TRACE(declared.dump());
    // Unlike the model list, which reads a media type of 5 as "image", a quote refuses it.
    Json typed = input;
    typed["mediaType"] = declared;
    EXPECT_EQ(error_of("quote_image_generation", {{"input", typed}}), "生成类型不匹配");
  }
  EXPECT_TRUE(cloud.calls().empty());
  // The default type is used for the check only: the body that arrives has no "mediaType" added to
  // it.
  call("quote_image_generation", {{"input", input}});
  EXPECT_EQ(bodies("quote"),
            std::vector<std::string>{
                R"({"action":"quote","input":{"modelId":"flux-dev","prompt":"海边"}})"});
  // Works without a login too.
  sign_out();
  // The earlier quote ran with a login present, so only this call shows that none is needed.
  EXPECT_NO_THROW(call("quote_image_generation", {{"input", input}}));
}

// The longer side decides: 4000x3000 shrinks by 2048/4000 = 0.512, which makes the height 3000 *
// 0.512 = 1536. With 1000x800 both sides are already below 2048, so the size stays.
TEST_F(GenerationToolsTest, AReferencePictureIsScaledToAt2048PixelsAndNeverEnlarged) {
  Json project = project_of({image_asset("big", "大图", picture("big.png", "4000x3000")),
                             image_asset("small", "小图", picture("small.png", "1000x800"))});
  const std::string id = project["id"].get<std::string>();
  Json big = call("upload_generation_reference", {{"projectId", id}, {"assetId", "big"}});
  Json small = call("upload_generation_reference", {{"projectId", id}, {"assetId", "small"}});
  auto pngs = cloud.reference_pngs();
  ASSERT_EQ(pngs.size(), 2u);
  EXPECT_EQ(testing::png_size(pngs[0]), std::make_pair(2048u, 1536u));
  EXPECT_EQ(testing::png_size(pngs[1]), std::make_pair(1000u, 800u));
  // The reply's own fields come first, then the asset's id and name are added to them.
  EXPECT_EQ(to_compact_json(big),
            R"({"id":"ref-1","width":2048,"height":1536,"assetId":"big","name":"大图"})");
  EXPECT_EQ(small["id"], "ref-2");
  // The reference is sent with the login, after the account was read with it.
  EXPECT_EQ(cloud.actions("/api/generation"),
            (std::vector<std::string>{"account", "reference", "account", "reference"}));
  // Both the account request and the upload carry the login, in contrast to models and quotes. The
  // account is read again for the second picture.
  for (const auto& sent : cloud.calls_to("/api/generation"))
    EXPECT_EQ(sent.authorization, "Bearer token-a");
}

TEST_F(GenerationToolsTest, FfmpegGetsExactlyTheFifteenArgumentsOfAReference) {
  const auto file = picture("still.png", "64x48");
  // The script records its arguments and then hands them unchanged to the real ffmpeg, so the
  // upload still succeeds and the whole path is exercised.
  ffmpeg_stand_in("exec '" + find_program("ffmpeg").string() + "' \"$@\"");
  Json project = project_of({image_asset("a", "图", file)});
  call("upload_generation_reference", {{"projectId", project["id"]}, {"assetId", "a"}});
  // The whitelist keeps ffmpeg from opening network addresses that an input file might name. The
  // two min() terms cap each side without enlarging it, and "decrease" then shrinks one side to
  // keep the shape. "pipe:1" writes the PNG to standard output, so no temporary file is needed.
  std::vector<std::string> expected = {
      "-v",
      "error",
      "-protocol_whitelist",
      "file,pipe",
      "-i",
      file.string(),
      "-vf",
      "scale=w='min(2048,iw)':h='min(2048,ih)':force_original_aspect_ratio=decrease",
      "-frames:v",
      "1",
      "-f",
      "image2pipe",
      "-vcodec",
      "png",
      "pipe:1"};
  // One line per argument checks number, order and spelling at once. As the script appends, a
  // second ffmpeg run would double the text and fail the comparison.
  std::string recorded;
  for (const auto& line : expected)
    recorded += line + "\n";
  EXPECT_EQ(testing::read_file(arguments_file()), recorded);
  EXPECT_EQ(cloud.reference_pngs().size(), 1u);
}

TEST_F(GenerationToolsTest, APictureOfExactly8MiBIsSentAndOneByteMoreIsRefused) {
  const auto file = picture("still.png", "64x48");
  Json project = project_of({image_asset("a", "图", file)});
  const Json args = {{"projectId", project["id"]}, {"assetId", "a"}};

  ffmpeg_stand_in("head -c 8388608 /dev/zero");
  call("upload_generation_reference", args);
  ASSERT_EQ(cloud.reference_pngs().size(), 1u);
  EXPECT_EQ(cloud.reference_pngs()[0], std::string(8388608, '\0'));

  // The same asset is asked for again, yet the cached reference isn't used: the key depends on
  // ffmpeg's output, so ffmpeg has to run first. The unchanged counts below show that the larger
  // output was neither sent nor cached.
  ffmpeg_stand_in("head -c 8388609 /dev/zero");
  EXPECT_EQ(error_of("upload_generation_reference", args), "参考图过大，请选择其他图片");
  EXPECT_EQ(cloud.reference_pngs().size(), 1u);
  EXPECT_EQ(cache_files(project["id"].get<std::string>()).size(), 1u);
}

TEST_F(GenerationToolsTest, ReferenceRefusals) {
  const auto file = picture("still.png", "64x48");
  const auto gone = home.path() / "gone.png";
  // This copy exists while the project is built and is deleted afterwards, which leaves an asset
  // whose file has vanished.
  std::filesystem::copy_file(file, gone);
  Json graphic = image_asset("graphic", "标题", file);
  // Still of type "image" and with a readable file, so the "graphic" field alone causes the
  // refusal.
  graphic["graphic"] = Json{{"templateId", "title"}};
  Json video = asset("video", "video", "片段");
  // The path leads to a real picture, so it is the asset's type that is refused and not its
  // content.
  video["path"] = file.string();
  Json project = project_of(
      {image_asset("plain", "图", file), image_asset("gone", "没了", gone), graphic, video});
  std::filesystem::remove(gone);
  ffmpeg_stand_in("exec '" + find_program("ffmpeg").string() + "' \"$@\"");

  struct Case {
    const char* asset_id;
    bool signed_in;
    std::string message;
  };
  // The signed-out case uses the one asset that is otherwise acceptable, so its message can only
  // come from the missing login. The other cases are signed in and differ in the asset alone.
  const Case cases[] = {
      {"plain", false, "请先登录 Vantory 账户"},
      {"gone", true, "参考图文件不存在"},
      {"graphic", true, "请选择普通图片素材作为参考图"},
      {"video", true, "请选择普通图片素材作为参考图"},
      {"nobody", true, "参考图素材不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset_id);
    if (c.signed_in)
      sign_in_as(kTokenA);
    else
      sign_out();
    EXPECT_EQ(error_of("upload_generation_reference",
                       {{"projectId", project["id"]}, {"assetId", c.asset_id}}),
              c.message);
  }
  // Nothing reached the cloud, ffmpeg never ran, and nothing was cached.
  EXPECT_TRUE(cloud.calls().empty());
  // The script creates this file on its first run, so its absence proves that no case got as far
  // as ffmpeg.
  EXPECT_FALSE(std::filesystem::exists(arguments_file()));
  EXPECT_TRUE(cache_files(project["id"].get<std::string>()).empty());
  EXPECT_EQ(error_of("upload_generation_reference", {{"projectId", project["id"]}}),
            "缺少字段 assetId");
}

TEST_F(GenerationToolsTest, TheCacheSendsAPictureOncePerAccount) {
  const auto file = picture("first.png", "64x48");
  const auto twin = home.path() / "twin.png";
  // Same bytes under another path and asset id: the second upload can be saved only if the cache
  // goes by content.
  std::filesystem::copy_file(file, twin);
  Json project =
      project_of({image_asset("one", "第一张", file), image_asset("two", "第二张", twin)});
  const std::string id = project["id"].get<std::string>();

  Json first = call("upload_generation_reference", {{"projectId", id}, {"assetId", "one"}});
  Json second = call("upload_generation_reference", {{"projectId", id}, {"assetId", "two"}});
  EXPECT_EQ(bodies("reference").size(), 1u);
  EXPECT_EQ(first["id"], "ref-1");
  // The cloud's id comes from the cache, but asset id and name are those of the current request.
  // That is why they must not be stored in the cache file.
  EXPECT_EQ(to_compact_json(second),
            R"({"id":"ref-1","width":64,"height":48,"assetId":"two","name":"第二张"})");

  // The cache file keeps the cloud's data alone, under the key of address, account and content.
  auto files = cache_files(id);
  ASSERT_EQ(files.size(), 1u);
  const std::string png = cloud.reference_pngs()[0];
  // The account id enters the key as JSON, so the text id keeps its quotes. The picture's part is
  // the hash of the PNG that was sent, not of the source file.
  EXPECT_EQ(files[0], sha256_hex(cloud.base_url() + ":\"user-a\":" + sha256_hex(png)) + ".json");
  EXPECT_EQ(to_compact_json(
                read_json_file(home.path() / "projects" / id / "generation-references" / files[0])),
            R"({"id":"ref-1","width":64,"height":48})");

  // References belong to an account, so the second login must not be given ref-1 although the
  // picture is the same.
  sign_in_as(kTokenB);
  Json other = call("upload_generation_reference", {{"projectId", id}, {"assetId", "one"}});
  EXPECT_EQ(other["id"], "ref-2");
  EXPECT_EQ(bodies("reference").size(), 2u);
  files = cache_files(id);
  EXPECT_EQ(files.size(), 2u);
  // Here the id is a number and stands in the key without quotes. `png` from the first upload can
  // be reused because both accounts were sent the same content.
  EXPECT_NE(std::find(files.begin(), files.end(),
                      sha256_hex(cloud.base_url() + ":42:" + sha256_hex(png)) + ".json"),
            files.end());
}

TEST_F(GenerationToolsTest, AReferenceReplyMustBeAnObjectOrNull) {
  const auto file = picture("still.png", "64x48");
  Json project = project_of({image_asset("a", "图", file)});
  const Json args = {{"projectId", project["id"]}, {"assetId", "a"}};
  const std::string id = project["id"].get<std::string>();

  // A reply of the wrong kind must fail before it is stored, or later calls would keep finding it
  // in the cache.
  cloud.set_reference_reply(Json::array({"ref"}));
  EXPECT_EQ(error_of("upload_generation_reference", args), "云服务响应无效");
  EXPECT_TRUE(cache_files(id).empty());

  // Null counts as a reply without data, so the answer holds just the two fields taken from the
  // asset.
  cloud.set_reference_reply(nullptr);
  EXPECT_EQ(to_compact_json(call("upload_generation_reference", args)),
            R"({"assetId":"a","name":"图"})");
  // A null reply is kept as it came, and read back the same way.
  ASSERT_EQ(cache_files(id).size(), 1u);
  const auto cached = home.path() / "projects" / id / "generation-references" / cache_files(id)[0];
  EXPECT_EQ(to_compact_json(read_json_file(cached)), "null");
  EXPECT_EQ(to_compact_json(call("upload_generation_reference", args)),
            R"({"assetId":"a","name":"图"})");

  // Valid JSON of the wrong kind: what is read from the cache passes the same check as a reply. It
  // ends in an error and not in a new upload.
  write_json_atomic(cached, "text");
  EXPECT_EQ(error_of("upload_generation_reference", args), "云服务响应无效");
  // The two uploads are the array reply and the null reply. Neither of the calls answered from the
  // cache file added one.
  EXPECT_EQ(bodies("reference").size(), 2u);
}

TEST_F(GenerationToolsTest, TheDraftChecksItsArgumentsInOrder) {
  Json project = new_project("P");
  const std::string id = project["id"].get<std::string>();
  std::string prompt;
  // The character takes three bytes in UTF-8, so 4000 of them make 12000 bytes. A limit of 4000
  // bytes would refuse this prompt, yet it passes, and one more character is too long.
  for (int i = 0; i < 4000; ++i)
    prompt += "画";
  ASSERT_EQ(prompt.size(), 12000u);
  EXPECT_EQ(call("prepare_media_generation",
                 {{"projectId", id}, {"mediaType", "video"}, {"prompt", prompt}})["prompt"],
            prompt);
  EXPECT_EQ(error_of("prepare_media_generation",
                     {{"projectId", id}, {"mediaType", "video"}, {"prompt", prompt + "画"}}),
            "描述过长");
  // The comparison is case-sensitive, and "all", which the model list accepts, is no type for a
  // draft.
  for (const char* type : {"Image", "all"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(error_of("prepare_media_generation", {{"projectId", id}, {"mediaType", type}}),
              "未知生成类型");
  }
  EXPECT_EQ(error_of("prepare_media_generation", {{"projectId", id}}), "缺少字段 mediaType");

  // Both arguments are bad here, a deleted project and a media type of 7. Getting the project's
  // message shows that the project is looked up before the type is checked.
  Json deleted = project_with([](Json& p) { p["deletedAt"] = "2026-01-01T00:00:00Z"; });
  // Taken from another tool and not written out, so the test follows the store's wording if that
  // changes.
  const std::string store_message = error_of("get_project", {{"projectId", deleted["id"]}});
  ASSERT_FALSE(store_message.empty());
  EXPECT_EQ(error_of("prepare_media_generation", {{"projectId", deleted["id"]}, {"mediaType", 7}}),
            store_message);

  // A prompt that is no text becomes an empty one and raises no error. The source is "manual"
  // because the fixture has cleared the agent variable and the call names no request.
  Json draft =
      call("prepare_media_generation", {{"projectId", id}, {"mediaType", "music"}, {"prompt", 12}});
  EXPECT_EQ(to_compact_json(draft),
            R"({"ui":"vantory.media-generation.v1","projectId":")" + id +
                R"(","mediaType":"music","prompt":"","source":{"origin":"manual"},)"
                R"("awaitingUser":true,"instructions":"A parameter card is shown in the Vantory )"
                R"(conversation. Wait for the user to select parameters and submit. This call )"
                R"(does not charge or create a generation job. Do not call a paid generation tool )"
                R"(for the same draft."})");
  // The draft writes and sends nothing, and leaves the project as it was.
  EXPECT_TRUE(cloud.calls().empty());
  // An equal revision shows that preparing a draft didn't save the project again.
  EXPECT_EQ(stored(id)["revision"], project["revision"]);
}

TEST_F(GenerationToolsTest, TheRequestSourceComesFromTheAgentTurnOrTheCaller) {
  const std::string id = new_project("P")["id"].get<std::string>();
  // Two different ids, so the expected text tells whether the file or the variable supplied the
  // request id.
  const std::string active = new_uuid();
  const std::string variable = new_uuid();
  const auto workspace = home.path() / "agent-workspaces" / id;
  const auto file = workspace / "active-request-id";
  const std::string long_call(201, 'c');

  struct Case {
    const char* name;
    bool agent_kind;
    // The file's content; "<folder>" makes it unreadable, "<none>" leaves it out.
    std::string file;
    std::optional<std::string> request_variable;
    // Null means that the caller passes no source.
    Json given;
    std::string expected;
  };
  // Inside a turn the file comes first, and a readable file settles the matter even if its content
  // is bad: "x" gives "manual" although the variable holds a good id. The variable counts only
  // when the file is missing or unreadable. Outside a turn both are ignored and only the caller's
  // source counts, with spaces around its id removed. A tool call id that is too long is emptied,
  // but the request id stays.
  const Case cases[] = {
      {"the turn's file with a line break", true, active + "\n", variable, nullptr,
       R"({"origin":"agent","requestId":")" + active + R"(","toolCallId":""})"},
      {"a file that holds no UUID", true, "x", variable, nullptr, R"({"origin":"manual"})"},
      {"an unreadable file", true, "<folder>", variable, nullptr,
       R"({"origin":"agent","requestId":")" + variable + R"(","toolCallId":""})"},
      {"no file", true, "<none>", variable, nullptr,
       R"({"origin":"agent","requestId":")" + variable + R"(","toolCallId":""})"},
      {"no file and no variable", true, "<none>", std::nullopt, nullptr, R"({"origin":"manual"})"},
      {"outside a turn", false, active, variable, nullptr, R"({"origin":"manual"})"},
      {"outside a turn, the caller's source", false, active, variable,
       Json{{"requestId", " " + active + " "}, {"toolCallId", "call-1"}},
       R"({"origin":"agent","requestId":")" + active + R"(","toolCallId":"call-1"})"},
      {"inside a turn the caller's id does not count", true, "x", std::nullopt,
       Json{{"requestId", active}, {"toolCallId", "call-1"}}, R"({"origin":"manual"})"},
      {"a tool call id of 201 bytes", false, "<none>", std::nullopt,
       Json{{"requestId", active}, {"toolCallId", long_call}},
       R"({"origin":"agent","requestId":")" + active + R"(","toolCallId":""})"},
      {"a braced id is kept as written", false, "<none>", std::nullopt,
       Json{{"requestId", "{" + active + "}"}},
       R"({"origin":"agent","requestId":"{)" + active + R"(}","toolCallId":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty folder. The unreadable case leaves a directory under the
    // file's name, which would block writing the file in a later case.
    std::filesystem::remove_all(workspace);
    std::filesystem::create_directories(workspace);
    // A directory in the file's place can't be read as a file by any user, whereas removed
    // permissions would not stop root.
    if (c.file == "<folder>")
      std::filesystem::create_directories(file);
    else if (c.file != "<none>")
      testing::write_file(file, c.file);
    // Declared inside the loop, so a turn set up for one case ends with it and doesn't reach the
    // next.
    std::optional<ScopedEnv> kind;
    if (c.agent_kind)
      kind.emplace("VANTORY_AGENT_KIND", "claude");
    ScopedEnv request("VANTORY_AGENT_REQUEST_ID", c.request_variable);
    EXPECT_EQ(to_compact_json(generation_request_source(id, c.given)), c.expected);
  }
}

} // namespace
} // namespace vantory
