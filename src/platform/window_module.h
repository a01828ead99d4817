// The window shell lives in a module of its own, so that only the desktop role loads GTK,
// WebKitGTK and GStreamer: the command line and the protocol servers start without them. The
// module is built beside the executable's libraries and carried inside the executable; the
// first call of the window shell's functions (platform/web_window.h, gtk_desktop_integration)
// loads it from memory and every call goes through the table below. The module takes the rest
// of the program (errors, the system form of the desktop integration) from the executable.
//
// Threads: loading happens once, on the first caller's thread; after that any thread may call.
#pragma once

#include "platform/desktop_integration.h"
#include "platform/web_window.h"

#include <functional>
#include <memory>

namespace vantory {

// The module's functions, one per function of the window shell's interface.
struct WindowModule {
  void (*run_on_main_loop)(std::function<void()> work);
  void (*init_window_toolkit)();
  void (*run_main_loop)();
  void (*quit_main_loop)();
  std::shared_ptr<WebWindow> (*open_window)(WebWindowSettings settings);
  std::shared_ptr<DesktopIntegration> (*desktop_integration)();
};

// The loaded module's table; fails with the loader's message when the module cannot be loaded.
const WindowModule& window_module();

} // namespace vantory

// The one symbol the module exports.
extern "C" const vantory::WindowModule* vantory_window_module();
