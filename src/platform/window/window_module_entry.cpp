// The module's side of platform/window_module.h. Everything else here is hidden, so the
// module's calls of its own functions stay inside it even where the executable has functions
// of the same names.
#include "platform/gtk_desktop_integration.h"
#include "platform/web_window.h"
#include "platform/window_module.h"

extern "C" __attribute__((visibility("default"))) const vantory::WindowModule*
vantory_window_module() {
  static const vantory::WindowModule module = {
      vantory::run_on_main_loop, vantory::init_window_toolkit, vantory::run_main_loop,
      vantory::quit_main_loop,   vantory::WebWindow::open,     vantory::gtk_desktop_integration,
  };
  return &module;
}
