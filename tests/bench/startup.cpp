// Start-up of the command line: whole processes of `vantory --version` and of one tool call on an
// empty data folder, each beside /bin/true, run alternately so that the machine's drift reaches
// all three alike. Prints the medians and the ratios; run a Release build:
//   bench_startup [rounds]
// BENCH_VANTORY=<path> measures that executable instead of this build's.
#include "bench/bench_main.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vantory::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `args` with output to /dev/null; its wall time in seconds, spawn to reaped.
double timed_run(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed");
  return seconds;
}

int rounds = 200;

int run() {
  std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("bench-startup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("VANTORY_HOME", home.c_str(), 1);
  const char* other = std::getenv("BENCH_VANTORY");
  const std::string vantory = other && *other ? other : VANTORY_EXECUTABLE;
  const std::vector<std::vector<std::string>> commands = {
      {"/bin/true"}, {vantory, "--version"}, {vantory, "tool", "list_projects", "{}"}};
  std::vector<std::vector<double>> times(commands.size());
  for (const auto& command : commands) // once each, untimed: the files into the page cache
    timed_run(command);
  for (int round = 0; round < rounds; ++round)
    for (std::size_t i = 0; i < commands.size(); ++i)
      times[i].push_back(timed_run(commands[i]));
  std::filesystem::remove_all(home);

  double baseline = median(times[0]);
  std::printf("rounds: %d, alternated; medians\n", rounds);
  std::printf("%-44s %8.2f ms\n", "/bin/true", baseline * 1000);
  const char* names[] = {"", "vantory --version", "vantory tool list_projects '{}' (empty data)"};
  const double targets[] = {0, 10, 15};
  for (std::size_t i = 1; i < commands.size(); ++i) {
    double seconds = median(times[i]);
    std::printf("%-44s %8.2f ms  %6.1fx /bin/true  (target %.0fx)\n", names[i], seconds * 1000,
                seconds / baseline, targets[i]);
  }
  return 0;
}

} // namespace
} // namespace vantory::bench

int main(int argc, char** argv) {
  if (argc > 1)
    vantory::bench::rounds = std::max(1, std::atoi(argv[1]));
  return vantory::bench::run_bench(vantory::bench::run);
}
