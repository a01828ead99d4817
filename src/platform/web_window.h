// The desktop's one window: a GTK 3 window holding a menu bar and a WebKitGTK web view. The page
// reaches the program through an injected script (the page interface) that posts command
// messages with a reply; the program sends events to the page by evaluating script in it; custom
// URI schemes serve the page's own files and project media; files dragged from the system over
// the view are reported with their absolute paths.
//
// Threads: `WebWindow::open`, `run_main_loop` and every callback given to the window run on the
// GTK main loop (the main thread). Every other member may be called from any thread: the work
// is carried to the main loop (`run_on_main_loop`), and replies, scheme responses and scripts
// handed over after the window has gone are dropped.
#pragma once

#include "support/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantory {

// Runs `work` on the GTK main loop as soon as it is idle; returns at once.
void run_on_main_loop(std::function<void()> work);

// Initialises GTK on the calling thread, which becomes the main loop's thread. Fails when no
// display can be opened.
void init_window_toolkit();

// Runs the main loop until `quit_main_loop`.
void run_main_loop();
void quit_main_loop();

// One request of a custom scheme as the web view hands it over.
struct SchemeRequest {
  std::string method;
  std::string uri;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a scheme request: status, headers in order, and a body that is bytes in memory
// or a stretch of an open file read while the view consumes it (never both).
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  UniqueFd file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
};

// Hands the answer to one scheme request back to the view; may be called once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Receives each request on the main loop; it must not block there and answers through the
// responder, now or later.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// The page's pending call of a command; `resolve` or `reject` once, from any thread. Both take
// a JSON text: the reply value, or the error value the page's promise is rejected with.
class CommandReply {
public:
  virtual ~CommandReply() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
};

// One menu item of the window's menu bar.
struct MenuItemSpec {
  enum class Kind { Custom, Separator, Hide, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };
  Kind kind = Kind::Custom;
  std::string id; // custom items only
  std::string label;
};

struct SubmenuSpec {
  std::string title;
  std::vector<MenuItemSpec> items;
};

enum class FileDragPhase { Enter, Leave, Drop };

struct WebWindowSettings {
  std::string title;
  int width = 0; // the window's inner size, menu bar and view together
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  std::uint8_t background_rgb[3] = {0, 0, 0};
  // The application's name and version, given to a driving automation session.
  std::string application_name;
  std::string application_version;
  // The PNG of the window icon; none for the toolkit's default.
  std::optional<std::string> icon_png;
  // Where the view keeps its storage and cache.
  std::filesystem::path storage_dir;
  std::filesystem::path cache_dir;
  // Whether a WebDriver session may drive the view.
  bool automation = false;
  // With automation only: an input method that tests drive with plain keys instead of the
  // system's. Letters compose a preedit, a space commits the text the table gives for it (the
  // preedit itself when it has none), Escape drops it. Empty for the system's input method.
  std::vector<std::pair<std::string, std::string>> scripted_input_method;
  // No GPU to draw with (has_gpu_render_node): the view then paints on the CPU without
  // compositing layers, since compositing through a software rasteriser freezes the page for
  // seconds at its first frames.
  bool software_rendering = false;
  // Script run in the page before the page's own, in every frame load.
  std::string page_interface_script;
  // The page's first address, and the origin ("scheme://host/") that every page of the view
  // must have: navigations elsewhere are refused, and so are commands from any other page.
  std::string page_uri;
  std::string page_origin;
  // Schemes served by the program: name → handler; all secure and CORS-enabled.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  // Command messages of the page: the message text (JSON) and its pending reply.
  std::function<void(std::string message, std::shared_ptr<CommandReply> reply)> on_command;
  // A custom menu item was chosen.
  std::function<void(std::string id)> on_menu_item;
  // Files dragged from the system: absolute paths (empty for Leave).
  std::function<void(FileDragPhase phase, std::vector<std::string> paths)> on_file_drag;
  // The window's close button or the menu's quit item was used: true lets the window close,
  // false keeps it open (the program asks the user first). None closes at once. Closing through
  // `close`, the page's session or a signal does not ask.
  std::function<bool()> on_close_request;
  // The page that asked for events is gone: a new document was committed, or the web process
  // ended.
  std::function<void()> on_page_replaced;
  // The window was destroyed (closed by the user, the page's session or a signal).
  std::function<void()> on_destroyed;
};

class WebWindow {
public:
  // Creates and shows the window and starts loading the page. Main loop only.
  static std::shared_ptr<WebWindow> open(WebWindowSettings settings);
  virtual ~WebWindow() = default;

  // The window's label for the page's commands.
  virtual std::string label() const = 0;
  // False once the window has been destroyed.
  virtual bool alive() const = 0;
  // Runs `script` in the page, its result ignored; dropped once the window is gone.
  virtual void evaluate_script(std::string script) = 0;
  // Replaces the menu bar's submenus.
  virtual void set_menu(std::vector<SubmenuSpec> menu) = 0;
  // Maximizes the window, or restores it when maximized.
  virtual void toggle_maximize() = 0;
  // Starts moving the window with the pointer from its last button press in the view.
  virtual void start_dragging() = 0;
  // Destroys the window, as its close button does.
  virtual void close() = 0;
};

// The absolute local paths named by a "text/uri-list" (RFC 2483): "file:" addresses decoded,
// comment lines and other schemes left out, in the list's order.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

} // namespace vantory
