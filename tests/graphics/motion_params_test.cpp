// The merge of parameter patches into a graphic's parameters.
#include "common/test_support.h"
#include "graphics/motion_save.h"
#include "support/json.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::error_of;

// The merge changes `target` in place, and the result is compared as compact text, so the order of
// members counts too: a replaced member keeps its place and a new one goes to the end.
TEST(MergeParamsPatchTest, ObjectsMergeNullsRemoveAndEverythingElseReplaces) {
  struct Case {
    const char* name;
    const char* target;
    const char* patch;
    const char* merged;
  };
  // A null inside a member that the target lacks is dropped, not stored: `{"b":{"c":null,"d":2}}`
  // merged into `{"a":1}` adds only `"b":{"d":2}`.
  for (const Case& c : {
           Case{"null removes", R"({"text":"a","value":1})", R"({"text":null})", R"({"value":1})"},
           Case{"arrays replace", R"({"items":[1,2,3]})", R"({"items":[4]})", R"({"items":[4]})"},
           Case{"objects merge", R"({"motion":{"stagger":0.1,"easing":"in"}})",
                R"({"motion":{"stagger":0.4}})", R"({"motion":{"stagger":0.4,"easing":"in"}})"},
           Case{"new members are appended", R"({"a":1})", R"({"b":{"c":null,"d":2}})",
                R"({"a":1,"b":{"d":2}})"},
           Case{"a removed missing member", R"({"a":1})", R"({"z":null})", R"({"a":1})"},
           Case{"a patch that is no object replaces", R"({"a":1})", R"([1])", R"([1])"},
           Case{"a target that is no object starts empty", R"("text")", R"({"a":1})", R"({"a":1})"},
       }) {
    SCOPED_TRACE(c.name);
    Json target = parse_json(c.target);
    merge_params_patch(target, parse_json(c.patch));
    EXPECT_EQ(to_compact_json(target), c.merged);
  }
}

// The target already holds `__proto__`, so its null patch would be an ordinary removal; the error
// shows that the name is checked first. The other patches hide the name one and two objects down.
TEST(MergeParamsPatchTest, ForbiddenNamesFailAtAnyDepthAndBeforeANullRemoves) {
  for (const char* patch : {R"({"__proto__":null})", R"({"motion":{"constructor":1}})",
                            R"({"a":{"b":{"prototype":{}}}})"}) {
    SCOPED_TRACE(patch);
    Json target = parse_json(R"({"__proto__":1,"motion":{},"a":{"b":{}}})");
    EXPECT_EQ(error_of([&] { merge_params_patch(target, parse_json(patch)); }), "无效参数字段");
  }
}

} // namespace
} // namespace vantory
