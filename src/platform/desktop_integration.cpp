/*
 * Opens addresses and shows files by running desktop programs, and hands out the integration that
 * callers should use. desktop_integration() returns the installed object or the shared system
 * form, whose opening methods forward to the free functions here. Those run a program to its end
 * with its output discarded and judge the result by its exit status. reveal_in_file_manager checks
 * the file first, then goes through whichever integration is current.
 */
#include "platform/desktop_integration.h"

#include "support/error.h"
#include "support/process.h"
#include "support/slot.h"

#include <sys/stat.h>

namespace vantory {

namespace {

constexpr int kCommandNotFoundStatus = 127;

// Without a window shell there is no window to own a dialog and no clipboard owner.
class SystemDesktopIntegration final : public DesktopIntegration {
public:
  // Throws instead of returning none, which would tell the caller that the user closed the dialog.
  std::optional<std::vector<std::filesystem::path>> show_file_dialog(const FileDialog&) override {
    throw Error("系统文件对话框尚未提供");
  }
  void set_clipboard_text(const std::string&) override { throw Error("系统剪贴板尚未提供"); }
  void open_address(const std::string& address) override { open_address_with_xdg_open(address); }
  void show_file(const std::filesystem::path& file) override { show_file_in_file_manager(file); }
};

Slot<std::shared_ptr<DesktopIntegration>> g_integration;

// Runs a desktop program to its end, its output discarded; the exit status, or none when it
// cannot be started.
std::optional<ExitStatus> run_desktop_program(const std::string& program,
                                              std::vector<std::string> args) {
  SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.output = ChildOutput::Null;
  options.error = ChildOutput::Null;
  try {
    return run_process(std::move(options)).status;
  } catch (const Error&) {
    // A program that cannot be started is an ordinary outcome here: one caller turns it into a
    // status code, the other tries its second program.
    return std::nullopt;
  }
}

// Follows the shell's convention for a child ended by a signal: signal 9 gives 137, and a normal
// exit keeps its own code.
int status_code(const ExitStatus& status) {
  return status.signal ? 128 + status.signal : status.code;
}

} // namespace

FileDialog& set_dialog_title(FileDialog& dialog, std::string title) {
  dialog.title = std::move(title);
  return dialog;
}

FileDialog& add_dialog_filter(FileDialog& dialog, std::string name,
                              std::vector<std::string> extensions) {
  dialog.filters.push_back({std::move(name), std::move(extensions)});
  return dialog;
}

void set_desktop_integration(std::shared_ptr<DesktopIntegration> integration) {
  g_integration.set(std::move(integration));
}

bool has_desktop_integration() {
  return g_integration.filled();
}

std::shared_ptr<DesktopIntegration> desktop_integration() {
  // One copy is taken and then tested, so another thread replacing the integration in between
  // cannot leave the caller with a null pointer.
  std::shared_ptr<DesktopIntegration> installed = g_integration.get();
  return installed ? installed : system_desktop_integration();
}

std::shared_ptr<DesktopIntegration> system_desktop_integration() {
  static const std::shared_ptr<DesktopIntegration> system =
      std::make_shared<SystemDesktopIntegration>();
  return system;
}

void open_address_with_xdg_open(const std::string& address) {
  std::optional<ExitStatus> status = run_desktop_program("xdg-open", {address});
  int code = status ? status_code(*status) : kCommandNotFoundStatus;
  if (code != 0)
    throw Error("无法打开浏览器（xdg-open 退出码 " + std::to_string(code) + "）");
}

std::string file_address(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Works on bytes, so "/a é" in UTF-8 becomes "/a%20%C3%A9" after the prefix. The unsigned type
  // keeps the shift below from giving a negative index for bytes above 127.
  for (unsigned char byte : path.native()) {
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                 (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                 byte == '~' || byte == '/';
    if (plain) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

void show_file_in_file_manager(const std::filesystem::path& given) {
  // Absolute, so that neither program can take the path for one of its options.
  std::filesystem::path file = std::filesystem::absolute(given);
  // The address is percent-encoded, so it holds no quote or backslash that could end the
  // GVariant text early.
  std::optional<ExitStatus> shown = run_desktop_program(
      "gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                "/org/freedesktop/FileManager1", "--method",
                "org.freedesktop.FileManager1.ShowItems", "['" + file_address(file) + "']", ""});
  if (shown && shown->success())
    return;
  // The fallback only opens the containing folder; the file is not selected there.
  std::filesystem::path folder = file.parent_path();
  SpawnOptions options;
  options.program = "xdg-open";
  options.args = {folder.empty() ? std::string("/") : folder.string()};
  options.output = ChildOutput::Null;
  options.error = ChildOutput::Null;
  // Here a start failure is the system's error: neither program could be run.
  ExitStatus status = run_process(std::move(options)).status;
  if (!status.success())
    throw Error("文件管理器无法显示该文件");
}

// A dangling link gives false, and so does a path behind a folder that may not be searched.
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void reveal_in_file_manager(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    throw Error("素材或导出文件已不存在");
  desktop_integration()->show_file(path);
}

} // namespace vantory
