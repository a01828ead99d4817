/*
 * Checks that a session of the built-in agent survives its trip through a JSON file, and that a
 * document which does not fit is refused with a text naming the problem. Most tests start from a
 * document given as text, decode it with read_saved_session or read_saved_session_file, and
 * compare the decoded struct or its compact JSON, so member order counts as well as content. Tests
 * that touch the disk work in a TempDir of their own. The last two set environment variables
 * through ScopedEnv before they ask for the identity or the sessions folder, since both results
 * depend on them.
 */
#include "builtin_agent/saved_sessions.h"

#include "common/test_support.h"
#include "support/json.h"
#include "support/json_file.h"
#include "support/sha256.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kProject = "6f1c2d3e-4a5b-4c6d-8e7f-001122334455";

Json parse(const char* text) {
  return parse_json(text);
}

// Sets the project, the identity and the messages and leaves provider_model, pending and updates
// as the struct's defaults give them. Tests that need one of those set it afterwards.
SavedSession session_with_messages(std::vector<Json> messages) {
  SavedSession session;
  session.project_id = kProject;
  session.identity = Json::object({{"runtime", "r"}, {"schema", 2}});
  session.messages = std::move(messages);
  return session;
}

// A message in its stored form is written and read back unchanged, keys and item order kept.
TEST(SavedSessions, MessageFormsRoundTrip) {
  // Each text already stands in stored form, with the explicit nulls that form calls for, such as
  // "id" of an assistant message. A case without that "id" would fail, because the rewriting adds
  // it as null. Line breaks inside the raw strings fall between JSON tokens, so parsing drops them
  // and they cannot disturb the compact texts compared below.
  const char* cases[] = {
      R"({"role":"system","content":"be brief"})",
      R"({"role":"user","content":[{"type":"text","text":"one"},{"type":"text","text":"two",
         "additional_params":{"k":1}},{"type":"toolresult","call":"c1","provider":{"call_id":"p1"},
         "name":"get_project","content":[{"type":"text","text":"ok"},{"type":"json","value":[1,{"a":null}]},
         {"type":"image","data":{"type":"url","value":"https://x/y.png"}}]}]})",
      R"({"role":"user","content":[{"type":"image","data":{"type":"base64","value":"AAAA"}}]})",
      R"({"role":"user","content":[{"type":"image","data":{"type":"raw","value":[0,255,7]},
         "media_type":"png","detail":"low","additional_params":"x"}]})",
      R"({"role":"user","content":[{"type":"audio","data":{"type":"unknown"},"media_type":"pcm16"},
         {"type":"video","data":{"type":"fileId","value":"f"},"media_type":"webm"},
         {"type":"document","data":{"type":"string","value":"# t"},"media_type":"markdown"}]})",
      R"({"role":"assistant","id":null,"content":[{"type":"text","text":"hello"}]})",
      R"({"role":"assistant","id":"m1","content":[{"type":"toolcall","id":"t1",
         "provider":{"call_id":"c","item_id":"i"},"function":{"name":"split_clip","arguments":{"at":1.5}},
         "signature":null,"additional_params":null},{"type":"reasoning","id":null,"content":[
         {"type":"text","content":{"text":"think","signature":"s"}},{"type":"text","content":{"text":"t"}},
         {"type":"summary","content":"sum"},{"type":"encrypted","content":"e"},
         {"type":"redacted","content":{"data":"d"}}]},{"type":"image","data":{"type":"url","value":"u"}}]})",
  };
  TempDir home;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const Json message = parse(text);
    // The message decoder is checked alone first, so a failure here points at the message form,
    // while one further down points at the session or the file.
    EXPECT_EQ(to_compact_json(read_conversation_message(message)), to_compact_json(message));
    // The path is the same for each case, so from the second case on the write replaces an
    // existing file.
    const std::filesystem::path path = home / "s.json";
    const SavedSession session = session_with_messages({message});
    write_saved_session(path, session);
    const SavedSession back = read_saved_session_file(path);
    EXPECT_EQ(back, session);
    ASSERT_EQ(back.messages.size(), 1u);
    // Comparing texts pins the key order explicitly instead of relying on how equality of Json
    // values treats it. The size assertion above stops the test before an empty vector could be
    // indexed.
    EXPECT_EQ(to_compact_json(back.messages[0]), to_compact_json(message));
  }
}

// Keys without a value are left out or written as null, each as its form says, and unknown keys
// are dropped.
TEST(SavedSessions, MessagesAreRewrittenInStoredForm) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  // In the first case "type" moves ahead of "text", while the null additional_params and the
  // unknown "extra" vanish. In the second a null media_type vanishes. In the third the message
  // gains a null id and the tool call a null signature and additional_params, and its arguments
  // stay the string "{}" without being parsed into an object. In the fourth a null item_id
  // vanishes and "provider" moves ahead of "name".
  const Case cases[] = {
      {R"({"content":[{"text":"a","type":"text","additional_params":null,"extra":1}],"role":"user"})",
       R"({"role":"user","content":[{"type":"text","text":"a"}]})"},
      {R"({"role":"user","content":[{"type":"image","data":{"value":"v","type":"url"},"media_type":null}]})",
       R"({"role":"user","content":[{"type":"image","data":{"type":"url","value":"v"}}]})"},
      {R"({"role":"assistant","content":[{"type":"toolcall","id":"t","function":{"arguments":"{}","name":"n"}}]})",
       R"({"role":"assistant","id":null,"content":[{"type":"toolcall","id":"t","function":{"name":"n","arguments":"{}"},"signature":null,"additional_params":null}]})"},
      {R"({"role":"user","content":[{"type":"toolresult","call":"c","name":"n","provider":{"call_id":"p","item_id":null},"content":[]}]})",
       R"({"role":"user","content":[{"type":"toolresult","call":"c","provider":{"call_id":"p"},"name":"n","content":[]}]})"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.stored);
    EXPECT_EQ(to_compact_json(read_conversation_message(parse(item.stored))),
              to_compact_json(parse(item.expected)));
  }
}

// Decoding refuses what it cannot place, naming the problem.
TEST(SavedSessions, InvalidDocumentsAreRefused) {
  struct Case {
    const char* document;
    // A fragment the error must contain, not its whole text. Where the fragment carries quotes,
    // the quotes are part of the match.
    const char* names;
  };
  // The cases go from missing keys over wrong types to faults deep inside a message. A null
  // "updates" is refused although leaving the key out is accepted. "toolresult" is a known part
  // type but does not belong in an assistant message, and 256 is one above the largest byte. The
  // arrays of two and seven values lie just outside the permitted three to six.
  const Case cases[] = {
      {R"({"identity":{},"messages":[]})", "\"project_id\""},
      {R"({"project_id":"p","messages":[]})", "\"identity\""},
      {R"({"project_id":"p","identity":{}})", "\"messages\""},
      {R"({"project_id":7,"identity":{},"messages":[]})", "project_id"},
      {R"({"project_id":"p","identity":{},"messages":{}})", "messages"},
      {R"({"project_id":"p","identity":{},"messages":[],"provider_model":3})", "provider_model"},
      {R"({"project_id":"p","identity":{},"messages":[],"updates":null})", "updates"},
      {R"({"project_id":"p","identity":{},"messages":[],"updates":["x"]})", "updates[0]"},
      {R"({"project_id":"p","identity":{},"messages":[],"pending":{"prompt":"q","tools":[]}})",
       "\"text\""},
      {R"({"project_id":"p","identity":{},"messages":[],"pending":"q"})", "pending"},
      {R"({"project_id":"p","identity":{},"messages":[{"role":"tool","content":"x"}]})",
       "\"tool\""},
      {R"({"project_id":"p","identity":{},"messages":[{"role":"user","content":[{"type":"movie"}]}]})",
       "\"movie\""},
      {R"({"project_id":"p","identity":{},"messages":[{"role":"assistant","content":[{"type":"toolresult"}]}]})",
       "\"toolresult\""},
      {R"({"project_id":"p","identity":{},"messages":[{"role":"user","content":[{"type":"image",
         "data":{"type":"url","value":"u"},"media_type":"bmp"}]}]})",
       "\"bmp\""},
      {R"({"project_id":"p","identity":{},"messages":[{"role":"user","content":[{"type":"image",
         "data":{"type":"raw","value":[256]}}]}]})",
       "value[0]"},
      {R"({"project_id":"p","identity":{},"messages":[{"role":"user","content":[{"type":"text"}]}]})",
       "\"text\""},
      {R"(["p",{}])", "3 到 6"},
      {R"(["p",{},[],null,null,[],1])", "3 到 6"},
      {R"("p")", "对象"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.document);
    const std::string message = error_of([&] { read_saved_session(parse(item.document)); });
    // Both checks are needed: the fixed prefix shows that the error was worded as a session file
    // problem, and the fragment shows that the right fault was found.
    EXPECT_NE(message.find("会话文件无效"), std::string::npos) << message;
    EXPECT_NE(message.find(item.names), std::string::npos) << message;
  }
}

// The key "identity" is required but its value may be null: this document decodes, while the one
// in the test above that lacks the key is refused.
TEST(SavedSessions, MissingOptionalKeysReadAsEmpty) {
  const SavedSession session =
      read_saved_session(parse(R"({"project_id":"p","identity":null,"messages":[]})"));
  EXPECT_EQ(session.project_id, "p");
  EXPECT_TRUE(session.identity.is_null());
  EXPECT_FALSE(session.provider_model);
  EXPECT_FALSE(session.pending);
  EXPECT_TRUE(session.updates.empty());
}

// The six values as an array read like the object form; the writer always writes the object.
TEST(SavedSessions, ArrayFormIsRead) {
  TempDir home;
  const std::filesystem::path path = home / "s.json";
  // The position decides the meaning: project_id, identity, messages, provider_model, pending,
  // updates.
  testing::write_file(path, R"(["p",{"a":1},[{"role":"system","content":"s"}],"m1",
      {"prompt":"q","text":"partial","tools":[{"sessionUpdate":"tool_call","toolCallId":"t"}]},
      [{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}]])");
  const SavedSession session = read_saved_session_file(path);
  EXPECT_EQ(session.project_id, "p");
  EXPECT_EQ(session.provider_model, "m1");
  ASSERT_TRUE(session.pending);
  EXPECT_EQ(session.pending->text, "partial");
  ASSERT_EQ(session.pending->tools.size(), 1u);
  ASSERT_EQ(session.updates.size(), 1u);

  // Three values are the shortest array accepted; what is missing at the end reads as empty, as
  // missing keys do in the object form.
  const SavedSession shorter = read_saved_session(parse(R"(["p",{},[]])"));
  EXPECT_FALSE(shorter.pending);
  EXPECT_TRUE(shorter.updates.empty());

  // Writing over the array file turns it into the object form. The final comparison then shows
  // that both forms decode to the same session.
  write_saved_session(path, session);
  const Json written = read_json_file(path);
  EXPECT_EQ(testing::keys_of(written),
            (std::vector<std::string>{"project_id", "identity", "messages", "provider_model",
                                      "pending", "updates"}));
  EXPECT_EQ(testing::keys_of(written["pending"]),
            (std::vector<std::string>{"prompt", "text", "tools"}));
  EXPECT_EQ(read_saved_session_file(path), session);
}

// A key repeated anywhere in the file refuses the file: the reader would otherwise keep one of
// the two silently.
TEST(SavedSessions, DuplicateKeysAreRefused) {
  TempDir home;
  // The repeated key stands at the top level, inside the identity and inside a message, so a check
  // of the outermost object alone would not pass. The texts go to the file raw, because a Json
  // object cannot hold one key twice.
  const char* texts[] = {
      R"({"project_id":"p","project_id":"q","identity":{},"messages":[]})",
      R"({"project_id":"p","identity":{"account":"a","account":"b"},"messages":[]})",
      R"({"project_id":"p","identity":{},"messages":[{"role":"user","role":"system","content":"x"}]})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::filesystem::path path = home / "s.json";
    testing::write_file(path, text);
    const std::string message = error_of([&] { read_saved_session_file(path); });
    EXPECT_NE(message.find("会话文件无效"), std::string::npos) << message;
    EXPECT_NE(message.find("duplicate key"), std::string::npos) << message;
  }
}

TEST(SavedSessions, ExtraKeysAreDroppedAtTheNextWrite) {
  TempDir home;
  const std::filesystem::path path = home / "s.json";
  testing::write_file(
      path, R"({"project_id":"p","identity":{},"messages":[],"later":true,"updates":[]})");
  // The argument is evaluated before the call, so the file has been read completely before it is
  // replaced.
  write_saved_session(path, read_saved_session_file(path));
  const Json written = read_json_file(path);
  EXPECT_FALSE(written.contains("later"));
  // Empty optional values are written as null, not left out, and the reader takes such a null as
  // empty.
  EXPECT_TRUE(written["provider_model"].is_null());
  EXPECT_TRUE(written["pending"].is_null());
  // Pretty-printed with two blanks, as the other document files.
  EXPECT_EQ(testing::read_file(path), to_pretty_json(written));
}

// A failed write reports the system's text and leaves the earlier file in place.
TEST(SavedSessions, FailedWriteKeepsTheEarlierFile) {
  TempDir home;
  const std::filesystem::path path = home / "s.json";
  SavedSession session = session_with_messages({});
  write_saved_session(path, session);
  const std::string before = testing::read_file(path);
  // A folder where the file should be cannot be replaced by a rename.
  const std::filesystem::path folder_in_the_way = home / "taken";
  std::filesystem::create_directories(folder_in_the_way / "inside");
  // The change makes this session's bytes differ from the earlier file, so a failed write that
  // still reached it would show in the last comparison.
  session.provider_model = "m";
  EXPECT_NE(error_of([&] { write_saved_session(folder_in_the_way, session); }), "<no error>");
  // The parent folder does not exist, and write_saved_session reports that instead of creating it.
  EXPECT_NE(error_of([&] {
              write_saved_session(home / "missing" / "s.json", session);
            }).find("No such file or directory"),
            std::string::npos);
  EXPECT_EQ(testing::read_file(path), before);
}

// The identity names the cloud address and a digest of its login, never the token itself.
TEST(SavedSessions, IdentityFollowsTheCloudLogin) {
  TempDir home;
  ScopedEnv data("VANTORY_HOME", home.path().string());
  ScopedEnv url("VANTORY_CLOUD_URL", "http://127.0.0.1:9");
  // Kept in an optional so that the first guard can be destroyed before the second one sets the
  // same variable.
  std::optional<ScopedEnv> token;
  token.emplace("VANTORY_CLOUD_TOKEN", "secret-one");
  const Json first = builtin_agent_identity();
  EXPECT_EQ(testing::keys_of(first),
            (std::vector<std::string>{"runtime", "version", "schema", "endpoint", "model",
                                      "account", "priceVersion"}));
  EXPECT_EQ(first["schema"], 2);
  EXPECT_EQ(first["endpoint"], "http://127.0.0.1:9");
  EXPECT_EQ(first["model"], "vantory-auto");
  EXPECT_EQ(first["priceVersion"], "agent-2026-10-01-v1");
  EXPECT_EQ(first["account"], sha256_hex("secret-one"));
  EXPECT_EQ(to_compact_json(first).find("secret-one"), std::string::npos);

  token.reset();
  token.emplace("VANTORY_CLOUD_TOKEN", "secret-two");
  // Address and home are unchanged, so the new token alone makes the identity differ.
  EXPECT_FALSE(json_equal(builtin_agent_identity(), first));

  // An address that does not pass the check gives empty texts instead of an error.
  ScopedEnv bad_url("VANTORY_CLOUD_URL", "ftp://elsewhere");
  const Json unresolved = builtin_agent_identity();
  // The token is still set here, so the empty account shows that no digest is given without a
  // valid address.
  EXPECT_EQ(unresolved["endpoint"], "");
  EXPECT_EQ(unresolved["account"], "");
}

// The project id is a segment of the path, so sessions of different projects lie in different
// folders.
TEST(SavedSessions, SessionsFolderIsUnderTheAgentWorkspace) {
  TempDir home;
  ScopedEnv data("VANTORY_HOME", home.path().string());
  EXPECT_EQ(builtin_sessions_folder(kProject),
            home.path() / "agent-workspaces" / kProject / "rig" / "sessions");
}

} // namespace
} // namespace vantory
