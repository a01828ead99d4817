// The desktop services that the interface's operations need from the system: native file
// dialogs, the clipboard, opening a web address in the user's browser and showing a file in the
// file manager. They go through one small interface so that the window shell can supply them
// and tests can script them; until one is installed, the system form below is used, which opens
// addresses and shows files with the desktop's standard programs but has no window for dialogs
// or a clipboard.
//
// Threads: every function may be called from any thread. The calls of the interface block the
// calling thread until the user or the program they start has answered; an implementation that
// needs its toolkit's main loop carries the work there itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

enum class FileDialogKind { OpenFile, OpenFiles, ChooseFolder, SaveFile };

struct FileDialogFilter {
  std::string name;
  // Without the point: "mp4".
  std::vector<std::string> extensions;
};

// One dialog to show: no owner window and no starting folder.
struct FileDialog {
  explicit FileDialog(FileDialogKind dialog_kind) : kind(dialog_kind) {}

  FileDialogKind kind;
  std::optional<std::string> title;
  // In the order they were added.
  std::vector<FileDialogFilter> filters;
  // Save dialogs only.
  std::optional<std::string> default_file_name;
};

// Sets the title, replacing an earlier one.
FileDialog& set_dialog_title(FileDialog& dialog, std::string title);
// Appends a filter after the earlier ones.
FileDialog& add_dialog_filter(FileDialog& dialog, std::string name,
                              std::vector<std::string> extensions);

class DesktopIntegration {
public:
  virtual ~DesktopIntegration() = default;

  // Shows the dialog and waits for the user: none when it was closed without a choice, else the
  // chosen paths in the dialog's order (exactly one unless the kind is `OpenFiles`).
  virtual std::optional<std::vector<std::filesystem::path>>
  show_file_dialog(const FileDialog& dialog) = 0;
  // Replaces the clipboard's content with `text`; fails with the clipboard service's message.
  virtual void set_clipboard_text(const std::string& text) = 0;
  // Opens a checked, serialised web address in the browser; fails with "无法打开浏览器（xdg-open
  // 退出码 {code}）".
  virtual void open_address(const std::string& address) = 0;
  // Shows an existing file selected in the file manager; fails with "文件管理器无法显示该文件"
  // or, when no program can be started, the system's error.
  virtual void show_file(const std::filesystem::path& file) = 0;
};

// Installs the process-wide integration (the window shell at start, tests); null restores the
// system form.
void set_desktop_integration(std::shared_ptr<DesktopIntegration> integration);
// Whether an integration is installed.
bool has_desktop_integration();
// The installed integration, else the system form.
std::shared_ptr<DesktopIntegration> desktop_integration();
// The system form: no dialogs, no clipboard, addresses and files opened with the desktop's
// standard programs.
std::shared_ptr<DesktopIntegration> system_desktop_integration();

// The system form's ways of opening, which a window shell's integration may reuse:
// "xdg-open" with `address` as its one argument, waited for; a start failure counts as the
// exit status 127, as a shell reports a program it cannot find.
void open_address_with_xdg_open(const std::string& address);
// The file manager's "org.freedesktop.FileManager1.ShowItems" over the session bus (through
// "gdbus"), else "xdg-open" of the file's folder; a relative path is taken from the working
// folder.
void show_file_in_file_manager(const std::filesystem::path& file);

// The "file://" address of an absolute path, every byte but unreserved characters and "/"
// percent-encoded.
std::string file_address(const std::filesystem::path& path);

// True when the path's attributes can be read, links followed.
bool path_exists(const std::filesystem::path& path);

// Shows `path` in the file manager when it is an existing regular file (links followed), else
// fails with "素材或导出文件已不存在" and starts nothing.
void reveal_in_file_manager(const std::filesystem::path& path);

} // namespace vantory
