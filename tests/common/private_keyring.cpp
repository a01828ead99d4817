#include "common/private_keyring.h"

#include "support/process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace vantory::testing {

namespace {

// Starts a private session bus and the keyring daemon on it, both in the process group that
// this script leads. $1 is the keyring's temporary home. Prints "address <bus>" once the daemon
// owns the Secret Service name. The work runs in a background subshell: this process is killed
// the moment the test process ends (its parent-death signal), while the subshell, which reads
// the test's pipe, sees the pipe end then and ends the bus and the daemon itself, so neither
// outlives the test.
constexpr const char* kKeyringScript = R"sh(
set -u
home=$1
# A background list would read /dev/null: the pipe goes along as descriptor 3.
exec 3<&0
test_process=$PPID
(
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
  export XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/bus"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    >/dev/null 2>&1 </dev/null 3<&- &
  bus=$!
  printf 'vantory-test-keyring' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 3<&- &
  daemon=$!
  # Once the test has ended nothing reads this script's output: a write then must fail instead
  # of ending the subshell by SIGPIPE before it has ended the bus and the daemon.
  trap '' PIPE
  # A bus told to stop while a client of it is going away has been seen to stay: after a short
  # grace it is killed.
  finish() {
    kill "$daemon" "$bus" 2>/dev/null
    grace=0
    while [ "$grace" -lt 40 ] && { kill -0 "$daemon" 2>/dev/null || kill -0 "$bus" 2>/dev/null; }
    do
      grace=$((grace + 1))
      sleep 0.05
    done
    kill -9 "$daemon" "$bus" 2>/dev/null
    wait "$daemon" "$bus" 2>/dev/null
    rm -rf "$home"
  }
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; do
    tries=$((tries + 1))
    # The test may give up first and end: then nothing waits for the keyring any more.
    if [ "$tries" -gt 1200 ] || ! kill -0 "$daemon" 2>/dev/null || ! kill -0 "$bus" 2>/dev/null ||
      ! kill -0 "$test_process" 2>/dev/null
    then
      finish
      echo "failed gnome-keyring-daemon did not take the Secret Service name"
      exit 1
    fi
    sleep 0.05
  done
  printf 'address %s\n' "$DBUS_SESSION_BUS_ADDRESS"
  cat <&3 >/dev/null
  finish
) &
wait
)sh";

// Kept for the life of the process and never destroyed: its standard input is what holds the
// bus open, until the process ends. The bus must outlive every connection of this process (a
// session bus connection that sees its bus go away ends the process), so it is not ended
// before the process is.
ChildProcess* g_keyring_session = nullptr;

// The first line the script prints, within a minute.
std::string read_first_line(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return "failed the private bus did not answer within a minute";
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR)
      continue;
    char buffer[4096];
    ssize_t got = polled > 0 ? ::read(fd, buffer, sizeof buffer) : 0;
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return line.empty() ? "failed the private bus ended before it was ready" : line;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

std::optional<std::string> start() {
  for (const char* program :
       {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
    try {
      program_on_path(program);
    } catch (const std::exception&) {
      return std::string(program) +
             " is not installed (scripts/install-deps installs gnome-keyring, dbus and "
             "libsecret-tools)";
    }
  }
  std::string home = (std::filesystem::temp_directory_path() / "vantory-keyring-XXXXXX").string();
  if (!::mkdtemp(home.data()))
    return "no temporary folder for the keyring";
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", kKeyringScript, "sh", home};
  options.input = ChildInput::Pipe;
  options.error = ChildOutput::Null;
  g_keyring_session = new ChildProcess(ChildProcess::spawn(options));
  std::string line = read_first_line(g_keyring_session->stdout_fd());
  if (!line.starts_with("address "))
    return line.starts_with("failed ") ? line.substr(7) : "unexpected output: " + line;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", line.substr(8).c_str(), 1);
  return std::nullopt;
}

} // namespace

std::optional<std::string> start_private_keyring() {
  static std::once_flag once;
  static std::optional<std::string> why_not;
  std::call_once(once, [] { why_not = start(); });
  return why_not;
}

RunResult secret_tool(const std::vector<std::string>& args, const std::string& input) {
  return run_program(program_on_path("secret-tool"), args, {}, input);
}

} // namespace vantory::testing
