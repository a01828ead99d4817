#include "platform/window_module.h"

#include "platform/gtk_desktop_integration.h"
#include "support/error.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// The module's file in read-only data between a start and an end symbol.
asm(".section .rodata.vantory_window_module,\"a\",@progbits\n"
    ".globl vantory_window_module_file_start\n"
    ".hidden vantory_window_module_file_start\n"
    "vantory_window_module_file_start:\n"
    ".incbin \"" VANTORY_WINDOW_MODULE_FILE "\"\n"
    ".globl vantory_window_module_file_end\n"
    ".hidden vantory_window_module_file_end\n"
    "vantory_window_module_file_end:\n"
    ".previous\n");
extern "C" const char vantory_window_module_file_start[];
extern "C" const char vantory_window_module_file_end[];

namespace vantory {

namespace {

// What the module takes from the program, kept in the executable (which exports it) even though
// nothing else there calls it.
[[gnu::used]] const void* const kProgramForModule[] = {
    reinterpret_cast<const void*>(&paths_from_uri_list),
    reinterpret_cast<const void*>(&with_default_extension),
    reinterpret_cast<const void*>(&open_address_with_xdg_open),
    reinterpret_cast<const void*>(&show_file_in_file_manager),
};

[[noreturn]] void fail(const std::string& what) {
  throw Error("无法载入窗口模块: " + what);
}

// The module's bytes go into an anonymous memory file, which the loader opens by its /proc
// name: the program stays one file, and nothing is written to disk.
const WindowModule* load_window_module() {
  int fd = ::memfd_create("vantory-window", MFD_CLOEXEC);
  if (fd < 0)
    fail(std::strerror(errno));
  const char* bytes = vantory_window_module_file_start;
  std::size_t left = static_cast<std::size_t>(vantory_window_module_file_end - bytes);
  while (left > 0) {
    ssize_t written = ::write(fd, bytes, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      int error = errno;
      ::close(fd);
      fail(std::strerror(error));
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!handle)
    fail(::dlerror());
  using Entry = const WindowModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vantory_window_module"));
  if (!entry)
    fail(::dlerror());
  return entry();
}

} // namespace

const WindowModule& window_module() {
  // A failed load throws out of the initialisation, so the next call tries again.
  static const WindowModule* module = load_window_module();
  return *module;
}

void run_on_main_loop(std::function<void()> work) {
  window_module().run_on_main_loop(std::move(work));
}

void init_window_toolkit() {
  window_module().init_window_toolkit();
}

void run_main_loop() {
  window_module().run_main_loop();
}

void quit_main_loop() {
  window_module().quit_main_loop();
}

std::shared_ptr<WebWindow> WebWindow::open(WebWindowSettings settings) {
  return window_module().open_window(std::move(settings));
}

std::shared_ptr<DesktopIntegration> gtk_desktop_integration() {
  return window_module().desktop_integration();
}

} // namespace vantory
