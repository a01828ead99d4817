// A scripted MCP server for the built-in agent's tests: a small shell program that logs every
// line it reads and answers "initialize", "tools/list" (one file per page, named by cursor) and
// "tools/call" (one result file), or stays silent where a test needs a peer that never answers.
#pragma once

#include "common/test_support.h"
#include "support/json.h"
#include "support/process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {

class FakeMcpServer {
public:
  enum class Mode { Answer, SilentInitialize, HangOnCall, ExitOnCall };

  explicit FakeMcpServer(Mode mode = Mode::Answer) : m_mode(mode) {
    write_file(
        m_dir / "fake-mcp",
        "#!/bin/sh\n"
        "dir=\"$(dirname \"$0\")\"\n"
        "while IFS= read -r line; do\n"
        "  printf '%s\\n' \"$line\" >> \"$dir/log\"\n"
        "  id=$(printf '%s' \"$line\" | sed -n "
        "'s/^{\"jsonrpc\":\"2.0\",\"id\":\\([0-9]*\\),.*/\\1/p')\n"
        "  [ -z \"$id\" ] && continue\n"
        "  case \"$line\" in\n"
        "  *'\"method\":\"initialize\"'*)\n"
        "    [ -e \"$dir/silent\" ] && continue\n"
        "    printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":{\"protocolVersion\":\"2025-11-25\","
        "\"capabilities\":{},\"serverInfo\":{\"name\":\"fake\",\"version\":\"1\"}}}\\n' \"$id\" "
        ";;\n"
        "  *'\"method\":\"tools/list\"'*)\n"
        "    cursor=$(printf '%s' \"$line\" | sed -n "
        "'s/.*\"cursor\":\"\\([a-z0-9]*\\)\".*/\\1/p')\n"
        "    printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":%s}\\n' \"$id\" "
        "\"$(cat \"$dir/page-${cursor:-first}.json\")\" ;;\n"
        "  *'\"method\":\"tools/call\"'*)\n"
        "    [ -e \"$dir/hang\" ] && continue\n"
        "    [ -e \"$dir/exit\" ] && exit 3\n"
        "    printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":%s}\\n' \"$id\" "
        "\"$(cat \"$dir/result.json\")\" ;;\n"
        "  esac\n"
        "done\n");
    std::filesystem::permissions(m_dir / "fake-mcp", std::filesystem::perms::owner_all);
    if (mode == Mode::SilentInitialize)
      write_file(m_dir / "silent", "");
    if (mode == Mode::HangOnCall)
      write_file(m_dir / "hang", "");
    if (mode == Mode::ExitOnCall)
      write_file(m_dir / "exit", "");
    set_pages({Json::array({tool("get_project"), tool("search_assets")})});
    set_result(Json{{"content", Json::array({Json{{"type", "text"}, {"text", "ok"}}})}});
  }

  std::filesystem::path program() const { return m_dir / "fake-mcp"; }
  SpawnOptions spawn_options() const { return SpawnOptions{program()}; }

  // The tool list in pages; each page but the last names the next by cursor "p1", "p2", ….
  void set_pages(const std::vector<Json>& pages) {
    for (std::size_t index = 0; index < pages.size(); ++index) {
      Json page = Json{{"tools", pages[index]}};
      if (index + 1 < pages.size())
        page["nextCursor"] = "p" + std::to_string(index + 1);
      write_file(m_dir /
                     ("page-" + (index == 0 ? std::string("first") : "p" + std::to_string(index)) +
                      ".json"),
                 page.dump());
    }
  }
  void set_result(const Json& result) { write_file(m_dir / "result.json", result.dump()); }

  // The lines the server has read so far.
  std::vector<Json> received() const {
    std::vector<Json> lines;
    if (!std::filesystem::exists(m_dir / "log"))
      return lines;
    std::string text = read_file(m_dir / "log");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      lines.push_back(Json::parse(text.substr(start, end - start)));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  // The received messages of `method`.
  std::vector<Json> received(const std::string& method) const {
    std::vector<Json> matching;
    for (Json& line : received()) {
      if (line.value("method", "") == method)
        matching.push_back(std::move(line));
    }
    return matching;
  }

  static Json tool(const std::string& name) {
    return Json{{"name", name},
                {"description", name + " tool"},
                {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}};
  }

  // `count` pages of `per_page` tools each, named t0, t1, … in listing order.
  static std::vector<Json> numbered_pages(int count, int per_page) {
    std::vector<Json> pages;
    for (int page = 0; page < count; ++page) {
      Json tools = Json::array();
      for (int index = 0; index < per_page; ++index)
        tools.push_back(tool("t" + std::to_string(page * per_page + index)));
      pages.push_back(tools);
    }
    return pages;
  }

private:
  Mode m_mode;
  TempDir m_temp;
  std::filesystem::path m_dir = m_temp.path();
};

} // namespace vantory::testing
