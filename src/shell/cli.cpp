#include "shell/cli.h"

#include "agent/agent_kinds.h"
#include "agent/agent_turn.h"
#include "agent/event_log_refresh.h"
#include "agent/running_agents.h"
#include "builtin_agent/acp_agent.h"
#include "mcp/mcp_server.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "shell/roles.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/unique_fd.h"
#include "support/uuid.h"
#include "tools/tool_catalog.h"
#include "tools/tool_executor.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantory {

namespace {

constexpr const char* kUsage =
    "vantory tools | doctor | list | tool <name> '<JSON arguments>' | mcp [--project UUID]\n"
    "Native editing core of Vantory; in command-line mode asynchronous tasks are awaited until "
    "they finish.\n";

constexpr auto kJobPollInterval = std::chrono::milliseconds(500);
// How long Ctrl+C waits for the stopped command to unwind. A tool call ends at once at its wait;
// the MCP server, which reads its input until it ends, does not, and is not waited for longer.
constexpr auto kCommandStopGrace = std::chrono::milliseconds(500);

// A file of this process alone, gone from the folder from the start, that holds what is written
// to it until it is closed.
UniqueFd open_spool_file() {
  std::string path = (std::filesystem::temp_directory_path() / "vantory-list-XXXXXX").string();
  UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd)
    throw system_error(errno);
  ::unlink(path.c_str());
  return fd;
}

void copy_from_spool(int fd, off_t offset, std::size_t length, std::ostream& out) {
  std::vector<char> chunk(std::min<std::size_t>(length, 1 << 20));
  while (length > 0) {
    ssize_t got = ::pread(fd, chunk.data(), std::min(length, chunk.size()), offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      throw system_error(got < 0 ? errno : EIO);
    out.write(chunk.data(), got);
    offset += got;
    length -= static_cast<std::size_t>(got);
  }
}

// A pretty text as it stands two blanks deep inside the list: each line break gains two blanks.
// No line break stands inside a string of the pretty form, so none needs to be told apart.
void write_indented(std::ostream& out, std::string_view text) {
  constexpr std::size_t kPiece = 1 << 19;
  // Room for a piece made only of line breaks.
  std::unique_ptr<char[]> chunk(new char[3 * kPiece]);
  while (!text.empty()) {
    const std::size_t take = std::min(text.size(), kPiece);
    const char* from = text.data();
    const char* const end = from + take;
    char* to = chunk.get();
    while (const char* newline = static_cast<const char*>(
               std::memchr(from, '\n', static_cast<std::size_t>(end - from)))) {
      const std::size_t line = static_cast<std::size_t>(newline - from) + 1;
      std::memcpy(to, from, line);
      to[line] = ' ';
      to[line + 1] = ' ';
      to += line + 2;
      from = newline + 1;
    }
    std::memcpy(to, from, static_cast<std::size_t>(end - from));
    to += end - from;
    out.write(chunk.get(), to - chunk.get());
    text.remove_prefix(take);
  }
}

// What `print_tool_result` prints for the unscoped project list. The list is ordered by the
// documents' `updatedAt`, known only once all were read, and large projects must neither be held
// together nor read twice: each is written out as it is read to a file nobody else sees, and
// copied from there in the listing's order.
void print_project_list(std::ostream& out) {
  // As the tool does: what killed exports left behind goes first.
  finish_interrupted_jobs_if_readable();
  UniqueFd spool = open_spool_file();
  __gnu_cxx::stdio_filebuf<char> buffer(::dup(spool.get()), std::ios::out | std::ios::binary,
                                        1 << 20);
  std::ostream written(&buffer);
  std::vector<std::pair<off_t, std::size_t>> texts;
  off_t end = 0;
  std::vector<std::size_t> order =
      visit_listed_projects_in_folder_order([&](const ListedProject& project) {
        if (project.document)
          write_pretty_json(written, *project.document, 2);
        else
          write_indented(written, project.pretty_text);
        written.flush();
        if (!written)
          throw system_error(errno ? errno : EIO);
        off_t now = ::lseek(spool.get(), 0, SEEK_CUR);
        texts.emplace_back(end, static_cast<std::size_t>(now - end));
        end = now;
      });
  out << "[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    out << (i > 0 ? ",\n  " : "\n  ");
    copy_from_spool(spool.get(), texts[order[i]].first, texts[order[i]].second, out);
  }
  out << (order.empty() ? "]\n" : "\n]\n");
}

// One tool call of the command line: no project scope, arguments parsed from the word.
void run_tool_command(const std::string& name, const std::string& arguments_text, std::ostream& out,
                      const std::stop_token& stop) {
  Json arguments = parse_json(arguments_text);
  if (name == "list_projects") {
    print_project_list(out);
    return;
  }
  print_tool_result(execute_tool(name, arguments, std::nullopt, stop), out, stop);
}

// "agent snapshot <project> [cursor]": the log is refreshed before the cursor word is read.
void print_agent_snapshot(const std::string* project_id, const std::string* cursor_word,
                          std::ostream& out) {
  if (!project_id)
    throw Error("需要项目 ID");
  open_ui_stream(*project_id);
  std::optional<std::uint64_t> cursor;
  if (cursor_word)
    cursor = parse_u64(*cursor_word);
  out << to_compact_json(agent_snapshot(*project_id, cursor)) << "\n";
}

// "agent <kind> <project> <message>": one turn with a new request id and no history; the reply
// as one line.
void run_agent_turn_command(const std::string* kind, const std::string* project_id,
                            const std::string* message, std::ostream& out) {
  if (!kind)
    throw Error("需要 Agent 名称");
  if (!project_id)
    throw Error("需要项目 ID");
  if (!message)
    throw Error("需要消息");
  AgentTurnRequest request;
  request.project_id = *project_id;
  request.agent_kind = *kind;
  request.prompt = *message;
  request.history = Json::array();
  request.request_id = new_uuid();
  // Nobody at a command line can be asked: each permission is refused at once, and said so.
  request.on_permission_refused = [](const Json& params) {
    const Json& tool_call = json_member(params, "toolCall");
    const Json& title = json_member(tool_call, "title");
    const Json& id = json_member(tool_call, "toolCallId");
    std::string named = title.is_string() ? title.get<std::string>()
                        : id.is_string()  ? id.get<std::string>()
                                          : to_compact_json(tool_call);
    std::cerr << "已拒绝 Agent 的授权请求（命令行无法询问，按取消答复）：" << named << std::endl;
  };
  out << to_compact_json(run_agent_turn(request)) << "\n";
}

// What Ctrl+C does once the command has been asked to stop; never returns. `done_fd` becomes
// readable when the command has ended.
[[noreturn]] void end_after_interrupt(int done_fd) {
  // The jobs end on their way out: they remove their temporary output from the user's folder and
  // record that they were cancelled. Every media child still running dies.
  shut_down_agents_and_jobs();
  // The command, stopped at its wait, unwinds in a moment; one that does not is left behind.
  pollfd done = {done_fd, POLLIN, 0};
  while (::poll(&done, 1, static_cast<int>(kCommandStopGrace.count())) < 0 && errno == EINTR) {
  }
  // An agent dies with us on its own, but the processes it started would not.
  kill_agent_process_groups();
  // Ending without unwinding releases whatever a command that did not end still holds (the
  // project lock's owner file included).
  ::_exit(0);
}

} // namespace

void run_cli(const std::vector<std::string>& words, std::ostream& out, std::stop_token stop) {
  // The data folder comes first, even for the words that only print.
  ensure_data_dirs();
  const std::string& command = words.at(0);
  auto word = [&](std::size_t index) -> const std::string* {
    return index < words.size() ? &words[index] : nullptr;
  };
  if (command == "help" || command == "--help") {
    out << kUsage;
    return;
  }
  if (command == "--version") {
    out << "vantory " << VANTORY_VERSION << "\n";
    return;
  }
  if (command == "tools") {
    out << to_compact_json(build_tool_catalog()) << "\n";
    return;
  }
  if (command == "list") {
    print_project_list(out);
    return;
  }
  if (command == "doctor") {
    print_tool_result(execute_tool("doctor", Json::object(), std::nullopt, stop), out, stop);
    return;
  }
  if (command == "tool") {
    const std::string* name = word(1);
    if (!name)
      throw Error("需要工具名");
    const std::string* arguments = word(2);
    run_tool_command(*name, arguments ? *arguments : "{}", out, stop);
    return;
  }
  if (command == "mcp") {
    // The word after the first "--project"; none when the flag is absent or last.
    std::optional<std::string> project;
    if (auto flag = find_project_flag(words); flag && word(*flag + 1))
      project = *word(*flag + 1);
    run_mcp_server(std::move(project));
    return;
  }
  if (command == "acp") {
    run_acp_agent();
    return;
  }
  if (command == "agent") {
    if (const std::string* second = word(1); second && *second == "snapshot") {
      print_agent_snapshot(word(2), word(3), out);
      return;
    }
    if (const std::string* second = word(1); second && *second == "status") {
      out << to_compact_json(list_agents()) << "\n";
      return;
    }
    run_agent_turn_command(word(1), word(2), word(3), out);
    return;
  }
  const std::string* arguments = word(1);
  run_tool_command(command, arguments ? *arguments : "{}", out, stop);
}

std::optional<std::size_t> find_project_flag(const std::vector<std::string>& words) {
  for (std::size_t index = 0; index < words.size(); ++index) {
    if (words[index] == "--project")
      return index;
  }
  return std::nullopt;
}

Json wait_for_job(const Json& result, std::stop_token stop) {
  const std::string id = required_str_arg(result, "id");
  std::mutex mutex;
  std::condition_variable_any never;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      never.wait_for(lock, stop, kJobPollInterval, [] { return false; });
    }
    if (stop.stop_requested())
      throw CancelledError();
    Json record = read_job(id);
    const Json& status = json_member(record, "status");
    if (is_text(status, "running"))
      continue;
    if (is_text(status, "done"))
      return record;
    throw Error(to_compact_json(json_member(record, "error")));
  }
}

void shut_down_agents_and_jobs() {
  stop_all_agents();
  shut_down_jobs();
}

void print_tool_result(const Json& result, std::ostream& out, std::stop_token stop) {
  // Straight to the stream: a reply may hold a large project.
  if (result.is_object() && is_text(json_member(result, "status"), "running")) {
    write_pretty_json(out, wait_for_job(result, std::move(stop)));
    out << "\n";
    return;
  }
  write_pretty_json(out, result);
  out << "\n";
}

std::optional<std::string> run_until_ctrl_c(const std::function<void(std::stop_token)>& command) {
  std::optional<std::string> failure;
  std::stop_source stop;
  auto run_command = [&] {
    try {
      command(stop.get_token());
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "未知错误";
    }
  };

  // Blocked here, the signals stay blocked in every thread started from now on, so they arrive
  // only through the descriptor. They are never unblocked again: a signal that comes just after
  // the command ended must not kill the process on its way out.
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  UniqueFd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  UniqueFd done_fd(::eventfd(0, EFD_CLOEXEC));
  if (!signal_fd || !done_fd) {
    run_command();
    return failure;
  }

  std::thread worker([&] {
    run_command();
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(done_fd.get(), &one, sizeof one);
  });

  std::minstd_rand coin(std::random_device{}());
  for (;;) {
    pollfd watched[2] = {{signal_fd.get(), POLLIN, 0}, {done_fd.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break; // cannot watch any longer: let the command finish
    }
    bool interrupted = (watched[0].revents & POLLIN) != 0;
    bool finished = (watched[1].revents & POLLIN) != 0;
    // Neither has priority when both are ready at one wake-up.
    if (interrupted && finished)
      (coin() & 1 ? interrupted : finished) = false;
    if (interrupted) {
      stop.request_stop();
      end_after_interrupt(done_fd.get());
    }
    if (finished)
      break;
  }
  worker.join();
  return failure;
}

int run_cli_main(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  install_role(role_of_command(words));
  std::optional<std::string> failure =
      run_until_ctrl_c([&](std::stop_token stop) { run_cli(words, out, std::move(stop)); });
  out.flush();
  // Jobs started by the command may still be finishing (their last record save, their
  // analytics), or still running when the command failed: they end before the program does.
  shut_down_jobs();
  // Agents kept for a next use that will not come go with everything they started.
  kill_agent_process_groups();
  if (!failure)
    return 0;
  err << to_compact_json(Json{{"error", *failure}}) << "\n";
  err.flush();
  return 1;
}

} // namespace vantory
