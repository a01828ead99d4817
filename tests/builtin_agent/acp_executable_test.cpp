// The real executable in the "acp" role, fed JSON lines on its standard input.
#include "acp_test_support.h"
#include "builtin_agent/acp_agent.h"
#include "builtin_agent/saved_sessions.h"
#include "common/private_keyring.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::acp_notification;
using testing::acp_request;
using testing::AcpChild;
using testing::AgentHome;

// Every frame of standard output, which must hold nothing else.
std::vector<Json> frames_of(const testing::RunResult& run) {
  std::vector<Json> frames;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const std::size_t end = run.out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated output: " << run.out.substr(start);
    // Leaving the loop here matters: with no line feed, end + 1 would wrap to 0 and the same
    // output would be read again for ever.
    if (end == std::string::npos)
      break;
    frames.push_back(parse_json(std::string_view(run.out).substr(start, end - start)));
    start = end + 1;
  }
  return frames;
}

// Writes the framing that frames_of reads back: one compact JSON text to a line, each closed by a
// line feed, the last one too.
std::string lines_of(const std::vector<Json>& messages) {
  std::string text;
  for (const Json& message : messages)
    text += to_compact_json(message) + "\n";
  return text;
}

// Frames with a "method" are passed over, because a notification or a request from the agent is
// not a reply even if its id matches. The result points into `frames`, so it is valid only while
// that vector lives unchanged; it is null when nothing answers the id.
const Json* reply_to(const std::vector<Json>& frames, const Json& id) {
  for (const Json& frame : frames) {
    if (!frame.contains("method") && json_equal(json_member(frame, "id"), id))
      return &frame;
  }
  return nullptr;
}

Json initialize(int version) {
  return Json::object({{"protocolVersion", version}, {"clientCapabilities", Json::object()}});
}

TEST(AcpExecutable, WithoutTheProjectVariableItFailsReadingNothing) {
  AgentHome home;
  auto env = home.env();
  // An empty optional stands for a variable the child must not have at all, unlike one set to an
  // empty string.
  env["VANTORY_PROJECT"] = std::nullopt;
  // Standard input stays open and empty: a read would wait for ever.
  AcpChild child(env);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.pending_output(), "");
  EXPECT_FALSE(child.next(std::chrono::seconds(5)));
  // The whole of standard error is compared, so the refusal must be this one JSON line with
  // nothing logged around it.
  EXPECT_EQ(child.error_output(), "{\"error\":\"ACP requires VANTORY_PROJECT\"}\n");
}

TEST(AcpExecutable, StartRefusalsComeBeforeAnyInput) {
  AgentHome home;
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> changes;
    const char* error;
  };
  // The first id is a well-formed UUID that names no project, and its message is left unchecked;
  // the second is refused for its form, which also keeps a path such as "../x" from being used as
  // an id.
  const Case cases[] = {
      {"project missing", {{"VANTORY_PROJECT", "11111111-1111-4111-8111-111111111111"}}, nullptr},
      {"project id not a UUID", {{"VANTORY_PROJECT", "../x"}}, "无效的项目或任务 ID"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    auto env = home.env();
    for (const auto& [name, value] : item.changes)
      env[name] = value;
    // With a bus address that leads nowhere, neither refusal can depend on a keyring that happens
    // to run on the machine.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    const testing::RunResult run = testing::run_vantory({"acp"}, env, "");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    if (item.error) {
      EXPECT_NE(run.err.find(item.error), std::string::npos) << run.err;
    }
  }
}

// Without a cloud login the agent still answers the handshake, so a client learns why no session
// opens: "session/new" and "session/load" are refused as the protocol's "authentication
// required", saying where to sign in, with the login's own message as the data. Having opened
// no session, the process then fails with that message, also when its input ends before any
// session was asked for, so that whoever launched it learns why too.
TEST(AcpExecutable, WithoutALoginSessionsAreRefusedWithTheLoginMessage) {
  SKIP_WITHOUT_PRIVATE_KEYRING();
  AgentHome home;
  struct Case {
    const char* name;
    std::optional<std::string> bus; // none: the private keyring's, which holds no login
    const char* message;
  };
  const Case cases[] = {
      {"no login in the keyring", std::nullopt, "请先登录 Vantory 账户"},
      {"no keyring to ask", "unix:path=/nonexistent",
       "请先登录 Vantory 账户（系统密钥环不可用，无法读取已保存的登录）"},
  };
  // The id is well formed but belongs to no stored session. With a login this load is refused as
  // an unknown session, as HandshakeAndSessionRefusals shows, so getting the sign-in error here
  // means the login is checked first.
  Json load = home.new_session_params();
  load["sessionId"] = "22222222-2222-4222-8222-222222222222";
  const std::vector<Json> asking = {
      acp_request(1, "initialize", initialize(1)),
      acp_request(2, "session/new", home.new_session_params()),
      acp_request(3, "session/load", load),
  };
  for (const Case& item : cases) {
    // Each login case runs twice, once with all three requests and once with the handshake alone,
    // since the exit status and the message on standard error must be the same in both.
    for (bool sessions_asked : {true, false}) {
      SCOPED_TRACE(std::string(item.name) + (sessions_asked ? ", sessions asked" : ", none asked"));
      auto env = home.env();
      env["VANTORY_CLOUD_TOKEN"] = std::nullopt;
      if (item.bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = *item.bus;
      const std::vector<Json> requests =
          sessions_asked ? asking : std::vector<Json>{asking.front()};
      const testing::RunResult run = testing::run_vantory({"acp"}, env, lines_of(requests));
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.err, to_compact_json(Json::object({{"error", item.message}})) + "\n");
      const std::vector<Json> frames = frames_of(run);
      // One reply for each request and no other frame, so a refused session sends no updates.
      ASSERT_EQ(frames.size(), requests.size()) << run.out;
      const Json* initialized = reply_to(frames, 1);
      ASSERT_NE(initialized, nullptr) << run.out;
      EXPECT_EQ((*initialized)["result"]["protocolVersion"], 1);
      EXPECT_EQ((*initialized)["result"]["authMethods"], Json::array());
      // Request ids start at 1 with the handshake, so the refusals are 2 and 3; with the handshake
      // alone the loop does not run.
      for (std::size_t id = 2; id <= requests.size(); ++id) {
        const Json* refused = reply_to(frames, id);
        ASSERT_NE(refused, nullptr) << run.out;
        // Comparing the compact text of the whole error also catches an additional member, which
        // checks of single members would let through.
        EXPECT_EQ(to_compact_json((*refused)["error"]),
                  to_compact_json(Json::object({{"code", -32000},
                                                {"message", std::string(kSignInRequiredMessage)},
                                                {"data", item.message}})));
      }
    }
  }
}

// Refusals of the handshake and of session/new, each answered with its own message.
TEST(AcpExecutable, HandshakeAndSessionRefusals) {
  AgentHome home;
  const std::filesystem::path exe = VANTORY_EXECUTABLE;
  // The link and the relative path both name the real executable in another spelling. Their cases
  // below must succeed, so the agent has to compare the file a command leads to and not its text.
  const std::filesystem::path link = home.dir() / "linked-vantory";
  std::filesystem::create_symlink(exe, link);
  const std::filesystem::path relative =
      std::filesystem::relative(exe, std::filesystem::current_path());

  // Each call starts from fresh, acceptable parameters and changes only the one MCP entry, so a
  // refusal can come only from that change.
  auto with_entry = [&](const std::function<void(Json&)>& change) {
    Json params = home.new_session_params();
    change(params["mcpServers"][0]);
    return params;
  };
  struct Case {
    const char* id;
    std::string method;
    Json params;
    const char* error; // the reply's data; none for a success
  };
  const std::string project = home.project_id();
  std::string upper = project;
  // The same UUID in capitals must be refused, so the project argument is matched letter for
  // letter. The cast to unsigned char is needed because std::toupper is undefined for negative
  // values.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The order of the cases is part of the test, as one process answers them all in turn. The same
  // prompt is sent first and last: before any session exists it is told to create one, and after
  // "symbolic link" and "relative path" have opened sessions it is told that its session does not
  // exist. The names serve as request ids, so they must stay unique for reply_to to find the right
  // answer.
  const std::vector<Case> cases = {
      {"early prompt", "session/prompt",
       Json::object(
           {{"sessionId", "11111111-1111-4111-8111-111111111111"}, {"prompt", Json::array()}}),
       "请先创建会话"},
      {"v0", "initialize", initialize(0), "仅支持 ACP v1"},
      // A newer version is answered with this agent's own, for the client to decide.
      {"v2", "initialize", initialize(2), nullptr},
      {"v1", "initialize", initialize(1), nullptr},
      {"foreign", "session/new", with_entry([](Json& e) { e["command"] = "/bin/sh"; }),
       "MCP 程序不是当前 Vantory"},
      {"missing program", "session/new",
       with_entry([&](Json& e) { e["command"] = (home.dir() / "nothing").string(); }),
       "No such file or directory (os error 2)"},
      {"no command", "session/new", with_entry([](Json& e) { e.erase("command"); }),
       "MCP 程序缺失"},
      {"two entries", "session/new",
       Json::object(
           {{"cwd", "/"}, {"mcpServers", Json::array({home.mcp_entry(), home.mcp_entry()})}}),
       "内置 Agent 只连接当前项目的 Vantory MCP"},
      {"no entry", "session/new", Json::object({{"cwd", "/"}, {"mcpServers", Json::array()}}),
       "内置 Agent 只连接当前项目的 Vantory MCP"},
      {"fourth argument", "session/new",
       with_entry([](Json& e) { e["args"].push_back("--verbose"); }), "MCP 必须绑定当前项目"},
      {"other letter case", "session/new", with_entry([&](Json& e) { e["args"][2] = upper; }),
       "MCP 必须绑定当前项目"},
      {"bad load id", "session/load",
       [&] {
         Json params = home.new_session_params();
         // This id has the form of a path and must be refused for its form, with a different
         // message from the well-formed but unknown id in the next case.
         params["sessionId"] = "../../x";
         return params;
       }(),
       "无效的项目或任务 ID"},
      {"unknown load", "session/load",
       [&] {
         Json params = home.new_session_params();
         params["sessionId"] = "22222222-2222-4222-8222-222222222222";
         return params;
       }(),
       "会话不存在：22222222-2222-4222-8222-222222222222"},
      {"symbolic link", "session/new", with_entry([&](Json& e) { e["command"] = link.string(); }),
       nullptr},
      {"relative path", "session/new",
       with_entry([&](Json& e) { e["command"] = relative.string(); }), nullptr},
      {"other session", "session/prompt",
       Json::object(
           {{"sessionId", "11111111-1111-4111-8111-111111111111"}, {"prompt", Json::array()}}),
       "会话不存在"},
  };
  std::vector<Json> requests;
  for (const Case& item : cases)
    requests.push_back(acp_request(item.id, item.method, item.params));
  const testing::RunResult run = testing::run_vantory({"acp"}, home.env(), lines_of(requests));
  // Refused requests do not make the process fail: with a login present it ends with 0 once its
  // input is used up.
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::vector<Json> frames = frames_of(run);
  EXPECT_EQ(frames.size(), cases.size());
  for (const Case& item : cases) {
    SCOPED_TRACE(item.id);
    const Json* reply = reply_to(frames, item.id);
    ASSERT_NE(reply, nullptr);
    if (item.error) {
      // These refusals all share the general code and message, so only the data tells a client
      // what was wrong.
      EXPECT_EQ(to_compact_json((*reply)["error"]),
                to_compact_json(Json::object(
                    {{"code", -32603}, {"message", "Internal error"}, {"data", item.error}})));
    } else {
      EXPECT_FALSE(reply->contains("error")) << *reply;
    }
  }
  EXPECT_EQ((*reply_to(frames, "v2"))["result"]["protocolVersion"], 1);
  const Json& accepted = (*reply_to(frames, "v1"))["result"];
  EXPECT_EQ(accepted["protocolVersion"], 1);
  EXPECT_EQ(accepted["agentCapabilities"]["loadSession"], true);
  EXPECT_EQ(accepted["agentCapabilities"]["promptCapabilities"]["image"], false);
  EXPECT_EQ(accepted["authMethods"], Json::array());
  EXPECT_FALSE(accepted.contains("agentInfo"));
  EXPECT_EQ(to_compact_json(accepted).find("vantory-rig"), std::string::npos);

  const Json& created = (*reply_to(frames, "symbolic link"))["result"];
  EXPECT_EQ(testing::keys_of(created), std::vector<std::string>{"sessionId"});
  const std::string id = created["sessionId"].get<std::string>();
  // A UUID in text form: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(id.size(), 36u);
  // The file must exist as soon as the session is created, before any prompt, with no messages, no
  // model and nothing pending.
  const SavedSession fresh = read_saved_session_file(home.session_path(id));
  EXPECT_EQ(fresh.project_id, project);
  // The expected identity is computed in the test's own process, so the test and the agent must
  // arrive at the same account, endpoint and price version.
  EXPECT_TRUE(json_equal(fresh.identity, builtin_agent_identity()));
  EXPECT_TRUE(fresh.messages.empty());
  EXPECT_FALSE(fresh.provider_model);
  EXPECT_FALSE(fresh.pending);
}

// Messages the protocol itself rejects get the JSON-RPC errors of the protocol.
TEST(AcpExecutable, ProtocolErrors) {
  AgentHome home;
  // Six lines go in and four replies come out: the two notifications get none, neither the one
  // with an unknown method nor the cancel without a session id, because JSON-RPC never answers a
  // notification.
  const std::string input =
      "not json\n" + lines_of({acp_request(1, "session/new", Json::object({{"cwd", "/"}})),
                               acp_request(2, "initialize", Json::object()),
                               acp_request(3, "session/fork", Json::object()),
                               acp_notification("session/unknown", Json::object()),
                               acp_notification("session/cancel", Json::object())});
  const testing::RunResult run = testing::run_vantory({"acp"}, home.env(), input);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::vector<Json> frames = frames_of(run);
  ASSERT_EQ(frames.size(), 4u) << run.out;
  // The replies are checked by position, in the order of the input. Text that is not JSON gives
  // -32700 with a null id, as no id could be read; requests 1 and 2 lack needed parameters and
  // give -32602; the unknown method of request 3 gives -32601.
  EXPECT_EQ(frames[0]["error"]["code"], -32700);
  EXPECT_TRUE(frames[0]["id"].is_null());
  EXPECT_EQ(frames[1]["error"]["code"], -32602);
  EXPECT_EQ(frames[2]["error"]["code"], -32602);
  EXPECT_EQ(frames[3]["error"]["code"], -32601);
}

// A line may hold 8,388,608 bytes with its line feed; a longer one ends the agent instead of
// being cut.
TEST(AcpExecutable, LinesOverTheLimitEndTheAgent) {
  AgentHome home;
  struct Case {
    std::size_t line_bytes;
    int exit_status;
  };
  for (const Case& item : {Case{8'388'608, 0}, Case{8'388'609, 1}}) {
    SCOPED_TRACE(item.line_bytes);
    std::string line = to_compact_json(acp_request(1, "initialize", initialize(1)));
    // Spaces after a JSON value mean nothing, so the padded line is still the same handshake. One
    // byte is left for the line feed, which makes the line exactly `line_bytes` long; the message
    // must be shorter than that, or the unsigned subtraction would wrap.
    line.append(item.line_bytes - line.size() - 1, ' ');
    line.push_back('\n');
    const testing::RunResult run = testing::run_vantory({"acp"}, home.env(), line);
    EXPECT_EQ(run.exit_status, item.exit_status) << run.err;
    if (item.exit_status == 0) {
      const std::vector<Json> frames = frames_of(run);
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0]["result"]["protocolVersion"], 1);
    } else {
      // One byte over the limit and the handshake gets no answer at all, only the message on
      // standard error.
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("ACP 消息过大"), std::string::npos) << run.err;
    }
  }
}

// Tests loading through a stored file: document() builds a valid one, a test may spoil it, and
// load() stores it, runs the agent on it and returns what the agent sent for the load. GoogleTest
// makes a new fixture, and so a new home, for each test.
class AcpLoad : public ::testing::Test {
protected:
  // Writes a session file under `id` and loads it in a fresh agent process.
  std::vector<Json> load(const std::string& id, const Json& document) {
    // The file is written before any agent has run for this project, so its folder may not exist
    // yet.
    std::filesystem::create_directories(builtin_sessions_folder(m_home.project_id()));
    write_json_atomic(m_home.session_path(id), document);
    Json params = m_home.new_session_params();
    params["sessionId"] = id;
    const testing::RunResult run =
        testing::run_vantory({"acp"}, m_home.env(),
                             lines_of({acp_request(0, "initialize", initialize(1)),
                                       acp_request(1, "session/load", params)}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<Json> frames = frames_of(run);
    // An ASSERT macro cannot be used in a function that returns a value, so an empty result is
    // reported here and then guarded against, since erasing from an empty vector is undefined. The
    // frame removed is the reply to the handshake.
    EXPECT_FALSE(frames.empty());
    if (!frames.empty())
      frames.erase(frames.begin());
    return frames;
  }

  // A session file that matches this home's project and identity, so it loads unless a test
  // changes it. "later" is a member the agent does not know; it must not stop the load, and it is
  // gone once the agent has rewritten the file.
  Json document(Json messages, Json updates) {
    return Json::object({{"project_id", m_home.project_id()},
                         {"identity", builtin_agent_identity()},
                         {"messages", std::move(messages)},
                         {"provider_model", "m"},
                         {"pending", nullptr},
                         {"updates", std::move(updates)},
                         {"later", true}});
  }

  AgentHome m_home;
};

Json text_item(const std::string& text) {
  return Json::object({{"type", "text"}, {"text", text}});
}

Json chunk(const std::string& kind, const std::string& text) {
  return Json::object({{"sessionUpdate", kind}, {"content", text_item(text)}});
}

TEST_F(AcpLoad, MessagesAreReplayedWhenNoUpdatesAreStored) {
  const std::string id = "33333333-3333-4333-8333-333333333333";
  // The stored user message holds the whole text given to the model, and the replay must show only
  // what the user typed: of this one, just "hi", the part after "Current user request: ".
  const Json messages = Json::array(
      {Json::object({{"role", "user"},
                     {"content", Json::array({text_item(
                                     "You are the Vantory video editing assistant. Project. "
                                     "Current user request: hi")})}}),
       Json::object({{"role", "assistant"},
                     {"id", nullptr},
                     {"content", Json::array({text_item("hello")})}})});
  const std::vector<Json> frames = load(id, document(messages, Json::array()));
  ASSERT_EQ(frames.size(), 3u);
  const Json expected[] = {chunk("user_message_chunk", "hi"),
                           chunk("agent_message_chunk", "hello")};
  for (int index = 0; index < 2; ++index) {
    EXPECT_EQ(frames[index]["method"], "session/update");
    EXPECT_EQ(frames[index]["params"]["sessionId"], id);
    EXPECT_EQ(to_compact_json(frames[index]["params"]["update"]), to_compact_json(expected[index]));
  }
  // The reply to the load comes after the replayed messages, so a client that has it already holds
  // the whole conversation.
  EXPECT_EQ(to_compact_json(frames[2]), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // The load wrote the file back in its own form.
  const Json rewritten = read_json_file(m_home.session_path(id));
  EXPECT_FALSE(rewritten.contains("later"));
  EXPECT_EQ(rewritten["provider_model"], "m");
}

TEST_F(AcpLoad, StoredUpdatesAreReplayedAsTheyStand) {
  const std::string id = "44444444-4444-4444-8444-444444444444";
  // The tool call and its later update share the id "t1" and must come back as two separate
  // updates, not merged into one completed call.
  const Json updates = Json::array(
      {chunk("user_message_chunk", "cut the pauses"),
       Json::object({{"sessionUpdate", "tool_call"},
                     {"toolCallId", "t1"},
                     {"title", "检测停顿"},
                     {"status", "pending"}}),
       Json::object(
           {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t1"}, {"status", "completed"}}),
       chunk("agent_message_chunk", "done")});
  // The stored message is there to be ignored: when updates are stored they alone are replayed, so
  // four updates and the reply make five frames.
  const std::vector<Json> frames = load(
      id, document(Json::array({Json::object({{"role", "system"}, {"content", "s"}})}), updates));
  ASSERT_EQ(frames.size(), 5u);
  for (std::size_t index = 0; index < 4; ++index)
    EXPECT_EQ(to_compact_json(frames[index]["params"]["update"]), to_compact_json(updates[index]));
  EXPECT_EQ(to_compact_json(frames[4]["result"]), "{}");
}

TEST_F(AcpLoad, SessionsOfAnotherAccountOrProjectAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* error;
  };
  // Each case changes one thing in a valid document. The first four no longer match the current
  // project or identity and share one message; the last has a pending prompt without its "text"
  // member, and the error has to name that member.
  const Case cases[] = {
      {"another account", [](Json& d) { d["identity"]["account"] = std::string(64, 'a'); },
       "会话与当前项目或模型不一致"},
      {"another cloud address", [](Json& d) { d["identity"]["endpoint"] = "http://127.0.0.1:1"; },
       "会话与当前项目或模型不一致"},
      {"another price version", [](Json& d) { d["identity"]["priceVersion"] = "old"; },
       "会话与当前项目或模型不一致"},
      {"another project", [](Json& d) { d["project_id"] = "55555555-5555-4555-8555-555555555555"; },
       "会话与当前项目或模型不一致"},
      {"pending without text",
       [](Json& d) {
         d["pending"] = Json::object({{"prompt", "p"}, {"tools", Json::array()}});
       },
       "\"text\""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // The document is built anew for each case so that changes do not add up; the file itself is
    // overwritten, as all cases use the same session id.
    Json stored = document(Json::array(), Json::array());
    item.change(stored);
    const std::vector<Json> frames = load("66666666-6666-4666-8666-666666666666", stored);
    // The error must be the only frame, so nothing of a refused session is replayed before the
    // refusal.
    ASSERT_EQ(frames.size(), 1u);
    const std::string data = json_member(frames[0]["error"], "data").get<std::string>();
    EXPECT_NE(data.find(item.error), std::string::npos) << data;
  }
}

} // namespace
} // namespace vantory
