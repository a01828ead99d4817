/*
 * Writes project documents of many shapes into the fixture's folder and compares what the listing
 * functions return with what should be shown, in which order. Names are random ids, so expected
 * orders are derived from the folder itself or made independent of it. The large test runs the
 * same stored files through three ways of listing, with the cache off and then on, and puts every
 * result through one shared check. The cache setting outlives a call, so the test that turns it on
 * turns it off again.
 */
#include "store/project.h"

#include "project_store_fixture.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>

namespace vantory {
namespace {

using testing::keys_of;
using testing::ProjectStoreTest;
using testing::read_file;

// The entry names of a folder in the order the file system returns them.
std::vector<std::string> listing_order(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(folder.c_str());
  EXPECT_NE(stream, nullptr);
  // EXPECT_NE records a failure but does not return, so a null stream has to end the loop here,
  // before readdir could receive it.
  while (const dirent* entry = stream ? ::readdir(stream) : nullptr) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  if (stream)
    ::closedir(stream);
  return names;
}

std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> names;
  for (const Json& project : list)
    names.push_back(project["name"].get<std::string>());
  return names;
}

// The second argument is raw JSON, so a caller can store a number or null as well as a text, and
// must bring the quotes for a text. For example ("a", "null") gives
// {"name":"a","revision":2,"assets":[],"updatedAt":null}, while an empty argument leaves the
// member out. The name is inserted unescaped.
std::string project_text(const std::string& name, const std::string& updated_at_member) {
  std::string text = R"({"name":")" + name + R"(","revision":2,"assets":[])";
  if (!updated_at_member.empty())
    text += R"(,"updatedAt":)" + updated_at_member;
  return text + "}";
}

TEST_F(ProjectStoreTest, ListingOfNothingIsAnEmptyArray) {
  // The "projects" folder does not exist yet: the listing makes it and finds nothing.
  Json listed = scan_projects();
  EXPECT_TRUE(listed.is_array());
  EXPECT_TRUE(listed.empty());
  EXPECT_TRUE(std::filesystem::is_directory(projects()));
}

// A project whose document cannot be loaded is listed as such, after every readable one, with its
// id and the reason, in each way of listing; what is no project (a name that is no id, a folder
// without a document, a file, a deleted project) stays out.
TEST_F(ProjectStoreTest, ListingShowsUnreadableProjectsAndLeavesOutWhatIsNoProject) {
  Json first = new_project("甲");
  Json second = new_project("乙");

  // The late date would put this document first if its folder were taken for a project.
  put_project("notes", project_text("not a uuid folder", "\"2030-01-01T00:00:00.000Z\""));
  std::filesystem::create_directories(projects() / new_uuid()); // no project.json
  const std::string corrupt = new_uuid();
  // The text breaks off inside the assets array, so it fails in the parser, unlike the list below,
  // which parses but is no object.
  put_project(corrupt, R"({"name":"corrupt","assets":[)");
  put_project(new_uuid(),
              R"({"name":"deleted","assets":[],"deletedAt":"2024-01-01T00:00:00.000Z"})");
  const std::string not_an_object = new_uuid();
  put_project(not_an_object, "[\"not an object\"]");
  // In the writer's form, as the command line's listing reads it without building it.
  Json mistyped_document = new_project("mistyped");
  // Two members are wrong, yet the expected message names only the revision: the first one found
  // ends the check.
  mistyped_document["revision"] = "7";
  mistyped_document["timeline"]["clips"] = "x";
  const std::string mistyped = mistyped_document["id"].get<std::string>();
  put_project(mistyped, to_pretty_json(mistyped_document));
  testing::write_file(projects() / new_uuid(), project_text("a file, not a folder", ""));
  put_project("\xff\xfe-not-utf8", project_text("bad name bytes", ""));

  std::map<std::string, std::string> expected_unreadable = {
      {corrupt, "项目文件已损坏，无法读取"},
      {not_an_object, "项目文件格式无效"},
      {mistyped, "项目文件无效：revision"},
  };
  // Only membership is compared for the two readable projects, so both sides are sorted by id and
  // their relative order does not matter.
  std::vector<std::string> expected_readable = {first["id"].get<std::string>(),
                                                second["id"].get<std::string>()};
  std::sort(expected_readable.begin(), expected_readable.end());

  auto check = [&](const std::vector<Json>& listed) {
    std::vector<std::string> readable;
    std::map<std::string, std::string> unreadable;
    for (const Json& entry : listed) {
      if (is_unreadable_project_entry(entry)) {
        EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"id", "unreadable", "error"}));
        unreadable[entry["id"].get<std::string>()] = entry["error"].get<std::string>();
      } else {
        // The map fills as soon as one unreadable entry is met, so it must still be empty at every
        // readable one.
        EXPECT_TRUE(unreadable.empty()) << "an unreadable entry before a project";
        readable.push_back(entry["id"].get<std::string>());
      }
    }
    std::sort(readable.begin(), readable.end());
    EXPECT_EQ(readable, expected_readable);
    EXPECT_EQ(unreadable, expected_unreadable);
  };
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "read each time");
    // A size of 0 turns the cache off. The stored files are the same in both rounds, so cached and
    // uncached listings must agree.
    enable_project_cache(cached ? kDefaultProjectCacheBytes : 0);
    Json listed = scan_projects();
    check(std::vector<Json>(listed.begin(), listed.end()));
    std::vector<Json> shared;
    for (const std::shared_ptr<const Json>& document : scan_project_documents())
      shared.push_back(*document);
    check(shared);
    std::vector<Json> visited;
    // The visitor sees the projects in folder order, and the returned positions give the listing
    // order. With A, B, C visited and 2, 0, 1 returned, the listing reads C, A, B.
    std::vector<std::size_t> order =
        visit_listed_projects_in_folder_order([&](const ListedProject& project) {
          // A visited project carries either a built document or only its printed text, which is
          // parsed here so that both kinds can be compared alike.
          visited.push_back(project.document ? *project.document : parse_json(project.pretty_text));
        });
    std::vector<Json> in_order;
    for (std::size_t position : order)
      in_order.push_back(visited.at(position));
    check(in_order);
  }
  enable_project_cache(0);
}

TEST_F(ProjectStoreTest, ListingPutsTheLatestChangeFirst) {
  // Stored as 10, 12, 11, so neither the order of creation nor its reverse would pass for the
  // expected result.
  put_project(new_uuid(), project_text("10点", "\"2024-05-01T10:00:00.000Z\""));
  put_project(new_uuid(), project_text("12点", "\"2024-05-01T12:00:00.000Z\""));
  put_project(new_uuid(), project_text("11点", "\"2024-05-01T11:00:00.000Z\""));
  EXPECT_EQ(names_of(scan_projects()), (std::vector<std::string>{"12点", "11点", "10点"}));
}

TEST_F(ProjectStoreTest, ListingKeepsFolderOrderForTiesAndPutsUndatedLast) {
  struct Entry {
    std::string name;
    std::string updated_at; // JSON text of the member; empty: no member
  } entries[] = {
      {"tie-1", "\"2024-05-01T11:00:00.000Z\""},
      {"tie-2", "\"2024-05-01T11:00:00.000Z\""},
      {"tie-3", "\"2024-05-01T11:00:00.000Z\""},
      {"newest", "\"2024-05-01T12:00:00.000Z\""},
      {"undated", ""},
      {"number date", "20240501"},
      {"null date", "null"},
      {"oldest", "\"2024-05-01T09:59:59.999Z\""},
  };
  // Folder names are random ids, so the folder order is unrelated to the order of creation. This
  // map leads from a folder back to its entry.
  std::map<std::string, std::string> name_of_folder;
  for (const auto& entry : entries) {
    std::string id = new_uuid();
    put_project(id, project_text(entry.name, entry.updated_at));
    name_of_folder[id] = entry.name;
  }
  // Ties and undated documents keep the order in which the folder listing returns them.
  std::vector<std::string> ties, undated;
  for (const auto& folder : listing_order(projects())) {
    // at() throws for an unknown folder, so the projects folder may hold nothing but the entries
    // stored above.
    const std::string& name = name_of_folder.at(folder);
    if (name.rfind("tie-", 0) == 0)
      ties.push_back(name);
    else if (name == "undated" || name == "number date" || name == "null date")
      undated.push_back(name);
  }
  // "newest" and "oldest" have dates of their own and so a fixed place: 12:00, the ties at 11:00,
  // then 09:59:59.999. A number or null as date sorts with the missing ones, behind even the
  // oldest.
  std::vector<std::string> expected = {"newest"};
  expected.insert(expected.end(), ties.begin(), ties.end());
  expected.push_back("oldest");
  expected.insert(expected.end(), undated.begin(), undated.end());
  EXPECT_EQ(names_of(scan_projects()), expected);
}

TEST_F(ProjectStoreTest, SchemaOneProjectIsListedUpgradedAndStaysUntouched) {
  const std::string id = new_uuid();
  const std::string bytes =
      read_file(std::string(VANTORY_FIXTURES) + "/store/v1_two_of_three_segments_enabled.json");
  auto file = put_project(id, bytes);
  Json listed = scan_projects();
  // An assertion that stops the test, because the lines below index the first entry.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(json_equal(listed[0], load_project(id)));
  EXPECT_EQ(listed[0]["assets"].size(), 1u);
  EXPECT_EQ(listed[0]["timeline"]["clips"].size(), 2u);
  // The upgrade happens in memory only: listing and loading leave the stored bytes as they were.
  EXPECT_EQ(read_file(file), bytes);
}

} // namespace
} // namespace vantory
