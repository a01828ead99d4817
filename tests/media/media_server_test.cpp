/*
 * Starts a real MediaServer on loopback and checks its replies down to the order of headers and
 * the bytes of bodies. The fixture writes media files and a project that names them, then starts
 * one server per test; tests of limits start a second server with a port and token of its own.
 * Ordinary requests go through HttpClient, which also tells whether a connection was reused, while
 * RawConnection sends the exact bytes that pipelining, timing and malformed heads need. Two tests
 * fork a child to use up its descriptors, and both stop the fixture's server before the fork.
 */
#include "media/http_client.h"
#include "media/media_server.h"
#include "media/served_media_fixture.h"
#include "store/project.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::HttpClient;
using testing::HttpReply;
using testing::write_file;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers of a served file in the order the server sends them; replies are compared as whole
// vectors, so the order here matters. `length` counts the bytes of the answer, not of the file:
// "bytes=10-19" of a 1000-byte file gives length 10 and range "10-19/1000".
Headers file_headers(const std::string& type, std::size_t length,
                     std::optional<std::string> range = std::nullopt) {
  Headers headers{{"content-type", type},
                  {"accept-ranges", "bytes"},
                  {"content-length", std::to_string(length)},
                  {"access-control-allow-origin", "*"},
                  {"cache-control", "no-store"}};
  // Only a 206 answer carries content-range, and it comes after all the others.
  if (range)
    headers.emplace_back("content-range", "bytes " + *range);
  return headers;
}

// Larger than any socket buffers of a loopback connection.
constexpr std::size_t kHugeSize = 256u << 20;

// A 404 for a request that had the right token. It has no "connection: close", since such a
// connection stays open; answers to a wrong token add that header.
const Headers kNotFound{{"content-length", "0"}};

Headers unsatisfiable(std::size_t size) {
  return {{"content-range", "bytes */" + std::to_string(size)}, {"content-length", "0"}};
}

// One project whose assets cover each source the tests ask for: tiny, empty, long and huge files,
// an image, a prepared preview and a file that is missing. GoogleTest builds a new fixture for
// each test, so a test may change files or stop the server without affecting the next.
class MediaServerTest : public testing::ServedMediaTest {
protected:
  void SetUp() override {
    const fs::path media = media_dir();
    write_file(media / "thousand.mp4", file_bytes(1000));
    write_file(media / "hundred.wav", file_bytes(100));
    write_file(media / "empty.mp4", "");
    write_file(media / "talk.mov", file_bytes(300));
    write_file(media / "prepared.mov", file_bytes(200));
    write_file(media / "still.png", file_bytes(64));
    write_file(media / "long.webm", file_bytes(300'000));
    write_file(media / "huge.mp4", "");
    // Growing an empty file gives 256 MiB that read as zeros without being written, so the set-up
    // stays quick.
    fs::resize_file(media / "huge.mp4", kHugeSize);
    // Each entry is an asset id, a kind and a file name. "gone.mp4" is never written, so that
    // "a-gone" is an asset the project knows but whose file is absent.
    make_project({
        {"a-thousand", "video", "thousand.mp4"},
        {"a-hundred", "audio", "hundred.wav"},
        {"a-empty", "video", "empty.mp4"},
        {"a-mov", "video", "talk.mov"},
        {"a-prepared", "video", "prepared.mov"},
        {"a-still", "image", "still.png"},
        {"a-long", "video", "long.webm"},
        {"a-gone", "video", "gone.mp4"},
        {"a-huge", "video", "huge.mp4"},
    });
    // The asset's own file is a .mov, yet its preview is an .mp4 found by this name, so the two
    // can be told apart by content type as well as by their bytes.
    write_file(projects() / project_id / "preview-a-prepared.mp4", "the prepared preview");
    server = MediaServer::start();
  }

  // Adds `path` unchanged, so that a test can pass doubled slashes, queries or escapes. Needs a
  // running server: it must not be called after server.reset().
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + path;
  }
  // The path of a media request: token, project, kind, asset. Neither `kind` nor `asset_id` is
  // checked or escaped, which lets the tables ask for unknown ones.
  std::string media(const std::string& kind, const std::string& asset_id) const {
    return "/" + server->token() + "/" + project_id + "/" + kind + "/" + asset_id;
  }

  // A pointer, so that a test can stop the server early. As a member of the derived class it is
  // destroyed before the base fixture's own members.
  std::unique_ptr<MediaServer> server;
};

TEST_F(MediaServerTest, BaseAddressIsLoopbackWithAFreshToken) {
  EXPECT_EQ(server->base_url(),
            "http://127.0.0.1:" + std::to_string(server->port()) + "/" + server->token());
  EXPECT_NE(server->port(), 0);
  EXPECT_EQ(server->token().size(), 36u);
  // The second server lives until the end of this statement, so both run at once when their tokens
  // are compared.
  EXPECT_NE(MediaServer::start()->token(), server->token());
}

// Sends a long table of requests over one connection, so that besides each answer it proves that
// no refusal (404, 405 or 416) closes a connection whose request had the right token. The method
// is judged before the asset: a POST to an unknown asset gets 405, not 404.
TEST_F(MediaServerTest, RequestsOnOnePersistentConnection) {
  const std::string thousand = file_bytes(1000);
  const std::string hundred = file_bytes(100);
  const std::string long_file = file_bytes(300'000);
  // Used by both tables below. The second fills only name, method and path; its other fields are
  // value-initialized and not read.
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    // Complete header lines as sent, unlike `expected_headers`, which holds pairs of name and
    // value.
    std::vector<std::string> headers;
    long status;
    Headers expected_headers;
    // Empty for HEAD even when content-length is not: the length tells what a GET would have sent.
    std::string body;
  };
  const std::string source = media("source", "a-thousand");
  const std::string tone = media("source", "a-hundred");
  const std::string empty = media("source", "a-empty");
  std::string upper_token = server->token();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper_token)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Range bounds are inclusive and cut to the file: "bytes=-30" of 100 bytes is 70-99, and
  // "bytes=123456-234566" is 234566 - 123456 + 1 = 111111 bytes. A range that cannot be read or
  // met gets 416 rather than the whole file, including 18446744073709551616, which is 2^64 and one
  // too many for 64 bits. The exception is a value with the byte 0xff, which is treated as if no
  // range had been sent. An empty file has no byte to offer, so each range on it fails, though a
  // plain GET gives 200.
  const std::vector<Case> cases{
      {"whole file", "GET", source, {}, 200, file_headers("video/mp4", 1000), thousand},
      {"open range",
       "GET",
       source,
       {"Range: bytes=0-"},
       206,
       file_headers("video/mp4", 1000, "0-999/1000"),
       thousand},
      {"closed range",
       "GET",
       source,
       {"Range: bytes=10-19"},
       206,
       file_headers("video/mp4", 10, "10-19/1000"),
       thousand.substr(10, 10)},
      {"long suffix",
       "GET",
       tone,
       {"Range: bytes=-500"},
       206,
       file_headers("audio/wav", 100, "0-99/100"),
       hundred},
      {"suffix",
       "GET",
       tone,
       {"Range: bytes=-30"},
       206,
       file_headers("audio/wav", 30, "70-99/100"),
       hundred.substr(70)},
      {"zero suffix", "GET", tone, {"Range: bytes=-0"}, 416, unsatisfiable(100), ""},
      {"only a dash", "GET", tone, {"Range: bytes=-"}, 416, unsatisfiable(100), ""},
      {"first at the end", "GET", tone, {"Range: bytes=100-"}, 416, unsatisfiable(100), ""},
      {"last before first", "GET", tone, {"Range: bytes=5-2"}, 416, unsatisfiable(100), ""},
      {"last far past the end",
       "GET",
       tone,
       {"Range: bytes=0-99999999999"},
       206,
       file_headers("audio/wav", 100, "0-99/100"),
       hundred},
      {"plus sign",
       "GET",
       tone,
       {"Range: bytes=+5-+9"},
       206,
       file_headers("audio/wav", 5, "5-9/100"),
       hundred.substr(5, 5)},
      {"capital prefix", "GET", tone, {"Range: Bytes=0-9"}, 416, unsatisfiable(100), ""},
      {"space after prefix", "GET", tone, {"Range: bytes= 0-9"}, 416, unsatisfiable(100), ""},
      {"two ranges", "GET", tone, {"Range: bytes=0-1,5-6"}, 416, unsatisfiable(100), ""},
      {"overflowing number",
       "GET",
       tone,
       {"Range: bytes=18446744073709551616-"},
       416,
       unsatisfiable(100),
       ""},
      {"other unit", "GET", tone, {"Range: items=0-9"}, 416, unsatisfiable(100), ""},
      {"byte outside visible ASCII",
       "GET",
       tone,
       {"Range: bytes=0-9\xff"},
       200,
       file_headers("audio/wav", 100),
       hundred},
      {"tab is visible enough", "GET", tone, {"Range: bytes=0-9\t,"}, 416, unsatisfiable(100), ""},
      {"empty file", "GET", empty, {}, 200, file_headers("video/mp4", 0), ""},
      {"empty file with a range", "GET", empty, {"Range: bytes=0-"}, 416, unsatisfiable(0), ""},
      {"empty file with a suffix", "GET", empty, {"Range: bytes=-5"}, 416, unsatisfiable(0), ""},
      {"head", "HEAD", source, {}, 200, file_headers("video/mp4", 1000), ""},
      {"head with a range",
       "HEAD",
       source,
       {"Range: bytes=0-9"},
       206,
       file_headers("video/mp4", 10, "0-9/1000"),
       ""},
      {"head unsatisfiable", "HEAD", tone, {"Range: bytes=5-2"}, 416, unsatisfiable(100), ""},
      {"long file whole",
       "GET",
       media("source", "a-long"),
       {},
       200,
       file_headers("video/webm", 300'000),
       long_file},
      {"long file middle",
       "GET",
       media("source", "a-long"),
       {"Range: bytes=123456-234566"},
       206,
       file_headers("video/webm", 111'111, "123456-234566/300000"),
       long_file.substr(123'456, 111'111)},
      {"preview never prepared",
       "GET",
       media("preview", "a-mov"),
       {},
       200,
       file_headers("video/quicktime", 300),
       file_bytes(300)},
      {"prepared preview",
       "GET",
       media("preview", "a-prepared"),
       {},
       200,
       file_headers("video/mp4", 20),
       "the prepared preview"},
      {"thumbnail of an image",
       "GET",
       media("thumbnail", "a-still"),
       {},
       200,
       file_headers("image/png", 64),
       file_bytes(64)},
      {"thumbnail never made", "GET", media("thumbnail", "a-thousand"), {}, 404, kNotFound, ""},
      {"file gone", "GET", media("source", "a-gone"), {}, 404, kNotFound, ""},
      {"unknown asset", "GET", media("source", "a-other"), {}, 404, kNotFound, ""},
      {"unknown kind", "GET", media("Source", "a-thousand"), {}, 404, kNotFound, ""},
      {"project id not a UUID",
       "GET",
       "/" + server->token() + "/x/source/a-thousand",
       {},
       404,
       kNotFound,
       ""},
      {"query ignored",
       "GET",
       source + "?v=3&t=1",
       {},
       200,
       file_headers("video/mp4", 1000),
       thousand},
      {"two leading slashes",
       "GET",
       "/" + source,
       {},
       200,
       file_headers("video/mp4", 1000),
       thousand},
      {"trailing slash", "GET", source + "/", {}, 404, kNotFound, ""},
      {"doubled slash inside",
       "GET",
       "/" + server->token() + "/" + project_id + "//source/a-thousand",
       {},
       404,
       kNotFound,
       ""},
      {"three segments",
       "GET",
       "/" + server->token() + "/" + project_id + "/source",
       {},
       404,
       kNotFound,
       ""},
      {"percent-encoded slash is no separator",
       "GET",
       "/" + server->token() + "/" + project_id + "/source%2Fa-thousand/x",
       {},
       404,
       kNotFound,
       ""},
      {"post with the right token",
       "POST",
       source,
       {},
       405,
       {{"allow", "GET, HEAD"}, {"content-length", "0"}},
       ""},
      {"post to a missing asset",
       "POST",
       media("source", "a-other"),
       {},
       405,
       {{"allow", "GET, HEAD"}, {"content-length", "0"}},
       ""},
      {"lower-case method",
       "get",
       source,
       {},
       405,
       {{"allow", "GET, HEAD"}, {"content-length", "0"}},
       ""},
      {"after the refusals the connection still serves",
       "GET",
       source,
       {"Range: bytes=999-"},
       206,
       file_headers("video/mp4", 1, "999-999/1000"),
       thousand.substr(999)},
  };
  // One client for both tables: whether its connection survives from case to case is part of what
  // is tested, so the order of the cases matters.
  HttpClient client;
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = client.request(url(c.path), c.method, c.headers, "field=value");
    EXPECT_EQ(reply.status, c.status);
    // Whole vectors are compared, so an extra, missing or misplaced header fails the case too.
    EXPECT_EQ(reply.headers, c.expected_headers);
    EXPECT_EQ(reply.body, c.body);
    // The first case opens the connection and each later one must reuse it; a 1 further on means
    // that the server closed it after the case before.
    EXPECT_EQ(reply.new_connections, first ? 1 : 0);
    first = false;
  }
  // A request without the token is answered and its connection closed: the next request needs
  // a new one.
  const std::vector<Case> tokenless{
      {"wrong token", "GET", "/" + std::string(36, '0') + "/" + project_id + "/source/a-thousand"},
      {"token in capitals", "GET", "/" + upper_token + "/" + project_id + "/source/a-thousand"},
      {"post with the wrong token", "POST",
       "/" + std::string(36, '0') + "/" + project_id + "/source/a-thousand"},
  };
  bool kept_open = true; // the table's connection carries the first of them
  for (const Case& c : tokenless) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = client.request(url(c.path), c.method, {}, "field=value");
    // The token is checked before the method: the POST gets 404 here, where the right token would
    // have brought 405. The capitals show that the comparison heeds case.
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.headers, (Headers{{"content-length", "0"}, {"connection", "close"}}));
    // The first case still travels on the table's connection, so it needs 0 new ones. Its answer
    // closes that connection, so the second and third need 1 each.
    EXPECT_EQ(reply.new_connections, kept_open ? 0 : 1);
    kept_open = false;
  }
}

// A bare TCP client, for what a well-behaved HTTP library never sends: several requests in one
// write, an HTTP/1.0 request, malformed heads.
class RawConnection {
public:
  // connect() returns once the kernel has completed the handshake, which can be before the server
  // accepts. A connection can therefore be made, and written to, while the server is at its bound
  // or out of descriptors.
  explicit RawConnection(std::uint16_t port) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A safety net against a server that never answers; a passing test never waits this long.
    timeval limit{60, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // EXPECT rather than ASSERT, as the latter returns from the function and cannot be used in a
    // constructor. After a failure the object exists but is not connected.
    EXPECT_EQ(::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~RawConnection() { ::close(m_socket); }

  // Sends all of `bytes` in one call; an empty view sends nothing and passes. MSG_NOSIGNAL turns a
  // write to a closed connection into a failed expectation, where SIGPIPE would end the whole test
  // program.
  void send(std::string_view bytes) {
    EXPECT_EQ(::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Closes only the sending half: the server sees the end of input after the queued requests, and
  // its answers can still be read. Without it, a connection that is kept alive would leave
  // receive_all() waiting for a limit to pass.
  void finish_sending() { ::shutdown(m_socket, SHUT_WR); }
  // The first `count` bytes the server sends.
  std::string receive_some(std::size_t count) {
    std::string received(count, '\0');
    // MSG_WAITALL blocks until all `count` bytes are there, the connection ends or the receive
    // limit passes. On a short read the expectation fails and the rest of the string stays filled
    // with zero bytes.
    EXPECT_EQ(::recv(m_socket, received.data(), count, MSG_WAITALL), static_cast<ssize_t>(count));
    return received;
  }
  // True when nothing arrives for `wait`.
  bool quiet_for(std::chrono::milliseconds wait) {
    pollfd ready{m_socket, POLLIN, 0};
    // A closed connection counts as readable too, so the result is false for an end as well as for
    // bytes.
    return ::poll(&ready, 1, static_cast<int>(wait.count())) == 0;
  }
  // True when the server closes the connection within `wait` (its end arrives, no bytes first).
  bool closed_within(std::chrono::milliseconds wait) {
    pollfd ready{m_socket, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
      return false;
    char byte;
    // Zero means an orderly end. A byte gives 1 and is consumed, and a reset gives -1; both make
    // the result false.
    return ::recv(m_socket, &byte, 1, MSG_DONTWAIT) == 0;
  }
  // Reads and drops `count` bytes of what the server sends; false when it ends first.
  bool drop(std::uint64_t count) {
    while (count > 0) {
      // At most 1 GiB is asked for at a time. recv may return less, so the loop subtracts what
      // really came.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 30));
      // The kernel drops the bytes without copying them out.
      const ssize_t got = ::recv(m_socket, nullptr, want, MSG_TRUNC);
      // Zero is the end of the connection, and a negative value an error or the receive limit;
      // either way bytes are missing.
      if (got <= 0)
        return false;
      count -= static_cast<std::uint64_t>(got);
    }
    return true;
  }
  // Everything the server sends until it closes the connection.
  std::string receive_all() {
    std::string received;
    char piece[4096];
    for (;;) {
      const ssize_t got = ::recv(m_socket, piece, sizeof piece, 0);
      // An error or the receive limit ends the reading just as a close does, so the result tells
      // what arrived, not why it stopped.
      if (got <= 0)
        return received;
      received.append(piece, static_cast<std::size_t>(got));
    }
  }

private:
  // Closed by the destructor. A copy of the object would close the same descriptor again, so the
  // tests that keep several connections hold them by unique_ptr.
  int m_socket;
};

// Five requests go out in one write and four answers come back, in order. The reply is compared
// byte for byte, so it also fixes where one answer ends and the next begins: the answer to HEAD
// announces 100 bytes and is followed at once by the next status line.
TEST_F(MediaServerTest, WireFormOfPipelinedRequests) {
  const std::string source = media("source", "a-hundred");
  // The POST body, "GET / HTTP/1.1", is exactly the 14 bytes its Content-Length announces; were it
  // not skipped, it would run into the GET after it. The empty line before HEAD must be passed
  // over as well.
  RawConnection connection(server->port());
  // A POST body of its own must be skipped, not read as the next request.
  connection.send("POST " + source + " HTTP/1.1\r\nHost: a\r\nContent-Length: 14\r\n\r\n" +
                  "GET / HTTP/1.1" + "GET " + source + " HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n" +
                  "\r\nHEAD " + source + " HTTP/1.1\r\n\r\n" + "GET " + source +
                  "?x HTTP/1.0\r\nRange: bytes=96-\r\n\r\n" + "GET " + source +
                  " HTTP/1.1\r\n\r\n");
  connection.finish_sending();
  const std::string hundred = file_bytes(100);
  // The headers before and after content-length, which differs from one answer to the next.
  const std::string common = "content-type: audio/wav\r\naccept-ranges: bytes\r\n";
  const std::string tail = "access-control-allow-origin: *\r\ncache-control: no-store\r\n";
  // The HTTP/1.0 request did not ask to keep the connection, so it is the last one answered.
  EXPECT_EQ(connection.receive_all(),
            "HTTP/1.1 405 Method Not Allowed\r\nallow: GET, HEAD\r\ncontent-length: 0\r\n\r\n"
            "HTTP/1.1 206 Partial Content\r\n" +
                common + "content-length: 4\r\n" + tail + "content-range: bytes 0-3/100\r\n\r\n" +
                hundred.substr(0, 4) + "HTTP/1.1 200 OK\r\n" + common + "content-length: 100\r\n" +
                tail + "\r\n" + "HTTP/1.1 206 Partial Content\r\n" + common +
                "content-length: 4\r\n" + tail +
                "content-range: bytes 96-99/100\r\nconnection: close\r\n\r\n" + hundred.substr(96));
}

// Checks when a connection stays open and which requests are refused outright. HTTP/1.1 stays open
// and HTTP/1.0 closes unless the client asks otherwise, and a refused head always closes, as the
// start of the next request can no longer be relied on.
TEST_F(MediaServerTest, ConnectionOptions) {
  const std::string source = media("source", "a-hundred");
  // The headers of a HEAD on the 100-byte file. With HEAD no body comes between two answers, which
  // keeps the expected text short.
  const std::string head = "content-type: audio/wav\r\naccept-ranges: bytes\r\n"
                           "content-length: 100\r\naccess-control-allow-origin: *\r\n"
                           "cache-control: no-store\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string reply;
  };
  // Where a second request follows but only one answer is expected, the server must have closed
  // without serving it. A chunked body is not skipped: the 405 closes the connection instead. The
  // oversized head has no end at all, so its 431 has to come from the size alone.
  const std::vector<Case> cases{
      // Two answers each: the connection outlives the first request.
      {"HTTP/1.0 asking to keep the connection",
       "HEAD " + source + " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\nHEAD " + source +
           " HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + head + "connection: keep-alive\r\n\r\nHTTP/1.1 200 OK\r\n" + head +
           "connection: close\r\n\r\n"},
      {"HTTP/1.1 asking to close",
       "HEAD " + source + " HTTP/1.1\r\nConnection: close\r\n\r\n" + "HEAD " + source +
           " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + head + "connection: close\r\n\r\n"},
      {"bare line feeds", "HEAD " + source + " HTTP/1.1\nHost: a\n\n",
       "HTTP/1.1 200 OK\r\n" + head + "\r\n"},
      {"chunked body",
       "POST " + source + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + "1\r\nx\r\n0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nallow: GET, HEAD\r\ncontent-length: 0\r\n"
       "connection: close\r\n\r\n"},
      {"two framings",
       "GET " + source + " HTTP/1.1\r\nContent-Length: 0\r\n" +
           "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {"no version", "GET " + source + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {"other version", "GET " + source + " HTTP/2.0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {"folded header", "GET " + source + " HTTP/1.1\r\nRange: bytes=0-1\r\n 2\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {"head too large", "GET " + source + " HTTP/1.1\r\nX: " + std::string(70'000, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\n"
       "connection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection of its own for each case, as nearly all of them end with the server closing it.
    RawConnection connection(server->port());
    connection.send(c.request);
    // Needed by the case with bare line feeds: its HTTP/1.1 connection would stay open, and the
    // end of input is what lets the server finish.
    connection.finish_sending();
    EXPECT_EQ(connection.receive_all(), c.reply);
  }
}

// Stops the server with three connections open: one that never sent a request, one in the middle
// of a huge body and one idle after an answer. reset() has to come back in spite of the blocked
// thread, or the test hangs.
TEST_F(MediaServerTest, DestroyingTheServerEndsOpenConnections) {
  RawConnection idle(server->port());
  RawConnection sending(server->port());
  // An answer far larger than the socket buffers, which nobody reads on: its thread is left
  // blocked in the middle of sending the body.
  sending.send("GET " + media("source", "a-huge") + " HTTP/1.1\r\n\r\n");
  // These 12 characters prove that the answer has begun, so the thread is past reading the request
  // when the server is stopped.
  EXPECT_EQ(sending.receive_some(12), "HTTP/1.1 200");
  HttpClient client;
  EXPECT_EQ(client.request(url(media("source", "a-hundred"))).status, 200);
  // Paths and addresses must be built before this point, since media() and url() use the server.
  server.reset();
  EXPECT_EQ(idle.receive_all(), "");
  // Only 12 bytes were read so far, so a complete answer would still bring the rest of its head
  // and the full 256 MiB body, more than kHugeSize. A smaller count shows that the body was cut.
  EXPECT_LT(sending.receive_all().size(), kHugeSize);
}

// Short limits, so that the tests of them take a second or two.
constexpr MediaServerLimits kQuickLimits{256, std::chrono::milliseconds(600),
                                         std::chrono::milliseconds(600)};

// A request for the first four bytes of "a-hundred" from `token`'s server, and its answer.
std::string first_four_request(const std::string& token, const std::string& project_id) {
  // The token is a parameter because the callers talk to servers of their own, whose tokens differ
  // from that of the fixture's server.
  return "GET /" + token + "/" + project_id +
         "/source/a-hundred HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n";
}
// Head and body together, so that receive_some() with this size reads exactly one answer and
// leaves the connection ready for the next. No connection header: HTTP/1.1 keeps it open.
const std::string kFirstFourAnswer = "HTTP/1.1 206 Partial Content\r\ncontent-type: audio/wav\r\n"
                                     "accept-ranges: bytes\r\ncontent-length: 4\r\n"
                                     "access-control-allow-origin: *\r\n"
                                     "cache-control: no-store\r\n"
                                     "content-range: bytes 0-3/100\r\n\r\n" +
                                     file_bytes(100).substr(0, 4);

TEST_F(MediaServerTest, SlowAndIdleClientsAreClosed) {
  // A second server beside the fixture's; requests to it need its own port and token.
  const auto quick = MediaServer::start(kQuickLimits);
  const std::string request = first_four_request(quick->token(), project_id);
  const std::string& answer = kFirstFourAnswer;
  {
    SCOPED_TRACE("head sent one byte a second");
    RawConnection connection(quick->port());
    bool closed = false;
    // Without a head limit the whole head would arrive and be answered.
    for (std::size_t i = 0; i < request.size() && !closed; ++i) {
      connection.send(request.substr(i, 1));
      // The wait doubles as the pause between bytes. At one second it exceeds the 600 ms limit,
      // and checking after each byte keeps the loop from writing to a connection already closed.
      closed = connection.closed_within(std::chrono::seconds(1));
    }
    EXPECT_TRUE(closed);
  }
  {
    SCOPED_TRACE("idle after an answer");
    RawConnection connection(quick->port());
    connection.send(request);
    EXPECT_EQ(connection.receive_some(answer.size()), answer);
    // The limit is 600 ms; the ten seconds only leave room for a slow machine. A second answer
    // would fail this too, as no bytes may come before the end.
    EXPECT_TRUE(connection.closed_within(std::chrono::seconds(10)));
  }
}

TEST_F(MediaServerTest, LongBodyReadSlowlyIsNotCut) {
  // 2 GB, sparse but for its last bytes, read far more slowly than the head and idle limits.
  constexpr std::uint64_t kSize = std::uint64_t{2} << 30;
  const fs::path file = media_dir() / "huge.mp4";
  // The project already names this file, so only its size changes. 2 GiB is 2^31 bytes, one more
  // than a signed 32-bit number can hold.
  fs::resize_file(file, kSize);
  {
    // Opened for reading as well as writing, because opening for writing alone would empty the
    // file.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kSize - 100));
    out << file_bytes(100);
  }
  const auto quick = MediaServer::start(kQuickLimits);
  RawConnection connection(quick->port());
  connection.send("GET /" + quick->token() + "/" + project_id + "/source/a-huge HTTP/1.1\r\n\r\n");
  const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: video/mp4\r\n"
                           "accept-ranges: bytes\r\ncontent-length: " +
                           std::to_string(kSize) +
                           "\r\naccess-control-allow-origin: *\r\ncache-control: no-store\r\n\r\n";
  // Reads the head exactly, so that the counts below start at the first byte of the body.
  EXPECT_EQ(connection.receive_some(head.size()), head);
  // Each pause is longer than either limit, and the whole read takes several times both.
  constexpr int kPieces = 4;
  for (int piece = 0; piece < kPieces; ++piece) {
    // 700 ms with the limits of 600 ms, so four pauses make 2.8 seconds.
    std::this_thread::sleep_for(std::max(kQuickLimits.idle, kQuickLimits.head) +
                                std::chrono::milliseconds(100));
    // A quarter of the file is 536,870,912 bytes. The last piece is 100 shorter, which leaves the
    // written bytes at the end to be read and compared.
    const std::uint64_t count = kSize / kPieces - (piece + 1 < kPieces ? 0 : 100);
    // ASSERT, because after a cut the remaining pieces and the final comparison would mean
    // nothing.
    ASSERT_TRUE(connection.drop(count)) << "piece " << piece;
  }
  // The only bytes of the body that were written rather than left as zeros: they match only if
  // nothing was lost or repeated on the way.
  EXPECT_EQ(connection.receive_some(100), file_bytes(100));
}

TEST_F(MediaServerTest, ConnectionsOverTheBoundWaitForAFreeOne) {
  MediaServerLimits limits;
  limits.connections = 2;
  const auto bounded = MediaServer::start(limits);
  const std::string request = first_four_request(bounded->token(), project_id);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawConnection>(bounded->port()));
    held.back()->send(request);
    // The answer proves that the server has taken the connection up, not merely that it stands in
    // the listen queue. Both places are thus in use before the third connection comes.
    EXPECT_EQ(held.back()->receive_some(kFirstFourAnswer.size()), kFirstFourAnswer);
  }
  RawConnection waiting(bounded->port());
  waiting.send(request);
  // Connecting and sending succeed although no place is free; the request waits unread in the
  // socket.
  EXPECT_TRUE(waiting.quiet_for(std::chrono::milliseconds(300)));
  // Closes one held connection, which frees its place. The waiting request is then answered
  // without being sent again.
  held.pop_back();
  EXPECT_EQ(waiting.receive_some(kFirstFourAnswer.size()), kFirstFourAnswer);
}

// Fills the server with connections that have not shown the token and checks that a request with
// it is still answered. With limits of an hour, no place comes free by itself during the test.
TEST_F(MediaServerTest, ConnectionsWithoutTheTokenCannotKeepThePageOut) {
  // Limits so long that a connection left open by the server would stay for the whole test.
  MediaServerLimits limits;
  limits.head = std::chrono::hours(1);
  limits.idle = std::chrono::hours(1);
  const auto bounded = MediaServer::start(limits);
  const std::string page_request = first_four_request(bounded->token(), project_id);
  struct Case {
    std::string name;
    std::string request;
    // The answer a token-less request gets before its connection is closed; none for a
    // connection that never completes a head.
    std::optional<std::string> answer;
  };
  const std::string not_found = "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n"
                                "connection: close\r\n\r\n";
  // The first three cases complete a head and must be closed right after their 404, even when a
  // valid request follows in the same write. The last two never complete one, so the server has to
  // make room while they are still open.
  const std::vector<Case> cases{
      {"one request for a wrong path", "GET /missing HTTP/1.1\r\n\r\n", not_found},
      {"a media path with a wrong token",
       "GET /00000000-0000-4000-8000-000000000000/" + project_id +
           "/source/a-hundred HTTP/1.1\r\n\r\n",
       not_found},
      {"a wrong path, then the page's request on the same connection",
       "GET /missing HTTP/1.1\r\n\r\n" + page_request, not_found},
      {"nothing at all", "", std::nullopt},
      {"a head never finished", "GET /" + bounded->token(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so that each case closes its connections before the next one
    // begins on the same server.
    std::vector<std::unique_ptr<RawConnection>> held;
    // As many connections as the server has places, so that the page finds none left unless the
    // server frees one.
    for (std::size_t i = 0; i < limits.connections; ++i) {
      held.push_back(std::make_unique<RawConnection>(bounded->port()));
      held.back()->send(c.request);
    }
    if (c.answer) {
      for (auto& connection : held) {
        ASSERT_EQ(connection->receive_some(c.answer->size()), *c.answer);
        // Needs an orderly end: a reset makes recv fail, and the check with it.
        EXPECT_TRUE(connection->closed_within(std::chrono::seconds(10)));
      }
    }
    // All 256 are still open on this side; the page's request is answered all the same (the
    // connection's 60 s receive limit stands in for a page that is never served).
    RawConnection page(bounded->port());
    page.send(page_request);
    EXPECT_EQ(page.receive_some(kFirstFourAnswer.size()), kFirstFourAnswer);
    // The page's connection stays usable while further token-less connections arrive.
    for (std::size_t i = 0; i < limits.connections / 2; ++i)
      held.push_back(std::make_unique<RawConnection>(bounded->port()));
    // The page's connection is now idle after an answer, with half the bound in newcomers beside
    // it. It must not be the one given up for them.
    page.send(page_request);
    EXPECT_EQ(page.receive_some(kFirstFourAnswer.size()), kFirstFourAnswer);
  }
}

// Counts the entries of the process's descriptor folder under /proc, which ties the tests using it
// to Linux. A process that counts its own also counts the one opened for this walk. An error ends
// the count early, and a folder that cannot be opened gives 0.
std::size_t open_descriptors(pid_t process) {
  const fs::path folder = "/proc/" + std::to_string(process) + "/fd";
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}

TEST_F(MediaServerTest, ServesAgainAfterRunningOutOfDescriptors) {
  // The server runs in a child whose descriptor limit is a dozen above what it has open. The
  // fixture's own server stops first: a child forked while other threads run may find their locks
  // held for ever.
  server.reset();
  // The first pipe brings the child's limit, port and token to the parent. The second carries no
  // data: it keeps the child running until the parent closes its end.
  int to_parent[2];
  int from_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(from_parent), 0);
  const std::size_t spare = 12;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(from_parent[1]);
    // The desktop keeps read projects, so that serving a file opens only the file.
    enable_project_cache();
    // Taken before the server starts, so the server's own descriptors come out of the spare ones
    // too.
    const rlim_t limit = open_descriptors(::getpid()) + spare;
    const rlimit lowered{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
      ::_exit(2);
    // A head limit longer than the test, so that only the descriptors run out.
    const auto server = MediaServer::start({256, std::chrono::minutes(5), std::chrono::minutes(5)});
    // One short line in a single write, which a pipe delivers whole, so one read in the parent is
    // enough.
    const std::string reply =
        std::to_string(limit) + " " + std::to_string(server->port()) + " " + server->token();
    if (::write(to_parent[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
      ::_exit(3);
    ::close(to_parent[1]);
    char byte;
    // Blocks until the parent closes its writing end. The child's own copy of that end had to be
    // closed above, or the end would never be seen. The child leaves by _exit so that it does not
    // run the parent's remaining tests and clean-up.
    while (::read(from_parent[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(to_parent[1]);
  ::close(from_parent[0]);
  std::string reply(256, '\0');
  // A failed read returns -1, which becomes an empty reply. The check of the token's length then
  // fails and prints it.
  reply.resize(static_cast<std::size_t>(
      std::max<ssize_t>(0, ::read(to_parent[0], reply.data(), reply.size()))));
  ::close(to_parent[0]);
  std::istringstream words(reply);
  std::size_t limit = 0;
  int port = 0;
  std::string token;
  words >> limit >> port >> token;
  ASSERT_EQ(token.size(), 36u) << reply;
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/" +
                              project_id + "/source/a-hundred";
  HttpClient client;
  // One request served before the crowd comes: the sanitizers check a connection thread's first
  // start with a pipe of their own, which a process out of descriptors cannot open.
  EXPECT_EQ(client.request(address, "GET", {"Range: bytes=10-19"}).status, 206);

  {
    // More connections than the child has descriptors: the listen queue holds the rest.
    std::vector<std::unique_ptr<RawConnection>> crowd;
    // 12 + 8 = 20 connections.
    for (std::size_t i = 0; i < spare + 8; ++i)
      crowd.push_back(std::make_unique<RawConnection>(static_cast<std::uint16_t>(port)));
    bool exhausted = false;
    // Up to 400 waits of 25 ms, ten seconds in all, for the child to reach its limit.
    for (int wait = 0; wait < 400 && !exhausted; ++wait) {
      exhausted = open_descriptors(child) >= limit;
      if (!exhausted)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(exhausted);
    // Accept has failed for lack of descriptors, and goes on failing for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The connections of the crowd still hold descriptors until their threads see them closed:
  // the file is busy meanwhile, never missing.
  HttpReply served = client.request(address, "GET", {"Range: bytes=10-19"});
  // Only 503 is tried again, for up to 200 waits of 50 ms. A 404 ends the loop and fails the test,
  // since a file that could not be opened for want of descriptors must not be reported as missing.
  for (int attempt = 0; attempt < 200 && served.status == 503; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    served = client.request(address, "GET", {"Range: bytes=10-19"});
  }
  EXPECT_EQ(served.status, 206);
  EXPECT_EQ(served.body, file_bytes(100).substr(10, 10));

  ::close(from_parent[1]);
  int status = 0;
  // Must come after the parent has closed its end of the second pipe, or both processes would wait
  // for each other.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED is checked first because the exit code means nothing when a signal ended the child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Calls the request handler directly, with no server or socket, so that the one descriptor it
// lacks is the one for the file.
TEST_F(MediaServerTest, AFileThatCannotBeOpenedForWantOfDescriptorsIsBusyNotMissing) {
  // Stopped for the sake of the fork, as in the test above; this test sends nothing to a server.
  server.reset();
  // The first path segment equals the token passed to the handler below, so any fixed word will
  // do.
  const MediaRequest request{"GET", "/token/" + project_id + "/source/a-hundred", {}};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Once with descriptors to spare (the project is read then and kept, as the desktop keeps
    // it), once with none.
    enable_project_cache();
    // Shows that the request is valid and, with the cache on, leaves the project in memory.
    // Otherwise the second call could fail on reading the project and not on the media file.
    if (handle_media_request(request, "token").status != 200)
      ::_exit(2);
    const rlim_t limit = open_descriptors(::getpid()) + 4;
    const rlimit lowered{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
      ::_exit(3);
    // Takes each descriptor left under the limit; the loop ends when dup fails.
    while (::dup(STDERR_FILENO) >= 0) {
    }
    const MediaResponse busy = handle_media_request(request, "token");
    // Retry-after must be the only header, and the answer must hold no file.
    const bool retry = busy.headers.size() == 1 && busy.headers[0].name == "retry-after" &&
                       busy.headers[0].value == "1";
    ::_exit(busy.status == 503 && retry && !busy.file_body ? 0 : busy.status % 100 + 10);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A wrong answer leaves its trace in the exit code: a 404 exits with 14, clear of the 2 and 3
  // used for a failed set-up.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Plants symbolic links where the server looks for thumbnails, previews and waveforms, all
// pointing outside the project's folder, and expects 404 for each.
TEST_F(MediaServerTest, DerivedFilesSwappedForLinksAreRefused) {
  const fs::path folder = projects() / project_id;
  write_file(home.path() / "secret.jpg", "not a thumbnail");
  fs::create_symlink(home.path() / "secret.jpg", folder / "thumb-a-thousand.jpg");
  // This asset has no prepared preview otherwise, and its source would be served in that case.
  // With a link in place the answer is 404, so a refused preview does not fall back to the source.
  fs::create_symlink(home.path() / "secret.jpg", folder / "preview-a-mov.mp4");
  fs::create_symlink(home.path() / "secret.jpg", folder / "wave-a-hundred.png");
  // A real derived file beside them is served.
  write_file(folder / "thumb-a-mov.jpg", "a thumbnail");
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const std::vector<Case> cases{
      {media("thumbnail", "a-thousand"), 404, ""},
      {media("preview", "a-mov"), 404, ""},
      {media("waveform", "a-hundred"), 404, ""},
      {media("thumbnail", "a-mov"), 200, "a thumbnail"},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = client.request(url(c.path));
    EXPECT_EQ(reply.status, c.status);
    // Checked for the refusals too: their body must be empty, with nothing of the linked file in
    // it.
    EXPECT_EQ(reply.body, c.body);
  }
}

} // namespace
} // namespace vantory
