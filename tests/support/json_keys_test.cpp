#include "common/test_support.h"
#include "support/json_keys.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(UniqueJsonKeys, RefusesAKeyRepeatedInOneObjectOnly) {
  EXPECT_EQ(testing::error_of(
                [] { require_unique_json_keys(R"({"a":{"b":1,"c":[{"d":1,"d":2}]},"e":3})"); }),
            "duplicate key \"d\"");
  // The same key in sibling or nested objects is no repeat, and other faults are the reader's.
  for (const char* text :
       {R"({"a":{"a":1},"b":[{"a":1},{"a":2}],"c":{"a":{"a":3}}})", "[1,2]", R"({"a":1,)", ""}) {
    SCOPED_TRACE(text);
    EXPECT_NO_THROW(require_unique_json_keys(text));
  }
}

} // namespace
} // namespace vantory
