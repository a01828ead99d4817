/*
 * Runs the document reader and the atomic writer against real files in temporary folders. Writing
 * goes through a temporary file that is then moved into place, so the tests look at the folder
 * listing as well as the content: after success or failure no temporary file may remain. The
 * reading side covers error messages, nesting depth, large files read in pieces and size limits.
 */
#include "common/test_support.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/json_raw.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {
namespace {

using testing::names_in;

using testing::TempDir;

TEST(WriteJsonAtomic, CreatesThenReplacesTheWholeDocument) {
  TempDir dir;
  auto target = dir / "project.json";
  Json first = parse_json(R"({"b":1,"a":{"list":[1,2,{"x":"y"}]}})");
  write_json_atomic(target, first);
  EXPECT_EQ(testing::read_file(target), to_pretty_json(first));
  EXPECT_EQ(to_compact_json(read_json_file(target)), to_compact_json(first));

  write_json_atomic(target, Json{{"c", 3}});
  // Two spaces of indent and no newline at the end; nothing of the longer first document is left
  // behind.
  EXPECT_EQ(testing::read_file(target), "{\n  \"c\": 3\n}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"project.json"});
}

// Snapshots kept as text go to the file in their own writes, between the buffered small values:
// the file must hold every piece once, in its place.
TEST(WriteJsonAtomic, LargeRawSnapshotsLandInTheirPlaceAmongSmallValues) {
  TempDir dir;
  auto target = dir / "project.json";
  // The number also picks the fill letter, 0 for 'a' and 1 for 'b', so a swapped or repeated
  // snapshot changes the file's content.
  auto snapshot = [](std::size_t bytes, int number) {
    return Json{{"reason", number}, {"text", std::string(bytes, static_cast<char>('a' + number))}};
  };
  Json history = Json::array();
  // Small and large sizes alternate, from 5 bytes to 3 MiB, so the writer has to switch between
  // its two ways of writing several times in one document.
  const std::size_t sizes[] = {10, 70'000, 3 << 20, 100, 65'530, 2 << 20, 5};
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    history.push_back(
        make_raw_json(snapshot(sizes[i], static_cast<int>(i)), kTopLevelElementIndent));
  Json document{{"id", "p"}, {"history", history}, {"lastAction", "x"}};
  write_json_atomic(target, document);

  // The same document built from ordinary values. Its dump must match byte for byte, so the raw
  // snapshots need to carry the indentation of their depth already.
  Json parsed = Json{{"id", "p"}, {"history", Json::array()}, {"lastAction", "x"}};
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    parsed["history"].push_back(snapshot(sizes[i], static_cast<int>(i)));
  // A plain comparison keeps a failure from printing several megabytes of text.
  EXPECT_TRUE(testing::read_file(target) == parsed.dump(2, ' ', false));
}

// The second argument goes between the stem and ".tmp"; a name without an extension simply has
// both added.
TEST(WriteJsonAtomic, TemporaryNameReplacesTheExtension) {
  EXPECT_EQ(temporary_path_for("/d/project.json", "u"), "/d/project.u.tmp");
  EXPECT_EQ(temporary_path_for("/d/settings.json", "u"), "/d/settings.u.tmp");
  EXPECT_EQ(temporary_path_for("/d/record", "u"), "/d/record.u.tmp");
}

TEST(WriteJsonAtomic, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  EXPECT_THROW(write_json_atomic(dir / "missing" / "project.json", Json::object()), Error);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteJsonAtomic, FailedRenameLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  // A folder in the target's place makes the final rename fail after the data was written.
  std::filesystem::create_directory(dir / "doc.json");
  // The file inside shows that the folder in the target's place was neither replaced nor emptied.
  testing::write_file(dir / "doc.json" / "keep", "x");
  EXPECT_THROW(write_json_atomic(dir / "doc.json", Json{{"a", 1}}), Error);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
  EXPECT_EQ(testing::read_file(dir / "doc.json" / "keep"), "x");
}

TEST(ReadJsonFile, ReportsFileAndReaderErrors) {
  TempDir dir;
  testing::write_file(dir / "empty.json", "");
  // The second '{' is the ninth character, which is where the error must point. White space after
  // the document, as in spaces.json, is accepted.
  testing::write_file(dir / "trailing.json", "{\"a\":1} {}");
  testing::write_file(dir / "spaces.json", "{\"a\":1}\n \n");
  struct Case {
    const char* name;
    const char* message_part; // empty: reads fine
  } cases[] = {
      {"missing.json", "No such file or directory (os error 2)"},
      {"empty.json", "unexpected end of input"},
      {"trailing.json", "line 1, column 9"},
      {"spaces.json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!*c.message_part) {
      EXPECT_EQ(read_json_file(dir / c.name), Json({{"a", 1}}));
      continue;
    }
    try {
      read_json_file(dir / c.name);
      ADD_FAILURE() << "read";
    } catch (const Error& error) {
      // Looks for a part of the message, so the text around it can change without breaking the
      // test.
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
}

} // namespace
} // namespace vantory

namespace vantory {
namespace {

TEST(ReadJsonFile, OwnDocumentsMayNestDeeperThanOutsideInput) {
  testing::TempDir dir;
  // A value accepted from outside gains levels once a document stores it (undo snapshots).
  std::string deep = std::string(200, '[') + std::string(200, ']');
  // The 200 levels need the raised limit of 256 to be parsed, and the enclosing object adds one
  // more. read_json_file() must take all 201, while parse_json() with its default limit refuses
  // even the 200.
  write_json_atomic(dir / "doc.json", Json{{"history", parse_json(deep, 256)}});
  EXPECT_NO_THROW(read_json_file(dir / "doc.json"));
  EXPECT_THROW(parse_json(deep), Error);
}

// Large documents are read in pieces on several threads; every byte must land in its place.
TEST(ReadDocumentBytes, ReadsWhatTheWholeFileReaderReads) {
  testing::TempDir dir;
  // Covers an empty file, a single byte, and 50 MiB plus 3 bytes, a length that does not divide
  // evenly into round pieces.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100000},
                           (std::size_t{50} << 20) + 3}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The letters repeat every 26 bytes, and i / 4096 shifts them by one more in each block. Byte
    // 4096 is 'v' where it would be 'u' without the shift, so neighbouring blocks that trade
    // places are noticed.
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    testing::write_file(dir / "data", bytes);
    FileIdentity identity;
    FileBytes read = read_document_bytes(dir / "data", &identity);
    EXPECT_TRUE(read.view() == bytes);
    // The identity handed out by the read must equal the one looked up by path for the unchanged
    // file.
    EXPECT_EQ(identity, regular_file_identity(dir / "data"));
  }
  // Given a folder, both readers must report the same error.
  EXPECT_EQ(testing::error_of([&] { read_document_bytes(dir.path()); }),
            testing::error_of([&] { read_file_bytes(dir.path()); }));
}

TEST(ReadFdBytes, StopsOneByteAfterItsLimit) {
  testing::TempDir dir;
  const std::string bytes(100000, 'x'); // more than one read's buffer
  testing::write_file(dir / "data", bytes);
  // The one extra byte lets a caller tell a file that is too long from one that just fits: limit 4
  // yields 5 bytes, while limit 100000 yields exactly the 100000 there are.
  for (std::size_t limit : {std::size_t{0}, std::size_t{4}, std::size_t{65535}, std::size_t{99999},
                            std::size_t{100000}, std::size_t{200000}}) {
    SCOPED_TRACE(limit);
    // Opened anew for each limit, because reading moves the descriptor's position.
    int fd = ::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_fd_bytes(fd, limit).size(), std::min(limit + 1, bytes.size()));
    ::close(fd);
  }
  EXPECT_EQ(read_file_bytes(dir / "data"), bytes);
}

} // namespace
} // namespace vantory

namespace vantory {
namespace {

// With Keep the result tells whether the file was written: true for the first call, false for the
// second, which leaves the content alone and cleans up after itself.
TEST(WriteFileAtomic, KeepLeavesAnExistingTargetAndNoTemporaryFile) {
  testing::TempDir dir;
  EXPECT_TRUE(write_file_atomic(dir / "backup.json", "first", ExistingTarget::Keep));
  EXPECT_FALSE(write_file_atomic(dir / "backup.json", "second", ExistingTarget::Keep));
  EXPECT_EQ(testing::read_file(dir / "backup.json"), "first");
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"backup.json"});
}

} // namespace
} // namespace vantory
