/*
 * Sorts small record lists by their createdAt text, newest first, and compares the order of their
 * tags. Each table row goes through both overloads, the one for a JSON array and the one for a
 * vector of Json, which must agree.
 */
#include "support/created_at_order.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

// Each record carries a "tag" so the resulting order can be read off.
std::vector<std::string> tags(const Json& records) {
  // A record that is no object has no tag, so its JSON text stands in for it, as with [1].
  std::vector<std::string> result;
  for (const auto& record : records)
    result.push_back(record.is_object() ? record.value("tag", "?") : record.dump());
  return result;
}

TEST(CreatedAtOrder, NewestFirstStableAndKeylessLast) {
  // In the last row "2025-" beats its own prefix "2025", and "é" comes first because its leading
  // UTF-8 byte 0xC3 is above '2' (0x32); compared as signed chars it would be negative and sort
  // last.
  struct Case {
    const char* name;
    Json records;
    std::vector<std::string> expected;
  } cases[] = {
      {"newest first",
       Json::parse(R"([{"tag":"a","createdAt":"2025-01-01T00:00:00.000Z"},
                       {"tag":"b","createdAt":"2025-03-01T00:00:00.000Z"},
                       {"tag":"c","createdAt":"2025-02-01T00:00:00.000Z"}])"),
       {"b", "c", "a"}},
      {"equal keys keep their order",
       Json::parse(R"([{"tag":"a","createdAt":"2025-01-01T00:00:00.000Z"},
                       {"tag":"b","createdAt":"2025-01-01T00:00:00.000Z"},
                       {"tag":"c","createdAt":"2025-01-01T00:00:00.000Z"}])"),
       {"a", "b", "c"}},
      {"records without a text key come last in their order",
       Json::parse(R"([{"tag":"none1"},{"tag":"num","createdAt":5},
                       {"tag":"x","createdAt":"2024"},[1],{"tag":"null","createdAt":null}])"),
       {"x", "none1", "num", "[1]", "null"}},
      {"a proper prefix is older; bytes compare unsigned",
       Json::parse(R"([{"tag":"short","createdAt":"2025"},{"tag":"long","createdAt":"2025-"},
                       {"tag":"high","createdAt":"\u00e9"}])"),
       {"high", "long", "short"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sorting happens in place, so a copy is used and the vector below still starts from the
    // unsorted records.
    Json records = c.records;
    sort_by_created_at(records);
    EXPECT_EQ(tags(records), c.expected);
    std::vector<Json> list(c.records.begin(), c.records.end());
    sort_by_created_at(list);
    EXPECT_EQ(tags(Json(list)), c.expected);
  }
}

} // namespace
} // namespace vantory
