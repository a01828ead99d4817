/*
 * Sends real requests to servers on this machine and checks what ends them: a size cap, a stall, a
 * stop, a refused address, a redirect or a failed connection. The server can hold back the rest of
 * a body after a chosen byte, so such endings don't depend on lucky timing. Most tests set the
 * body with serve(), build the request with get(), run it, and then call release() where a body
 * was held. Failures are turned into text, so that one table can list very different outcomes. The
 * download tests at the end also look at the folder, which must hold the complete file or nothing.
 */
#include "common/fake_http_server.h"
#include "common/test_support.h"
#include "platform/http_client.h"
#include "support/sha256.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <thread>

namespace vantory {
namespace {

using testing::FakeHttpServer;
using testing::FileSizeLimit;
using testing::names_in;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// What "/bytes" answers: `bytes`, the first `first` of them at once and the rest after
// `release()` when `hold` is set (a stall when never released).
struct Body {
  std::string bytes;
  // With npos the whole body goes out as one piece, since the smaller of this and the body's size
  // is taken.
  std::size_t first = std::string::npos;
  // Takes effect only after the first piece, so at least that piece gets through.
  bool hold = false;
  // Chooses between a Content-Length and chunked transfer. With a length the client can refuse a
  // large body from the head alone; without one it has to count what arrives.
  bool declare_length = false;
};

// One server with "/bytes" (the body above), "/hop" (a 302 to `hop_target`) and "/echo" (200,
// "ok"), in plain or TLS mode.
class Served {
public:
  // The routes are set before the server starts and keep a pointer to this object, which therefore
  // must stay where it is; the mutex member already rules out copying and moving.
  explicit Served(FakeHttpServer::Mode mode = FakeHttpServer::Mode::Plain) : server(mode) {
    server.route("GET", "/bytes", [this](const httplib::Request&, httplib::Response& response) {
      // A copy taken under the lock, so a later serve() cannot change a reply under way. It is
      // shared because the provider runs after this handler has returned.
      auto body = std::make_shared<Body>(current());
      // httplib calls this repeatedly with the number of bytes sent so far. For 2000 bytes with
      // first = 1001 and no length declared, offset 0 sends 1001 bytes, offset 1001 waits and
      // sends the other 999, and offset 2000 ends the body.
      auto send = [this, body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->bytes.size()) {
          sink.done();
          return true;
        }
        if (offset > 0 && body->hold) {
          std::unique_lock lock(m_mutex);
          // A client that hangs up does not signal the condition, so the wait wakes every 20 ms to
          // see whether the connection can still be written to.
          while (!m_released && !m_stopping && sink.is_writable())
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
          // Returning false makes httplib drop the connection instead of finishing the body.
          if (m_stopping)
            return false;
        }
        std::size_t end =
            offset == 0 ? std::min(body->first, body->bytes.size()) : body->bytes.size();
        // The lock is released by now, so a slow client cannot block serve() or release().
        return sink.write(body->bytes.data() + offset, end - offset);
      };
      if (body->declare_length)
        response.set_content_provider(
            body->bytes.size(), "application/octet-stream",
            [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              return send(offset, sink);
            });
      else
        response.set_chunked_content_provider("application/octet-stream", send);
    });
    server.route("GET", "/hop", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      response.set_redirect(m_hop_target);
    });
    server.route("GET", "/echo", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    });
    server.start();
  }
  // Held replies are woken before the server stops, as their threads would otherwise stay in the
  // wait loop. The stop must happen here: server is the first member and is destroyed last, after
  // the mutex and condition its handlers use.
  ~Served() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    server.stop();
  }

  void serve(Body body) {
    std::lock_guard lock(m_mutex);
    m_body = std::move(body);
    // Arms the hold again, since an earlier release() would otherwise let the new body straight
    // through.
    m_released = false;
  }
  void hop_to(std::string target) {
    std::lock_guard lock(m_mutex);
    m_hop_target = std::move(target);
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }

  FakeHttpServer server;

private:
  Body current() {
    std::lock_guard lock(m_mutex);
    return m_body;
  }

  // Guards the fields below, which the test's thread writes while server threads read them.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Body m_body;
  std::string m_hop_target;
  bool m_released = false;
  bool m_stopping = false;
};

HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.allow_loopback_http = true;
  // Keeps a proxy set on the machine running the tests from getting between client and server.
  request.proxy = HttpProxy::Bypass;
  // Only the behaviour under test may end a request; this keeps a fault from hanging the run.
  request.time_limit = std::chrono::seconds(60);
  return request;
}

// The outcome as "<kind>: <message>", "cancelled: …", or "200 <body size>".
std::string outcome_of(const HttpRequest& request) {
  try {
    HttpReply reply = http_request(request);
    return std::to_string(reply.head.status) + " " + std::to_string(reply.body.size());
  } catch (const HttpError& error) {
    // Indexed by the numeric value of the error's kind, so the order must match the enum; a kind
    // inserted in its middle would shift every later name.
    static const char* const kinds[] = {"refused",  "connect",  "stalled",  "timed out",
                                        "too long", "redirect", "transfer", "status"};
    return std::string(kinds[static_cast<int>(error.kind())]) + ": " + error.message();
  } catch (const CancelledError& error) {
    return std::string("cancelled: ") + error.what();
  }
}

// A port where nothing listens any more.
int dead_port() {
  // Starting and stopping a server yields a port number that was in use a moment ago, so a
  // connection to it fails at once instead of waiting.
  FakeHttpServer gone;
  gone.start();
  int port = gone.port();
  gone.stop();
  return port;
}

TEST(HttpClient, LimitsRedirectsAddressesProxiesAndTrust) {
  Served plain;
  Served other; // another port: another origin
  Served tls(FakeHttpServer::Mode::Tls);
  other.hop_to("unused");
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());

  struct Case {
    std::string name;
    // Run inside the loop rather than while the table is built, because all cases share the
    // servers and each must set its body or redirect just before its own request.
    std::function<HttpRequest()> arrange;
    std::string expected;
    // Variables for this case only; std::nullopt removes one.
    std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  };
  const std::vector<Case> cases{
      {"a reply exactly at the cap",
       [&] {
         plain.serve({.bytes = std::string(1000, 'a')});
         HttpRequest request = get(plain.server.base_url() + "/bytes");
         // The cap is inclusive: 1000 bytes against a cap of 1000 pass.
         request.reply_cap = HttpReplyCap{1000, "too big"};
         return request;
       },
       "200 1000"},
      // The server holds the rest of its body: a client that went on reading would wait for it.
      {"a reply one byte over the cap, the rest held back",
       [&] {
         // The first piece is 1001 bytes, one above the cap, and the other 999 are held. The body
         // is chunked, so only counting can reveal the excess.
         plain.serve({.bytes = std::string(2000, 'a'), .first = 1001, .hold = true});
         HttpRequest request = get(plain.server.base_url() + "/bytes");
         request.reply_cap = HttpReplyCap{1000, "too big"};
         return request;
       },
       "too long: too big"},
      {"a declared length over the cap",
       [&] {
         plain.serve({.bytes = std::string(1001, 'a'), .declare_length = true});
         HttpRequest request = get(plain.server.base_url() + "/bytes");
         request.reply_cap = HttpReplyCap{1000, "too big"};
         return request;
       },
       "too long: too big"},
      // The overall limit is far away: only the stall limit can end this.
      {"a stall below the limit",
       [&] {
         // One byte arrives and 99 are held. The stall limit is one second, against the 60 seconds
         // overall that get() sets.
         plain.serve({.bytes = std::string(100, 'a'), .first = 1, .hold = true});
         HttpRequest request = get(plain.server.base_url() + "/bytes");
         request.stall = HttpStallLimit{1, std::chrono::seconds(1), "stalled here"};
         return request;
       },
       "stalled: stalled here"},
      {"http to an address that is not this machine",
       [&] { return get("http://192.0.2.1:9/echo"); },
       "refused: refused address: only https, or http to this machine where allowed"},
      {"http to this machine where the caller does not allow it",
       [&] {
         HttpRequest request = get(plain.server.base_url() + "/echo");
         request.allow_loopback_http = false;
         return request;
       },
       "refused: refused address: only https, or http to this machine where allowed"},
      {"a redirect where none are allowed is the reply",
       [&] {
         plain.hop_to(other.server.base_url() + "/echo");
         return get(plain.server.base_url() + "/hop");
       },
       "302 0"},
      {"more redirects than allowed",
       [&] {
         // The server redirects to itself without end, so three hops are followed and the next
         // redirect is the error.
         plain.hop_to(plain.server.base_url() + "/hop");
         HttpRequest request = get(plain.server.base_url() + "/hop");
         request.max_redirects = 3;
         return request;
       },
       "redirect: more than 3 redirects"},
      {"a hop refused by its check",
       [&] {
         plain.hop_to(other.server.base_url() + "/echo");
         HttpRequest request = get(plain.server.base_url() + "/hop");
         request.max_redirects = 1;
         // This is no HttpError, so outcome_of lets it through and the loop below marks it with
         // "<error>".
         request.check_hop = [](const HttpHop&) { throw Error("not there"); };
         return request;
       },
       "<error> not there"},
      {"a proxy for everything that is not there, bypassed",
       [&] { return get(plain.server.base_url() + "/echo"); },
       "200 2",
       {{"ALL_PROXY", dead}, {"http_proxy", dead}, {"no_proxy", std::nullopt}}},
      {"an https proxy that is not there, bypassed",
       [&] {
         HttpRequest request = get(tls.server.base_url() + "/echo");
         request.ca_file = tls.server.ca_file();
         return request;
       },
       "200 2",
       {{"https_proxy", dead}, {"ALL_PROXY", dead}, {"no_proxy", std::nullopt}}},
      {"the same proxy taken from the environment",
       [&] {
         HttpRequest request = get(tls.server.base_url() + "/echo");
         request.ca_file = tls.server.ca_file();
         // With the dead proxy honoured the request must fail. That shows the variables really are
         // effective, and that the bypassed cases above succeed because of the bypass.
         request.proxy = HttpProxy::FromEnvironment;
         return request;
       },
       "<connect>",
       {{"https_proxy", dead}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}}},
      {"TLS with the harness's authority",
       [&] {
         HttpRequest request = get(tls.server.base_url() + "/echo");
         request.ca_file = tls.server.ca_file();
         return request;
       },
       "200 2"},
      {"TLS with the system's authorities only",
       [&] { return get(tls.server.base_url() + "/echo"); }, "<connect>"},
      {"TLS to localhost with the harness's authority",
       [&] {
         HttpRequest request =
             get("https://localhost:" + std::to_string(tls.server.port()) + "/echo");
         request.ca_file = tls.server.ca_file();
         return request;
       },
       "200 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In place before arrange runs, and restored at the end of each round so that no proxy setting
    // leaks into the next case.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env)
      env.push_back(std::make_unique<ScopedEnv>(name, value));
    const std::size_t plain_before = plain.server.requests().size();
    std::string outcome;
    try {
      outcome = outcome_of(c.arrange());
    } catch (const std::exception& error) {
      outcome = std::string("<error> ") + error.what();
    }
    // Lets a held reply finish, so no server thread lingers into the next case.
    plain.release();
    // Only the start is compared, because the wording of a connection failure comes from beneath
    // the client.
    if (c.expected == "<connect>")
      EXPECT_TRUE(outcome.starts_with("connect: ")) << outcome;
    else
      EXPECT_EQ(outcome, c.expected);
    // The text alone would not show whether the address was refused before or after connecting; an
    // unchanged request count at the plain server does.
    if (outcome.starts_with("refused")) {
      EXPECT_EQ(plain.server.requests().size(), plain_before) << "a refused request connected";
    }
  }
}

TEST(HttpClient, ARedirectToAnotherOriginIsCheckedAndDropsCredentialsUnlessKept) {
  Served first;
  Served second;
  first.hop_to(second.server.base_url() + "/echo");
  struct Case {
    bool keep;
    std::string authorization;
  };
  // Both rounds use the same two servers, so the second server's record grows and the newest entry
  // is the one to check.
  for (const Case& c : {Case{false, ""}, Case{true, "Bearer secret"}}) {
    SCOPED_TRACE(c.keep);
    std::vector<HttpHop> hops;
    HttpRequest request = get(first.server.base_url() + "/hop");
    request.headers = {"Authorization: Bearer secret", "X-Kept: yes"};
    request.max_redirects = 2;
    request.credentials_across_origins = c.keep;
    request.check_hop = [&](const HttpHop& hop) { hops.push_back(hop); };
    HttpReply reply = http_request(request);
    EXPECT_EQ(reply.head.status, 200);
    EXPECT_EQ(reply.body, "ok");
    EXPECT_EQ(reply.head.url, second.server.base_url() + "/echo");
    ASSERT_EQ(hops.size(), 1u);
    EXPECT_EQ(hops[0].number, 1);
    EXPECT_EQ(hops[0].status, 302);
    EXPECT_EQ(hops[0].from, first.server.base_url() + "/hop");
    EXPECT_EQ(hops[0].to, second.server.base_url() + "/echo");
    // The host is the same and only the port differs, which already makes another origin.
    EXPECT_TRUE(hops[0].origin_changes);
    std::vector<testing::RecordedRequest> landed = second.server.requests_to("/echo");
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(landed.back().header("Authorization"), c.authorization);
    // An ordinary header crosses to the other origin in both rounds; only the credentials depend
    // on the setting.
    EXPECT_EQ(landed.back().header("X-Kept"), "yes");
  }
}

TEST(HttpClient, AStopDuringAStalledBodyEndsTheRequestAtItsNextLook) {
  Served plain;
  // No stall or time limit: only the stop can end this.
  plain.serve({.bytes = std::string(100, 'a'), .first = 10, .hold = true});
  HttpRequest request = get(plain.server.base_url() + "/bytes");
  // Removes the 60 seconds set by get(), so that they cannot end the request in place of the stop.
  request.time_limit = {};
  std::atomic<bool> stopping = false;
  std::atomic<int> looks_after_stop = 0;
  // Counts only the calls that find the stop already set. The first of them returns true, so a
  // second would mean the client went on after being told to stop.
  request.stop = [&] {
    if (stopping)
      ++looks_after_stop;
    return stopping.load();
  };
  std::vector<std::string> pieces;
  std::string outcome;
  std::thread running([&] {
    try {
      http_request(request, {}, [&](std::string_view piece) {
        pieces.emplace_back(piece);
        // Set from inside the body callback, so the stop falls while the transfer is under way and
        // ten bytes have arrived.
        stopping = true; // the server now holds the rest
      });
      outcome = "<no error>";
    } catch (const CancelledError& error) {
      outcome = error.what();
    }
  });
  // Joining before the results are read is what makes outcome and pieces usable here without a
  // lock.
  running.join();
  plain.release();
  EXPECT_EQ(outcome, kCancelledMessage);
  // One piece of ten bytes: nothing more was delivered after the stop.
  EXPECT_EQ(pieces, std::vector<std::string>{std::string(10, 'a')});
  // The predicate is asked every `kHttpStopPollInterval` at the least; the first true ends it.
  EXPECT_EQ(looks_after_stop, 1);
  EXPECT_LE(kHttpStopPollInterval, std::chrono::milliseconds(100));
}

TEST(HttpClient, TheHeadArrivesBeforeTheBody) {
  Served plain;
  plain.serve({.bytes = "abc", .declare_length = true});
  std::vector<std::string> events;
  http_request(
      get(plain.server.base_url() + "/bytes"),
      [&](const HttpHead& head) {
        // A missing length would show as 0, so the 3 expected below proves that the declared one
        // was passed on.
        events.push_back("head " + std::to_string(head.status) + " " +
                         std::to_string(head.content_length.value_or(0)) + " " + head.media_type());
      },
      [&](std::string_view piece) { events.push_back("body " + std::string(piece)); });
  EXPECT_EQ(events, (std::vector<std::string>{"head 200 3 application/octet-stream", "body abc"}));
}

// Pseudo-random bytes (xorshift), quick enough for tens of mebibytes in a debug build.
std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  // Fills whole groups of eight bytes; a remainder would stay zero, but the sizes used here are
  // multiples of eight. The fixed start value gives the same bytes on each run.
  for (std::size_t k = 0; k + 8 <= size; k += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + k, &state, 8);
  }
  return bytes;
}

TEST(DownloadToFile, SixtyFourMiBArriveWithTheirDigest) {
  Served plain;
  const std::string bytes = random_bytes(64 * 1024 * 1024);
  plain.serve({.bytes = bytes, .declare_length = true});
  TempDir folder;
  std::uint64_t last_received = 0;
  std::optional<std::uint64_t> last_total;
  HttpRequest request = get(plain.server.base_url() + "/bytes");
  request.receive_buffer_bytes = 256 * 1024;
  DownloadResult result =
      download_to_file(request, folder / "model.bin",
                       [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                         // Only the latest report is kept, so the checks below demand that the
                         // last one covers the complete file.
                         last_received = received;
                         last_total = total;
                       },
                       {}, {});
  // The digest is checked twice: here as computed by the download, and below from the file on
  // disk, so a fault in writing would show too.
  EXPECT_EQ(result.sha256, sha256_hex(bytes));
  EXPECT_EQ(result.bytes, bytes.size());
  EXPECT_EQ(last_received, bytes.size());
  EXPECT_EQ(last_total, bytes.size());
  // Also shows that no temporary name is left after success.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"model.bin"});
  EXPECT_EQ(sha256_hex(read_file(folder / "model.bin")), sha256_hex(bytes));
}

TEST(DownloadToFile, AFailureAtAnyPointLeavesNoFile) {
  Served plain;
  TempDir folder;
  struct Case {
    std::string name;
    Body body;
    DownloadLimits limits;
    // Makes the progress callback ask for a stop.
    bool stop_after_first_piece = false;
    std::optional<rlim_t> file_size_limit{};
    std::string expected;
  };
  // Four MiB is well above the 1 MiB file size limit and both first pieces below. In the cap case
  // 300000 bytes arrive against a limit of 200000 while the rest is held.
  const std::string megabytes = random_bytes(4 * 1024 * 1024);
  const std::vector<Case> cases{
      {"the cap",
       {.bytes = megabytes, .first = 300000, .hold = true},
       {.max_bytes = 200000, .max_bytes_message = "too big"},
       false,
       std::nullopt,
       "too big"},
      {"a stall",
       {.bytes = megabytes, .first = 100000, .hold = true},
       {.stall = std::chrono::seconds(1), .stall_message = "stalled"},
       false,
       std::nullopt,
       "stalled"},
      {"a stop",
       {.bytes = megabytes, .first = 100000, .hold = true},
       {},
       true,
       std::nullopt,
       kCancelledMessage},
      {"a write refused by the file size limit",
       {.bytes = megabytes, .declare_length = true},
       {},
       false,
       1024 * 1024,
       "File too large (os error 27)"},
      {"a status outside 200-299 makes no file",
       {.bytes = "x", .declare_length = true},
       {},
       false,
       std::nullopt,
       "HTTP status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plain.serve(c.body);
    // A fresh source for each case, because a requested stop cannot be taken back.
    std::stop_source stop;
    // No route exists for "/missing", which gives the 404. The path is chosen by the start of the
    // case's name, so renaming that case changes what it tests.
    std::string path = c.name.starts_with("a status") ? "/missing" : "/bytes";
    // The limit applies to the whole process, so it is lifted right after the download, before
    // anything else may need to write a file.
    std::optional<FileSizeLimit> limit;
    if (c.file_size_limit)
      limit.emplace(*c.file_size_limit);
    std::string outcome = testing::error_of([&] {
      download_to_file(
          get(plain.server.base_url() + path), folder / "model.bin",
          [&](std::uint64_t, std::optional<std::uint64_t>) {
            // Asking again on later reports has no effect, so the first one decides.
            if (c.stop_after_first_piece)
              stop.request_stop();
          },
          stop.get_token(), c.limits);
    });
    limit.reset();
    plain.release();
    EXPECT_EQ(outcome, c.expected);
    // The folder is shared by all cases, so a leftover would fail the following ones too.
    EXPECT_TRUE(names_in(folder.path()).empty());
  }
}

} // namespace
} // namespace vantory
