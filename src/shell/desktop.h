// The desktop role: the program started without arguments. It builds the fixed configuration on
// a thread with an 8 MiB stack, links the web view's storage folder from the earlier product's
// name, opens the one window with the embedded page, runs the setup (data folder, loopback media
// server, events to the page, usage analytics' flag and channel, the menu) and then the GTK main
// loop until the window is destroyed, when every agent is told to stop and then every media
// child process is killed.
//
// With VANTORY_AUTOMATION=1 in the environment a WebDriver session may drive the window; without
// it the page cannot be driven.
//
// Threads: `run_desktop` runs on the main thread, which becomes the GTK main loop's. The page's
// commands arrive there; "native_call" and "agent_subscribe" each run on a thread of their own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantory {

// Runs the desktop and returns the process's exit status; a failure of the start-up ends the
// process with status 101 after one line on standard error.
int run_desktop();

// The script the window injects into its page before the page's own: the page interface
// `window.__VANTORY_SHELL__` (invoke, listen, startDragging, toggleMaximize) over the window's
// message handler.
std::string page_interface_script();

// The content type of an embedded page file, by its extension.
std::string page_content_type(std::string_view path);

// Test builds only (tests/seams): what the window's scripted input method commits for each
// preedit, for a window that automation drives; none by default.
void set_scripted_input_method_for_testing(
    std::vector<std::pair<std::string, std::string>> commits);

} // namespace vantory
