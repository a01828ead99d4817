/*
 * Sends requests for media addresses to the scheme handler and checks the whole answer: status,
 * headers in order, and body. A table covers ranges, methods and malformed addresses against files
 * of known sizes, whose bytes are kept in a map for comparison. Answers for audio and video, and
 * those to a range, are limited to a window of 16 MiB held in memory. A long whole file of another
 * type comes back as an open file instead.
 */
#include "media/media_scheme.h"
#include "media/served_media_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <optional>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::write_file;
using Headers = std::vector<std::pair<std::string, std::string>>;

// 16 MiB, the most that an in-memory answer carries in these tests. kForty is 40 MiB, or
// 41,943,040 bytes, so a file of that size never fits in one window.
constexpr std::uint64_t kWindow = 16'777'216;
constexpr std::uint64_t kForty = 40ull << 20;

// Ordered lists are compared, so a change in the order of headers fails too. The range is passed
// without its unit: 0-3/1000 becomes bytes 0-3/1000. Without a range there must be no
// Content-Range at all.
Headers answer_headers(const std::string& type, std::uint64_t length,
                       std::optional<std::string> range = std::nullopt) {
  Headers headers{{"Content-Type", type},
                  {"Accept-Ranges", "bytes"},
                  {"Access-Control-Allow-Origin", "*"},
                  {"Content-Length", std::to_string(length)}};
  if (range)
    headers.emplace_back("Content-Range", "bytes " + *range);
  return headers;
}

// A range that cannot be met is answered with this one header, which gives the size so that a
// client can ask again.
Headers unsatisfiable(std::uint64_t size) {
  return {{"Content-Range", "bytes */" + std::to_string(size)}};
}

Headers headers_of(const MediaResponse& response) {
  Headers headers;
  for (const MediaHeader& header : response.headers)
    headers.emplace_back(header.name, header.value);
  return headers;
}

class MediaSchemeTest : public testing::ServedMediaTest {
protected:
  void SetUp() override {
    // The map serves twice: its entries are written to disk, and bodies are later compared with
    // slices of them. gone.mp4 is left out, so a-gone is an asset whose file does not exist.
    contents["big.mp4"] = file_bytes(kForty);
    contents["exact.mp4"] = file_bytes(kWindow);
    contents["big.mkv"] = file_bytes(kForty);
    contents["thousand.mp4"] = file_bytes(1000);
    contents["hundred.wav"] = file_bytes(100);
    contents["talk.mov"] = file_bytes(300);
    contents["empty.mp4"] = "";
    for (const auto& [name, bytes] : contents)
      write_file(media_dir() / name, bytes);
    make_project({
        {"a-big", "video", "big.mp4"},
        {"a-exact", "video", "exact.mp4"},
        {"a-mkv", "video", "big.mkv"},
        {"a-thousand", "video", "thousand.mp4"},
        {"a-hundred", "audio", "hundred.wav"},
        {"a-mov", "video", "talk.mov"},
        {"a-empty", "video", "empty.mp4"},
        {"a-gone", "video", "gone.mp4"},
    });
  }

  std::string path(const std::string& kind, const std::string& asset_id) const {
    return "/" + project_id + "/" + kind + "/" + asset_id;
  }

  std::map<std::string, std::string> contents;
};

TEST_F(MediaSchemeTest, Answers) {
  // The slice of a file that the body must equal. Left at its defaults, with no file name, it
  // demands an empty body.
  struct Body {
    std::string file;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
  };
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    // Each entry becomes a Range header of its own, in this order.
    std::vector<std::string> ranges;
    // An answer is 206 when it covers a range asked for, or when the window cuts a whole video
    // short, even with no range in the request. A well-formed range that selects nothing in the
    // file gives 416, and one that cannot be parsed gives 404. A value with a byte outside visible
    // ASCII is treated as if no range had been sent, so the small file there comes back whole with
    // 200.
    int status;
    Headers headers;
    std::optional<Body> body;
  };
  const std::string big = path("source", "a-big");
  const std::string thousand = path("source", "a-thousand");
  const std::string hundred = path("source", "a-hundred");
  const std::string empty = path("source", "a-empty");
  // The last byte is the first plus the length minus one. For bytes=-20000000 of 41943040 the
  // start is 21943040, and the window of 16777216 ends at 38720255. A suffix longer than the file
  // starts at 0. The number 18446744073709551615 is the largest that fits in 64 bits, so it
  // parses, lies past the end and gives 416; one more does not fit and gives 404. HEAD gets the
  // status and headers of GET, with no body.
  const std::vector<Case> cases{
      {"40 MiB video without a range",
       "GET",
       big,
       {},
       206,
       answer_headers("video/mp4", kWindow, "0-16777215/41943040"),
       Body{"big.mp4", 0, kWindow}},
      {"exactly 16 MiB video",
       "GET",
       path("source", "a-exact"),
       {},
       200,
       answer_headers("video/mp4", kWindow),
       Body{"exact.mp4", 0, kWindow}},
      {"open range on 40 MiB",
       "GET",
       big,
       {"bytes=0-"},
       206,
       answer_headers("video/mp4", kWindow, "0-16777215/41943040"),
       Body{"big.mp4", 0, kWindow}},
      {"open range near the end of 40 MiB",
       "GET",
       big,
       {"bytes=41943000-"},
       206,
       answer_headers("video/mp4", 40, "41943000-41943039/41943040"),
       Body{"big.mp4", 41943000, 40}},
      {"closed range longer than the window",
       "GET",
       big,
       {"bytes=100-30000000"},
       206,
       answer_headers("video/mp4", kWindow, "100-16777315/41943040"),
       Body{"big.mp4", 100, kWindow}},
      {"suffix longer than the window",
       "GET",
       big,
       {"bytes=-20000000"},
       206,
       answer_headers("video/mp4", kWindow, "21943040-38720255/41943040"),
       Body{"big.mp4", 21943040, kWindow}},
      {"open range on 1000 bytes",
       "GET",
       thousand,
       {"bytes=0-"},
       206,
       answer_headers("video/mp4", 1000, "0-999/1000"),
       Body{"thousand.mp4", 0, 1000}},
      {"closed range",
       "GET",
       thousand,
       {"bytes=10-19"},
       206,
       answer_headers("video/mp4", 10, "10-19/1000"),
       Body{"thousand.mp4", 10, 10}},
      {"only the first Range counts",
       "GET",
       thousand,
       {"bytes=10-19", "bytes=0-1"},
       206,
       answer_headers("video/mp4", 10, "10-19/1000"),
       Body{"thousand.mp4", 10, 10}},
      {"long suffix",
       "GET",
       hundred,
       {"bytes=-500"},
       206,
       answer_headers("audio/wav", 100, "0-99/100"),
       Body{"hundred.wav", 0, 100}},
      {"plus sign",
       "GET",
       hundred,
       {"bytes=+5-+9"},
       206,
       answer_headers("audio/wav", 5, "5-9/100"),
       Body{"hundred.wav", 5, 5}},
      {"start past a huge end",
       "GET",
       hundred,
       {"bytes=18446744073709551615-"},
       416,
       unsatisfiable(100),
       Body{}},
      {"zero suffix", "GET", hundred, {"bytes=-0"}, 416, unsatisfiable(100), Body{}},
      {"last before first", "GET", thousand, {"bytes=5-2"}, 416, unsatisfiable(1000), Body{}},
      {"first at the end", "GET", hundred, {"bytes=100-"}, 416, unsatisfiable(100), Body{}},
      {"only a dash", "GET", hundred, {"bytes=-"}, 404, {}, Body{}},
      {"no prefix", "GET", hundred, {"0-9"}, 404, {}, Body{}},
      {"capital prefix", "GET", hundred, {"Bytes=0-9"}, 404, {}, Body{}},
      {"empty value", "GET", hundred, {""}, 404, {}, Body{}},
      {"no dash", "GET", hundred, {"bytes=5"}, 404, {}, Body{}},
      {"space in a number", "GET", hundred, {"bytes=0- 9"}, 404, {}, Body{}},
      {"two ranges", "GET", hundred, {"bytes=0-1,4-5"}, 404, {}, Body{}},
      {"number too large", "GET", hundred, {"bytes=18446744073709551616-"}, 404, {}, Body{}},
      {"byte outside visible ASCII",
       "GET",
       thousand,
       {"bytes=0-9\x7f"},
       200,
       answer_headers("video/mp4", 1000),
       Body{"thousand.mp4", 0, 1000}},
      {"empty file", "GET", empty, {}, 404, {}, Body{}},
      {"empty file with a range", "GET", empty, {"bytes=0-"}, 404, {}, Body{}},
      {"head",
       "HEAD",
       big,
       {},
       206,
       answer_headers("video/mp4", kWindow, "0-16777215/41943040"),
       Body{}},
      {"head with a range",
       "HEAD",
       thousand,
       {"bytes=10-19"},
       206,
       answer_headers("video/mp4", 10, "10-19/1000"),
       Body{}},
      {"any method is served",
       "POST",
       hundred,
       {},
       200,
       answer_headers("audio/wav", 100),
       Body{"hundred.wav", 0, 100}},
      {"preview never prepared",
       "GET",
       path("preview", "a-mov"),
       {},
       200,
       answer_headers("video/quicktime", 300),
       Body{"talk.mov", 0, 300}},
      {"full scheme address with a query",
       "GET",
       "vantory-media://asset" + thousand + "?v=2",
       {"bytes=0-3"},
       206,
       answer_headers("video/mp4", 4, "0-3/1000"),
       Body{"thousand.mp4", 0, 4}},
      {"leading slashes",
       "GET",
       "//" + thousand,
       {"bytes=0-3"},
       206,
       answer_headers("video/mp4", 4, "0-3/1000"),
       Body{"thousand.mp4", 0, 4}},
      {"four segments", "GET", "/token" + thousand, {}, 404, {}, Body{}},
      {"two segments", "GET", "/" + project_id + "/source", {}, 404, {}, Body{}},
      {"trailing slash", "GET", thousand + "/", {}, 404, {}, Body{}},
      {"file gone", "GET", path("source", "a-gone"), {}, 404, {}, Body{}},
      {"unknown asset", "GET", path("source", "a-other"), {}, 404, {}, Body{}},
      {"unknown kind", "GET", path("sources", "a-thousand"), {}, 404, {}, Body{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaRequest request{c.method, c.target, {}};
    for (const std::string& range : c.ranges)
      request.headers.push_back({"Range", range});
    const MediaResponse response = handle_media_scheme_request(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(headers_of(response), c.headers);
    // None of these answers may hand over an open file, not even the ones that fill the window.
    EXPECT_FALSE(response.file_body);
    if (c.body && !c.body->file.empty()) {
      const std::string expected = contents.at(c.body->file).substr(c.body->first, c.body->length);
      EXPECT_EQ(response.body.size(), expected.size());
      // A plain truth check keeps a mismatch from printing up to 16 MiB of bytes; the size
      // comparison before it gives the first hint.
      EXPECT_TRUE(response.body == expected) << "the body differs";
    } else {
      EXPECT_EQ(response.body.size(), 0u);
    }
  }
}

// A whole file that is neither audio nor video is not bounded by the window, so it is handed
// over as an open file to stream rather than read into memory.
TEST_F(MediaSchemeTest, LongFileOfOtherTypeIsStreamed) {
  const MediaResponse response =
      handle_media_scheme_request(MediaRequest{"GET", path("source", "a-mkv"), {}});
  // The status is 200 and the length is the full 40 MiB, although that exceeds the window.
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(headers_of(response), answer_headers("application/octet-stream", kForty));
  EXPECT_EQ(response.body.size(), 0u);
  ASSERT_TRUE(response.file_body);
  EXPECT_EQ(response.file_body->offset, 0u);
  EXPECT_EQ(response.file_body->length, kForty);
  // Comparing the inode of the open descriptor with that of the named path shows that the handle
  // is on big.mkv itself, without reading 40 MiB.
  struct stat opened {};
  struct stat named {};
  ASSERT_EQ(::fstat(response.file_body->file.get(), &opened), 0);
  ASSERT_EQ(::stat((media_dir() / "big.mkv").c_str(), &named), 0);
  EXPECT_EQ(opened.st_ino, named.st_ino);

  // With a Range the same file is bounded by the window and read into memory.
  MediaRequest ranged{"GET", path("source", "a-mkv"), {{"range", "bytes=0-"}}};
  // The header name is in lower case here, so names have to match regardless of case. The range
  // asks for everything from 0, yet only one window comes back.
  const MediaResponse partial = handle_media_scheme_request(ranged);
  EXPECT_EQ(partial.status, 206);
  EXPECT_EQ(partial.body.size(), kWindow);
  EXPECT_FALSE(partial.file_body);
}

} // namespace
} // namespace vantory
