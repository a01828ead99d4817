#include "media/http_client.h"
#include "media/media_server.h"
#include "media/served_media_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <optional>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::HttpClient;
using testing::HttpReply;
using testing::write_file;
using Headers = std::vector<std::pair<std::string, std::string>>;

Headers file_headers(const std::string& type, std::size_t length,
                     std::optional<std::string> range = std::nullopt) {
  Headers headers{{"content-type", type},
                  {"accept-ranges", "bytes"},
                  {"content-length", std::to_string(length)},
                  {"access-control-allow-origin", "*"},
                  {"cache-control", "no-store"}};
  if (range)
    headers.emplace_back("content-range", "bytes " + *range);
  return headers;
}

// Larger than any socket buffers of a loopback connection.
constexpr std::size_t kHugeSize = 256u << 20;

const Headers kNotFound{{"content-length", "0"}};

Headers unsatisfiable(std::size_t size) {
  return {{"content-range", "bytes */" + std::to_string(size)}, {"content-length", "0"}};
}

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
    fs::resize_file(media / "huge.mp4", kHugeSize);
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
    write_file(projects() / project_id / "preview-a-prepared.mp4", "the prepared preview");
    server = MediaServer::start();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + path;
  }
  std::string media(const std::string& kind, const std::string& asset_id) const {
    return "/" + server->token() + "/" + project_id + "/" + kind + "/" + asset_id;
  }

  std::unique_ptr<MediaServer> server;
};

TEST_F(MediaServerTest, BaseAddressIsLoopbackWithAFreshToken) {
  EXPECT_EQ(server->base_url(),
            "http://127.0.0.1:" + std::to_string(server->port()) + "/" + server->token());
  EXPECT_NE(server->port(), 0);
  EXPECT_EQ(server->token().size(), 36u);
  EXPECT_NE(MediaServer::start()->token(), server->token());
}

TEST_F(MediaServerTest, RequestsOnOnePersistentConnection) {
  const std::string thousand = file_bytes(1000);
  const std::string hundred = file_bytes(100);
  const std::string long_file = file_bytes(300'000);
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    long status;
    Headers expected_headers;
    std::string body;
  };
  const std::string source = media("source", "a-thousand");
  const std::string tone = media("source", "a-hundred");
  const std::string empty = media("source", "a-empty");
  std::string upper_token = server->token();
  for (char& c : upper_token)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
      {"wrong token",
       "GET",
       "/" + std::string(36, '0') + "/" + project_id + "/source/a-thousand",
       {},
       404,
       kNotFound,
       ""},
      {"token in capitals",
       "GET",
       "/" + upper_token + "/" + project_id + "/source/a-thousand",
       {},
       404,
       kNotFound,
       ""},
      {"post with the wrong token",
       "POST",
       "/" + std::string(36, '0') + "/" + project_id + "/source/a-thousand",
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
  HttpClient client;
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = client.request(url(c.path), c.method, c.headers, "field=value");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers, c.expected_headers);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.new_connections, first ? 1 : 0);
    first = false;
  }
}

// A bare TCP client, for what a well-behaved HTTP library never sends: several requests in one
// write, an HTTP/1.0 request, malformed heads.
class RawConnection {
public:
  explicit RawConnection(std::uint16_t port) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A safety net against a server that never answers; a passing test never waits this long.
    timeval limit{60, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~RawConnection() { ::close(m_socket); }

  void send(std::string_view bytes) {
    EXPECT_EQ(::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void finish_sending() { ::shutdown(m_socket, SHUT_WR); }
  // The first `count` bytes the server sends.
  std::string receive_some(std::size_t count) {
    std::string received(count, '\0');
    EXPECT_EQ(::recv(m_socket, received.data(), count, MSG_WAITALL), static_cast<ssize_t>(count));
    return received;
  }
  // Everything the server sends until it closes the connection.
  std::string receive_all() {
    std::string received;
    char piece[4096];
    for (;;) {
      const ssize_t got = ::recv(m_socket, piece, sizeof piece, 0);
      if (got <= 0)
        return received;
      received.append(piece, static_cast<std::size_t>(got));
    }
  }

private:
  int m_socket;
};

TEST_F(MediaServerTest, WireFormOfPipelinedRequests) {
  const std::string source = media("source", "a-hundred");
  RawConnection connection(server->port());
  // A POST body of its own must be skipped, not read as the next request.
  connection.send("POST " + source + " HTTP/1.1\r\nHost: a\r\nContent-Length: 14\r\n\r\n" +
                  "GET / HTTP/1.1" + "GET " + source + " HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n" +
                  "\r\nHEAD " + source + " HTTP/1.1\r\n\r\n" + "GET " + source +
                  "?x HTTP/1.0\r\nRange: bytes=96-\r\n\r\n" + "GET " + source +
                  " HTTP/1.1\r\n\r\n");
  connection.finish_sending();
  const std::string hundred = file_bytes(100);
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

TEST_F(MediaServerTest, ConnectionOptions) {
  const std::string source = media("source", "a-hundred");
  const std::string head = "content-type: audio/wav\r\naccept-ranges: bytes\r\n"
                           "content-length: 100\r\naccess-control-allow-origin: *\r\n"
                           "cache-control: no-store\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string reply;
  };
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
    RawConnection connection(server->port());
    connection.send(c.request);
    connection.finish_sending();
    EXPECT_EQ(connection.receive_all(), c.reply);
  }
}

TEST_F(MediaServerTest, DestroyingTheServerEndsOpenConnections) {
  RawConnection idle(server->port());
  RawConnection sending(server->port());
  // An answer far larger than the socket buffers, which nobody reads on: its thread is left
  // blocked in the middle of sending the body.
  sending.send("GET " + media("source", "a-huge") + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(sending.receive_some(12), "HTTP/1.1 200");
  HttpClient client;
  EXPECT_EQ(client.request(url(media("source", "a-hundred"))).status, 200);
  server.reset();
  EXPECT_EQ(idle.receive_all(), "");
  EXPECT_LT(sending.receive_all().size(), kHugeSize);
}

} // namespace
} // namespace vantory
