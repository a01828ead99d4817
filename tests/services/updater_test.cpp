// The updater against a loopback release server, with releases signed at test time by the
// minisign program: the status and its events, signatures, failures, the one-operation rule, and
// the install's rename over the executable.
#include "common/test_support.h"
#include "services/fake_release.h"
#include "services/updater.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

// A minisign key pair made once for the whole run, and a second one that signs nothing valid.
struct Keys {
  TempDir folder;
  std::filesystem::path secret = folder / "release.key";
  std::filesystem::path other_secret = folder / "other.key";
  std::string public_key; // Base64 of the public key file, as the setting holds it
  Keys() {
    for (const auto& [pub, sec] : {std::pair{folder / "release.pub", secret},
                                   std::pair{folder / "other.pub", other_secret}}) {
      RunResult made = run_program(program_on_path("minisign"),
                                   {"-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()});
      EXPECT_EQ(made.exit_status, 0) << made.err;
    }
    public_key = encode_base64(read_file_bytes(folder / "release.pub"));
  }
};

Keys& keys() {
  static Keys* made = new Keys();
  return *made;
}

// Base64 of the signature file of `bytes`, as a manifest carries it.
std::string sign(const std::string& bytes, const std::string& comment, bool legacy = false,
                 bool other_key = false) {
  TempDir scratch;
  std::filesystem::path file = scratch / "release.bin";
  write_file_atomic(file, bytes);
  std::vector<std::string> args = {"-S",
                                   "-s",
                                   (other_key ? keys().other_secret : keys().secret).string(),
                                   "-m",
                                   file.string(),
                                   "-x",
                                   (scratch / "sig").string(),
                                   "-t",
                                   comment};
  if (legacy)
    args.push_back("-l");
  RunResult signed_file = run_program(program_on_path("minisign"), args);
  EXPECT_EQ(signed_file.exit_status, 0) << signed_file.err;
  return encode_base64(read_file_bytes(scratch / "sig"));
}

class UpdaterTest : public ::testing::Test {
protected:
  UpdaterTest() {
    std::filesystem::create_directories(program_dir);
    write_file_atomic(target, "old program");
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      if (name != "update-status")
        return;
      std::lock_guard lock(m_mutex);
      m_events.push_back(payload);
      m_event_times.push_back(m_now);
    });
  }
  ~UpdaterTest() override { set_ui_event_sink({}); }

  std::shared_ptr<Updater> make_updater() {
    UpdaterSetup setup;
    setup.settings.endpoints = {
        "https://vantory.app/api/desktop-update/{{target}}/{{arch}}/{{current_version}}"};
    setup.settings.pubkey = keys().public_key;
    setup.settings.require_signed_version = true;
    setup.agent_busy = [this] { return agent_running.load(); };
    setup.jobs = [this] {
      std::lock_guard lock(m_mutex);
      return jobs;
    };
    setup.restart = [this](const std::filesystem::path& program) { restarted_with = program; };
    setup.target = target;
    std::string base = release.base_url();
    setup.endpoint_origin = [base] { return base; };
    setup.current_version = "0.10.10";
    setup.download_stall = download_stall;
    // Each look at the clock is 30 ms after the one before.
    setup.now = [this] {
      std::lock_guard lock(m_mutex);
      m_now += 30ms;
      return m_now;
    };
    return std::make_shared<Updater>(setup);
  }

  std::string manifest(const std::string& signature, const std::string& version = "0.10.11",
                       std::optional<std::uint64_t> size = std::nullopt) {
    Json manifest = {{"version", version},
                     {"notes", "Faster export"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"url", release.release_url()},
                     {"signature", signature}};
    if (size)
      manifest["size"] = *size;
    return manifest.dump();
  }
  // A release of `size` bytes, signed for 0.10.11, offered by the manifest.
  std::string offer(std::size_t size = 300 * 1024, bool chunked = false) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>('a' + i % 26);
    release.set_release(bytes, 200, chunked);
    release.set_manifest(manifest(sign(bytes, "version:0.10.11")));
    return bytes;
  }

  std::vector<Json> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> found;
    for (const Json& event : events())
      found.push_back(event["phase"]);
    return found;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(program_dir))
      if (entry.path().filename().string().starts_with(".vantory-update-"))
        found.push_back(entry.path().filename().string());
    return found;
  }

  TempDir home;
  std::filesystem::path program_dir = home / "bin";
  std::filesystem::path target = program_dir / "vantory";
  FakeRelease release;
  std::atomic<bool> agent_running{false};
  std::chrono::seconds download_stall = kUpdateStallLimit;
  Json jobs = Json::array();
  std::optional<std::filesystem::path> restarted_with;
  std::mutex m_mutex; // guards jobs, m_events, m_event_times and m_now
  std::vector<Json> m_events;
  std::vector<std::chrono::steady_clock::time_point> m_event_times;
  std::chrono::steady_clock::time_point m_now{};
};

TEST_F(UpdaterTest, ChecksDownloadsAndGetsReadyAnnouncingEachChange) {
  auto updater = make_updater();
  EXPECT_EQ(
      updater->status().dump(),
      R"({"phase":"idle","version":null,"notes":null,"downloaded":0,"total":null,"error":null})");
  std::string bytes = offer();

  Json checked = updater->check();
  EXPECT_EQ(checked.dump(), R"({"phase":"available","version":"0.10.11","notes":"Faster export",)"
                            R"("downloaded":0,"total":null,"error":null})");
  auto requests = release.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/desktop-update/linux/x86_64/0.10.10");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");

  // The first piece arrives, then the server holds the rest back for a moment.
  release.close_gate();
  auto downloading = std::async(std::launch::async, [&] { return updater->download(); });
  ASSERT_TRUE(wait_until([&] { return release.waiting() && events().size() >= 4; }, 20s));
  Json first_progress = events()[3];
  release.open_gate();
  Json ready = downloading.get();
  EXPECT_EQ(first_progress["phase"], "downloading");
  EXPECT_GT(first_progress["downloaded"], 0);
  EXPECT_LE(first_progress["downloaded"], 64 * 1024);
  EXPECT_EQ(ready["phase"], "ready");
  EXPECT_EQ(ready["downloaded"], bytes.size());
  EXPECT_EQ(ready["total"], bytes.size());
  EXPECT_EQ(release.requests().back().header("Accept"), "application/octet-stream");

  std::vector<Json> seen = events();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0]["phase"], "checking");
  EXPECT_EQ(seen[1]["phase"], "available");
  EXPECT_EQ(seen[2]["phase"], "downloading");
  EXPECT_EQ(seen[2]["downloaded"], 0);
  EXPECT_EQ(seen.back(), ready);
  // Progress: the first piece at once, then at most one announcement each 100 ms.
  std::vector<std::size_t> progress;
  for (std::size_t i = 3; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["phase"], "downloading");
    EXPECT_EQ(seen[i]["total"], bytes.size());
    progress.push_back(i);
  }
  ASSERT_GE(progress.size(), 1u);
  EXPECT_EQ(seen[progress.front()], first_progress);
  for (std::size_t k = 1; k < progress.size(); ++k)
    EXPECT_GE(m_event_times[progress[k]] - m_event_times[progress[k - 1]], 100ms);

  // The release waits beside the executable; checks and downloads now only report.
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_EQ(read_file_bytes(program_dir / leftovers()[0]), bytes);
  std::size_t asked = release.requests().size();
  EXPECT_EQ(updater->check()["phase"], "ready");
  EXPECT_EQ(updater->download()["phase"], "ready");
  EXPECT_EQ(release.requests().size(), asked);
}

TEST_F(UpdaterTest, TheManifestMayNameTheReleaseUnderItsPlatform) {
  std::string bytes(2000, 'p');
  release.set_release(bytes);
  release.set_manifest(
      Json{{"version", "v0.10.11"},
           {"pub_date", "2026-12-01T00:00:00Z"},
           {"platforms",
            {{"windows-x86_64", {{"url", "https://example.com/x"}, {"signature", "x"}}},
             {"linux-x86_64",
              {{"url", release.release_url()}, {"signature", sign(bytes, "version:0.10.11")}}}}}}
          .dump());
  auto updater = make_updater();
  Json checked = updater->check();
  EXPECT_EQ(checked["phase"], "available");
  EXPECT_EQ(checked["version"], "0.10.11");
  EXPECT_TRUE(checked["notes"].is_null());
  EXPECT_EQ(updater->download()["phase"], "ready");

  // The same version as this build, and no release at all (204), are both "current".
  for (const std::string& body :
       {Json{{"version", "0.10.10"}, {"url", release.release_url()}, {"signature", "x"}}.dump(),
        std::string()}) {
    release.set_manifest(body, body.empty() ? 204 : 200);
    auto fresh = make_updater();
    EXPECT_EQ(fresh->check()["phase"], "current");
    EXPECT_EQ(error_of([&] { fresh->download(); }), "Check for updates first");
  }
}

TEST_F(UpdaterTest, AChunkedReleaseNeverKnowsItsTotal) {
  auto updater = make_updater();
  offer(200 * 1024, /*chunked=*/true);
  updater->check();
  Json ready = updater->download();
  EXPECT_EQ(ready["phase"], "ready");
  for (const Json& event : events())
    EXPECT_TRUE(event["total"].is_null()) << event.dump();
}

TEST_F(UpdaterTest, OnlyASignatureOfTheTrustedKeyForTheAnnouncedVersionPasses) {
  std::string bytes(1000, 'x');
  std::string flipped = bytes;
  flipped[500] = 'y';
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    std::string error; // empty: passes; else the start of the message
  };
  std::vector<Case> cases = {
      {"prehashed", sign(bytes, "version:0.10.11"), bytes, ""},
      {"legacy", sign(bytes, "version:0.10.11", /*legacy=*/true), bytes, ""},
      {"a flipped byte", sign(bytes, "version:0.10.11"), flipped,
       "The update signature does not match the downloaded release"},
      {"another key", sign(bytes, "version:0.10.11", false, /*other_key=*/true), bytes,
       "The update was signed with another key"},
      {"no version", sign(bytes, "timestamp:1765000000"), bytes,
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires."},
      {"another version", sign(bytes, "version:0.10.12"), bytes,
       "The update signature states version 0.10.12, but the endpoint announced version "
       "0.10.11. The endpoint response may have been tampered with to force installing a "
       "different release."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto updater = make_updater();
    release.set_release(test.served);
    release.set_manifest(manifest(test.signature));
    ASSERT_EQ(updater->check()["phase"], "available");
    Json done = updater->download();
    if (test.error.empty()) {
      EXPECT_EQ(done["phase"], "ready");
      EXPECT_TRUE(done["error"].is_null());
    } else {
      EXPECT_EQ(done["phase"], "available");
      EXPECT_TRUE(done["error"].get<std::string>().starts_with(test.error)) << done["error"];
      EXPECT_TRUE(leftovers().empty());
    }
    for (const std::string& name : leftovers())
      std::filesystem::remove(program_dir / name);
  }
  // The tampering message ends as the page expects.
  EXPECT_TRUE(std::string(cases.back().error)
                  .ends_with("The endpoint response may have been tampered with to force "
                             "installing a different release."));
}

TEST_F(UpdaterTest, FailuresOfTheCheckAndTheDownloadShowInTheStatus) {
  {
    SCOPED_TRACE("a plain http endpoint that is not this machine");
    UpdaterSettings settings;
    settings.endpoints = {"http://example.com/api/desktop-update/{{target}}"};
    SelfUpdater facility(settings, std::nullopt);
    EXPECT_EQ(error_of([&] { facility.check("0.10.10"); }),
              "The configured updater endpoint must use a secure protocol like `https`.");
  }
  std::string oversized = R"({"version":"0.10.11","pad":")" + std::string(17 << 20, 'x') + "\"}";
  for (const std::string& bad : {std::string("not json"), std::string(R"({"version":"0.10.11"})"),
                                 std::string(R"({"notes":"x"})"), std::string("[]"), oversized}) {
    SCOPED_TRACE(bad.substr(0, 40));
    release.set_manifest(bad);
    auto updater = make_updater();
    Json failed = updater->check();
    EXPECT_EQ(failed["phase"], "error");
    EXPECT_EQ(failed["error"], "Could not fetch a valid release JSON from the remote");
  }
  struct Case {
    int status;
    const char* message;
  } cases[] = {{404, "Download request failed with status: 404 Not Found"},
               {599, "Download request failed with status: 599 <unknown status code>"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.status);
    auto updater = make_updater();
    offer();
    release.set_release("", test.status);
    updater->check();
    Json failed = updater->download();
    EXPECT_EQ(failed["phase"], "available");
    EXPECT_EQ(failed["error"], test.message);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(UpdaterTest, OneOperationAtATime) {
  auto updater = make_updater();
  offer();
  release.close_gate();
  auto first = std::async(std::launch::async, [&] { return updater->check(); });
  ASSERT_TRUE(wait_until([&] { return release.waiting(); }, 20s));
  EXPECT_EQ(updater->check()["phase"], "checking"); // answers at once
  EXPECT_EQ(error_of([&] { updater->download(); }), "Update operation is already running");
  EXPECT_EQ(error_of([&] { updater->install(); }), "Update operation is already running");
  release.open_gate();
  EXPECT_EQ(first.get()["phase"], "available");
  EXPECT_EQ(release.requests().size(), 1u);

  // A cancel answers "downloading"; the download's end then announces "available".
  release.close_gate();
  auto download = std::async(std::launch::async, [&] { return updater->download(); });
  ASSERT_TRUE(wait_until([&] { return release.waiting(); }, 20s));
  EXPECT_EQ(updater->cancel_download()["phase"], "downloading");
  Json cancelled = download.get();
  release.open_gate();
  EXPECT_EQ(cancelled["phase"], "available");
  EXPECT_EQ(cancelled["downloaded"], 0);
  EXPECT_TRUE(cancelled["total"].is_null());
  EXPECT_EQ(events().back(), cancelled);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(updater->cancel_download(), cancelled); // nothing runs: nothing changes
}

TEST_F(UpdaterTest, InstallGuardsComeInTheirOrder) {
  auto updater = make_updater();
  EXPECT_EQ(error_of([&] { updater->install(); }), "Check for updates first");
  EXPECT_EQ(error_of([&] { updater->download(); }), "Check for updates first");
  offer();
  updater->check();
  EXPECT_EQ(error_of([&] { updater->install(); }), "Download the update first");
  updater->download();
  {
    std::lock_guard lock(m_mutex);
    jobs = Json::array({Json{{"id", "j1"}, {"status", "done"}}, Json{{"status", "running"}}});
  }
  agent_running = true;
  EXPECT_EQ(error_of([&] { updater->install(); }),
            "Finish the current Agent task before installing");
  agent_running = false;
  EXPECT_EQ(error_of([&] { updater->install(); }),
            "Finish the current media task before installing");
  EXPECT_EQ(updater->status()["phase"], "ready"); // the refusals changed nothing
}

TEST_F(UpdaterTest, InstallRenamesTheReleaseOverTheProgramAndQueuesTheRestart) {
  auto updater = make_updater();
  std::string bytes = offer();
  updater->check();
  updater->download();

  // A program path that cannot be replaced: the installer stays, and a retry succeeds.
  std::filesystem::remove(target);
  std::filesystem::create_directories(target / "busy");
  Json failed = updater->install();
  EXPECT_EQ(failed["phase"], "ready");
  EXPECT_FALSE(failed["error"].is_null());
  EXPECT_FALSE(restarted_with);
  std::filesystem::remove_all(target);

  Json installing = updater->install();
  EXPECT_EQ(installing["phase"], "installing");
  EXPECT_TRUE(updater->installing());
  ASSERT_TRUE(restarted_with);
  EXPECT_EQ(*restarted_with, target);
  EXPECT_EQ(read_file_bytes(target), bytes);
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_TRUE(leftovers().empty());

  // The new program did not start: the file is used up, so the release must be fetched again.
  Json restart_failed = updater->mark_update_install_failed("Exec format error");
  EXPECT_EQ(restart_failed["phase"], "available");
  EXPECT_EQ(restart_failed["error"], "Exec format error");
}

// A build without a release key: every check, download and install answers that updates are
// off, the status says so from the start, and nothing reaches the release server or the folder.
TEST_F(UpdaterTest, WithoutAPublicKeyUpdatesAreOffAndNothingIsAsked) {
  offer();
  UpdaterSetup setup;
  setup.settings.endpoints = {
      "https://vantory.app/api/desktop-update/{{target}}/{{arch}}/{{current_version}}"};
  setup.restart = [this](const std::filesystem::path& program) { restarted_with = program; };
  setup.target = target;
  std::string base = release.base_url();
  setup.endpoint_origin = [base] { return base; };
  Updater updater(setup);
  EXPECT_FALSE(updater.enabled());
  const Json off =
      Json{{"phase", "idle"}, {"version", nullptr}, {"notes", nullptr},
           {"downloaded", 0}, {"total", nullptr},   {"error", std::string(kUpdatesOff)}};
  EXPECT_EQ(updater.status(), off);
  const std::pair<const char*, std::function<Json()>> operations[] = {
      {"check", [&] { return updater.check(); }},
      {"download", [&] { return updater.download(); }},
      {"install", [&] { return updater.install(); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    try {
      operation();
      ADD_FAILURE() << "answered without a key";
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), std::string(kUpdatesOff));
    }
  }
  EXPECT_EQ(updater.cancel_download(), off);
  EXPECT_EQ(updater.status(), off);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(release.requests().empty());
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(restarted_with);
  EXPECT_EQ(read_file_bytes(target), "old program");
}

// For the calling thread only, while it lives: the superuser's rights to write into and search
// folders whose modes forbid it are given up, and taken back at the end. The thread keeps its
// identity, so whatever the superuser owns stays open to it by its owner's modes. Nothing
// changes for another user.
class WithoutModeOverride {
public:
  WithoutModeOverride() { set(false); }
  ~WithoutModeOverride() { set(true); }
  WithoutModeOverride(const WithoutModeOverride&) = delete;
  WithoutModeOverride& operator=(const WithoutModeOverride&) = delete;

private:
  static void set(bool held) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0) << std::strerror(errno);
    for (int right : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      const std::uint32_t bit = 1u << right;
      // Only what the thread may hold at all: an ordinary user has neither right.
      if (held)
        data[0].effective |= data[0].permitted & bit;
      else
        data[0].effective &= ~bit;
    }
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
  }
};

// A folder the release cannot be written into fails the download with the system's own text.
TEST_F(UpdaterTest, ADownloadIntoAFolderItCannotWriteFailsWithTheSystemsText) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* text;
  };
  const Case cases[] = {
      {"a missing folder", [&] { std::filesystem::remove_all(program_dir); },
       "No such file or directory"},
      {"a read-only folder",
       [&] { std::filesystem::permissions(program_dir, std::filesystem::perms(0555)); },
       "Permission denied"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::create_directories(program_dir);
    auto updater = make_updater();
    offer();
    updater->check();
    test.spoil();
    Json failed;
    {
      // The superuser writes into any folder: this thread gives up that right for the download,
      // and only that right. It stays the superuser, so that it still reaches what the download
      // loads from the system (the signature library, through the loader's cache) wherever the
      // system keeps it: a root whose folders are closed to other users, or a checkout in a home
      // of mode 700, is no obstacle, as it is not to the program.
      WithoutModeOverride narrowed;
      failed = updater->download();
    }
    EXPECT_EQ(failed["phase"], "available");
    EXPECT_NE(failed["error"].get<std::string>().find(test.text), std::string::npos)
        << failed["error"];
    if (std::filesystem::exists(program_dir)) {
      std::filesystem::permissions(program_dir, std::filesystem::perms(0755));
      EXPECT_TRUE(leftovers().empty());
    }
  }
}

// A release server that sends more than the manifest announced, or stops sending, ends the
// download with its own message and leaves no file beside the program.
TEST_F(UpdaterTest, ADownloadLongerThanTheManifestSaysOrStalledFailsAndLeavesNothing) {
  std::string bytes(300 * 1024, 'r');
  std::string signature = sign(bytes, "version:0.10.11");
  struct Case {
    const char* name;
    std::optional<std::uint64_t> size;
    bool stall;
    std::string error; // empty: the release arrives
  };
  const Case cases[] = {
      {"the size the manifest announced", bytes.size(), false, ""},
      {"more than the manifest announced", 100 * 1024, false,
       "The update download is larger than the 102400 bytes the manifest announced"},
      {"a server that stops sending", std::nullopt, true,
       "The update download stalled: nothing arrived for 1 s"},
  };
  download_stall = 1s;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto updater = make_updater();
    release.set_release(bytes);
    release.set_manifest(manifest(signature, "0.10.11", test.size));
    ASSERT_EQ(updater->check()["phase"], "available");
    // The first piece arrives, the rest is held back for longer than the stall limit.
    if (test.stall)
      release.close_gate();
    Json done = updater->download();
    release.open_gate();
    if (test.error.empty()) {
      EXPECT_EQ(done["phase"], "ready") << done["error"];
      continue;
    }
    EXPECT_EQ(done["phase"], "available");
    EXPECT_EQ(done["error"], test.error);
    EXPECT_TRUE(leftovers().empty());
  }
  // A size that is no count of bytes makes the manifest invalid.
  for (const char* size : {"0", "-5", "\"big\"", "1.5"}) {
    SCOPED_TRACE(size);
    Json bad = parse_json(manifest(signature));
    bad["size"] = parse_json(size);
    release.set_manifest(bad.dump());
    EXPECT_EQ(make_updater()->check()["error"],
              "Could not fetch a valid release JSON from the remote");
  }
}

// The install reads the release through the descriptor it was downloaded on: bytes changed under
// the name before the check, or another file put in its place after it, install nothing.
TEST_F(UpdaterTest, AReleaseChangedOrSwappedBeforeTheRenameIsNotInstalled) {
  struct Case {
    const char* name;
    bool swap_after_check;
  };
  const Case cases[] = {{"rewritten in place before the check", false},
                        {"swapped between the check and the rename", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    write_file_atomic(target, "old program");
    auto updater = make_updater();
    offer();
    updater->check();
    ASSERT_EQ(updater->download()["phase"], "ready");
    ASSERT_EQ(leftovers().size(), 1u);
    std::filesystem::path file = program_dir / leftovers()[0];
    const std::string evil = "#!/bin/sh\necho replaced\n";
    if (test.swap_after_check) {
      set_update_install_hook_for_testing([&](const std::filesystem::path& checked) {
        EXPECT_EQ(checked, file);
        write_file(program_dir / "evil", evil);
        std::filesystem::rename(program_dir / "evil", checked);
      });
    } else {
      UniqueFd writer(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(writer);
      write_all(writer.get(), evil);
    }
    Json failed = updater->install();
    set_update_install_hook_for_testing({});
    EXPECT_EQ(failed["phase"], "ready");
    EXPECT_EQ(failed["error"], "The downloaded update has changed since it was verified");
    EXPECT_FALSE(restarted_with);
    EXPECT_EQ(read_file_bytes(target), "old program");
    for (const std::string& name : leftovers())
      std::filesystem::remove(program_dir / name);
  }
}

// At the program's end a downloaded release that was not installed is removed, and so is one
// still downloading.
TEST_F(UpdaterTest, TheEndOfTheProgramRemovesItsReleaseFile) {
  {
    SCOPED_TRACE("downloaded");
    auto updater = make_updater();
    offer();
    updater->check();
    ASSERT_EQ(updater->download()["phase"], "ready");
    ASSERT_EQ(leftovers().size(), 1u);
    updater->shut_down();
    EXPECT_TRUE(leftovers().empty());
  }
  {
    SCOPED_TRACE("downloading");
    auto updater = make_updater();
    offer();
    updater->check();
    release.close_gate();
    auto download = std::async(std::launch::async, [&] { return updater->download(); });
    ASSERT_TRUE(wait_until([&] { return release.waiting(); }, 20s));
    ASSERT_EQ(leftovers().size(), 1u);
    updater->shut_down();
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(download.get()["phase"], "available");
    release.open_gate();
  }
}

// The clean-up at start takes only release files no process holds, and nothing else.
TEST(UpdateFiles, TheStartUpCleanUpRemovesOnlyUnheldReleaseFiles) {
  TempDir folder;
  TempDir outside;
  write_file(folder / "vantory", "program");
  write_file(folder / ".vantory-update-0f1e2d3c", "a download that was killed");
  write_file(folder / ".vantory-update-9a8b7c6d.part", "an older run's part file");
  write_file(folder / "notes.vantory-update-1", "another name");
  write_file(outside / "target", "not ours");
  std::filesystem::create_symlink(outside / "target", folder / ".vantory-update-link");
  std::filesystem::create_directories(folder / ".vantory-update-folder");
  UpdateFile held = UpdateFile::create(folder.path());
  write_all(held.fd(), "a release another run still holds");

  remove_stale_update_files(folder.path());

  std::vector<std::string> expected = {".vantory-update-folder", ".vantory-update-link",
                                       held.path().filename().string(), "notes.vantory-update-1",
                                       "vantory"};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left = names_in(folder.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(read_file_bytes(outside / "target"), "not ours");
  EXPECT_EQ(read_file_bytes(held.path()), "a release another run still holds");
  // Private to its owner while it waits.
  EXPECT_EQ(std::filesystem::status(held.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));

  // Let go without an install, the file goes with its holder.
  std::filesystem::path path = held.path();
  held.discard();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The whole install in a process of its own: a copy of a small program that updates itself as
// the desktop does. The release is a shell script that writes down who it is and with what.
TEST_F(UpdaterTest, ACopiedProgramInstallsTheReleaseOverItselfAndBecomesIt) {
  TempDir folder;
  std::filesystem::path copy = folder / "vantory";
  std::filesystem::copy_file(VANTORY_UPDATE_PROBE, copy);
  std::filesystem::path marker = folder / "marker";
  std::string script = "#!/bin/sh\necho \"$$ $0 $*\" > \"$PROBE_MARKER\"\n";
  release.set_release(script);
  release.set_manifest(manifest(sign(script, "version:0.10.11")));

  RunResult ran = run_program(copy, {"first", "second"},
                              {{"PROBE_ORIGIN", release.base_url()},
                               {"PROBE_PUBKEY", keys().public_key},
                               {"PROBE_PID_FILE", (folder / "pid").string()},
                               {"PROBE_MARKER", marker.string()}});
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(read_file_bytes(copy), script);
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  std::string pid = read_file_bytes(folder / "pid");
  EXPECT_EQ(read_file_bytes(marker), pid + " " + copy.string() + " first second\n");
  std::vector<std::string> left = names_in(folder.path());
  EXPECT_EQ(left, (std::vector<std::string>{"marker", "pid", "vantory"}));
}

} // namespace
} // namespace vantory::testing
