// A Secret Service keyring for tests that need the real credential store: gnome-keyring-daemon,
// unlocked with a password of the test's, on a private session bus (a dbus-daemon of its own),
// with its files in a temporary home of its own. The first call starts it and points this
// process at that bus (DBUS_SESSION_BUS_ADDRESS) for the rest of its life: a session bus
// connection, once made, is kept by the process and must never see its bus go away. The bus and
// the daemon end with the process, since they wait on a pipe that only this process holds.
#pragma once

#include "common/test_support.h"

#include <optional>
#include <string>
#include <vector>

namespace vantory::testing {

// Starts the private keyring on the first call. None once it runs; otherwise why it cannot
// (a program that is not installed, or a daemon that did not come up).
std::optional<std::string> start_private_keyring();

// Runs "secret-tool" with `args` on the private bus, feeding `input`.
RunResult secret_tool(const std::vector<std::string>& args, const std::string& input = {});

} // namespace vantory::testing

// Skips the current test unless the private keyring runs.
#define SKIP_WITHOUT_PRIVATE_KEYRING()                                                             \
  do {                                                                                             \
    if (std::optional<std::string> why_not = ::vantory::testing::start_private_keyring())          \
      GTEST_SKIP() << "no private keyring: " << *why_not;                                          \
  } while (false)
