/*
 * Builds the GTK window around the web view and connects both to the program's callbacks. Calls
 * from other threads become work items on the main loop that hold the window weakly and check
 * m_alive before touching a widget. Page commands and scheme requests travel the other way: each
 * is handed to a callback with a reply object that accepts one answer from any thread and sends it
 * back on the main loop. Signal handlers receive the window as a plain pointer, so the object has
 * to outlive its widgets.
 */
#include "platform/web_window.h"

#include "support/error.h"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vantory {

namespace {

// Holds one reference of a GObject and drops it at the end.
template <typename T> class GRef {
public:
  GRef() = default;
  // Takes over a reference the caller owns.
  explicit GRef(T* object) : m_object(object) {}
  // Copying adds a reference, so each GRef drops exactly one at its end and captured copies in
  // queued work keep the object alive.
  GRef(const GRef& other) : m_object(other.m_object) {
    if (m_object)
      g_object_ref(m_object);
  }
  // Taking `other` by value does the counting: the swap leaves the old object in the parameter,
  // which releases it on return. Assigning a GRef to itself is therefore harmless.
  GRef& operator=(GRef other) {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~GRef() {
    if (m_object)
      g_object_unref(m_object);
  }
  T* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

private:
  T* m_object = nullptr;
};

// For pointers the caller only borrows. The GRef constructor takes a reference over without adding
// one, so giving it a borrowed pointer would release somebody else's reference.
template <typename T> GRef<T> add_ref(T* object) {
  if (object)
    g_object_ref(object);
  return GRef<T>(object);
}

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error)
      g_error_free(error);
  }
};

// Runs one work item once. The function object is not freed here but by delete_queued_work, which
// GLib calls as the destroy notification.
gboolean run_queued_work(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // Work handed to the main loop reports its own failures; nothing may escape into GTK.
  }
  // Keeps the item from being run again.
  return G_SOURCE_REMOVE;
}

void delete_queued_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// The body of a scheme answer as the view reads it.
GInputStream* response_stream(SchemeResponse& response, gint64& length) {
  // A file wins over `body`. A file wanted from its first to its last byte is streamed by GIO; any
  // other stretch is read into `body` and served from memory. Of a 1000-byte file, offset 0 with
  // length 1000 is streamed, while offset 200 with length 300 is read here.
  if (response.file) {
    struct stat info {};
    bool whole = ::fstat(response.file.get(), &info) == 0 && response.file_offset == 0 &&
                 static_cast<std::uint64_t>(info.st_size) == response.file_length;
    if (whole) {
      length = static_cast<gint64>(response.file_length);
      // release() hands the descriptor to the stream, and TRUE makes the stream close it. Keeping
      // it in `response` as well would close it twice.
      return g_unix_input_stream_new(response.file.release(), TRUE);
    }
    // A stretch of a file: read it here; the handlers bound such stretches.
    std::string bytes(response.file_length, '\0');
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues at file_offset + done. An
    // interrupted call is repeated; end of file or another error ends the loop.
    while (done < bytes.size()) {
      ssize_t got = ::pread(response.file.get(), bytes.data() + done, bytes.size() - done,
                            static_cast<off_t>(response.file_offset + done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      done += static_cast<std::size_t>(got);
    }
    // A file shorter than the stretch gives a shorter body, and the length reported below follows
    // the bytes really read.
    bytes.resize(done);
    response.body = std::move(bytes);
  }
  length = static_cast<gint64>(response.body.size());
  // g_bytes_new copies the bytes, so the stream does not depend on `response`, which goes away
  // when the request has been finished.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// Turns the program's answer into WebKit's and completes the request. Called on the main loop
// only, through the responder made in on_scheme_request.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  gint64 length = 0;
  GRef<GInputStream> stream(response_stream(response, length));
  GRef<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // WebKit takes the content type through a setter of its own, so the header is passed there in
    // addition to staying in the list. The name is compared without regard to case.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of `headers`, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// What WebKit gets as user data for one scheme. It is kept behind a unique_ptr in m_schemes so
// that its address stays the same while further schemes are added.
struct SchemeRegistration {
  SchemeHandler handler;
};

// Copies the request into plain strings for the handler, with "GET" and "/" standing in for a
// missing method or path. The handler may answer before it returns or later from another thread.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* registration = static_cast<SchemeRegistration*>(data);
  SchemeRequest copy;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  copy.method = method ? method : "GET";
  copy.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  copy.path = path ? path : "/";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer list) {
          static_cast<std::vector<std::pair<std::string, std::string>>*>(list)->emplace_back(name,
                                                                                             value);
        },
        &copy.headers);
  }
  // WebKit only lends the request for this call; the extra reference keeps it until a later
  // answer.
  GRef<WebKitURISchemeRequest> held = add_ref(request);
  // Shared by all copies of the responder, so the first answer counts whichever copy gives it, and
  // later ones are ignored.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  SchemeResponder respond = [held, answered](SchemeResponse response) {
    if (answered->exchange(true))
      return;
    // A response can hold a file descriptor and cannot be copied, while std::function needs
    // copyable captures; the shared pointer bridges the two.
    auto shared = std::make_shared<SchemeResponse>(std::move(response));
    run_on_main_loop([held, shared] { finish_scheme_request(held.get(), std::move(*shared)); });
  };
  try {
    registration->handler(std::move(copy), respond);
  } catch (...) {
    // A handler that throws is answered with 404 and no body. If it had already answered before
    // throwing, `answered` drops this second response.
    SchemeResponse failed;
    failed.status = 404;
    respond(std::move(failed));
  }
}

// One pending reply of the page's command call.
class ScriptCommandReply final : public CommandReply {
public:
  // Takes its own references, because the page's call usually outlives the signal that delivered
  // it.
  ScriptCommandReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(add_ref(context)) {}
  // Runs when the last holder lets go. An unanswered call is rejected with a fixed error; after an
  // answer m_reply is null and nothing is left to release.
  ~ScriptCommandReply() override {
    // The page's promise must settle even when nobody answered.
    if (!m_done.exchange(true))
      send_on_main(m_reply, m_context, "{\"ok\":false,\"error\":\"command dropped\"}");
    else
      release(m_reply);
  }

  // `json` is inserted unescaped and must be a complete JSON text: resolve("5") sends
  // {"ok":true,"value":5}, and reject with a quoted text sends that text as the error member.
  void resolve(std::string json) override {
    finish(framed("{\"ok\":true,\"value\":", std::move(json)));
  }
  void reject(std::string json) override {
    finish(framed("{\"ok\":false,\"error\":", std::move(json)));
  }

private:
  // `json` inside its frame, in its own buffer when that has room: a reply may be tens of
  // megabytes.
  static std::string framed(std::string_view head, std::string json) {
    json.insert(0, head);
    json.push_back('}');
    return json;
  }

  // The exchange lets one caller through even when resolve and reject race on different threads.
  // That caller passes its reference on to send_on_main.
  void finish(std::string text) {
    if (m_done.exchange(true))
      return;
    WebKitScriptMessageReply* reply = m_reply;
    m_reply = nullptr;
    send_on_main(reply, m_context, std::move(text));
  }

  static void release(WebKitScriptMessageReply* reply) {
    if (reply)
      run_on_main_loop([reply] { webkit_script_message_reply_unref(reply); });
  }

  // Consumes the reference in `reply`. The script value is made and returned on the main loop,
  // since the caller may be on any thread; the page receives one string holding the framed JSON.
  static void send_on_main(WebKitScriptMessageReply* reply, GRef<JSCContext> context,
                           std::string text) {
    if (!reply)
      return;
    run_on_main_loop([reply, context, text = std::move(text)] {
      GRef<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
      webkit_script_message_reply_unref(reply);
    });
  }

  WebKitScriptMessageReply* m_reply;
  GRef<JSCContext> m_context;
  std::atomic<bool> m_done{false};
};

// The signal connected in build() spells the same name after "::", so the two have to change
// together.
constexpr const char* kMessageHandler = "vantory";

// The scripted input method (WebWindowSettings::scripted_input_method): composes as a pinyin
// input method does, with the preedit, commit and focus signals of the view's own input
// methods, so that the page sees the same composition events as with a real one.
struct ScriptedInputMethod {
  // Must stay the first member: GObject treats a pointer to this struct as a pointer to its
  // parent. The members after it are pointers because GObject hands out zeroed memory and runs no
  // C++ constructors; init creates them and finalize deletes them.
  WebKitInputMethodContext parent;
  std::string* preedit;
  std::vector<std::pair<std::string, std::string>>* table;
};
struct ScriptedInputMethodClass {
  WebKitInputMethodContextClass parent;
};

// Generates the type's get_type function and the parent class pointer that scripted_finalize uses,
// and expects the init and class_init functions below under exactly these names.
G_DEFINE_TYPE(ScriptedInputMethod, scripted_input_method, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

ScriptedInputMethod* as_scripted(WebKitInputMethodContext* context) {
  return reinterpret_cast<ScriptedInputMethod*>(context);
}

void scripted_input_method_init(ScriptedInputMethod* self) {
  self->preedit = new std::string;
  self->table = new std::vector<std::pair<std::string, std::string>>;
}

// Each output may be null when the caller does not want it. The text is a copy for the caller to
// free, there are no underlines, and the cursor sits at the end, counted in characters: 3 for
// "nih".
void scripted_get_preedit(WebKitInputMethodContext* context, gchar** text, GList** underlines,
                          guint* cursor_offset) {
  const std::string& preedit = *as_scripted(context)->preedit;
  if (text)
    *text = g_strdup(preedit.c_str());
  if (underlines)
    *underlines = nullptr;
  if (cursor_offset)
    *cursor_offset = static_cast<guint>(g_utf8_strlen(preedit.c_str(), -1));
}

// Ends a composition, committing a text or, with null, dropping it. The preedit is cleared before
// the signals so that a listener asking for it sees it empty. `commit` must not point at the
// preedit itself, which is already empty when "committed" is sent.
void scripted_finish(WebKitInputMethodContext* context, const std::string* commit) {
  ScriptedInputMethod* self = as_scripted(context);
  self->preedit->clear();
  g_signal_emit_by_name(context, "preedit-changed");
  g_signal_emit_by_name(context, "preedit-finished");
  if (commit)
    g_signal_emit_by_name(context, "committed", commit->c_str());
}

// TRUE means the key was consumed and the page does not get it as ordinary input. With a table
// entry from "ni" to "你", the keys n, i and space give the preedits "n" and "ni" and then commit
// "你"; without the entry "ni" itself is committed.
gboolean scripted_filter_key_event(WebKitInputMethodContext* context, GdkEventKey* key) {
  ScriptedInputMethod* self = as_scripted(context);
  std::string& preedit = *self->preedit;
  // Key releases are swallowed only during a composition. Once a space has committed the text the
  // preedit is empty, so the release of that space passes through.
  if (key->type != GDK_KEY_PRESS)
    return preedit.empty() ? FALSE : TRUE;
  guint32 character = gdk_keyval_to_unicode(key->keyval);
  if (character >= 'a' && character <= 'z') {
    // The start is announced once per composition, before its first letter is added.
    if (preedit.empty())
      g_signal_emit_by_name(context, "preedit-started");
    preedit.push_back(static_cast<char>(character));
    g_signal_emit_by_name(context, "preedit-changed");
    return TRUE;
  }
  // Outside a composition everything but the letters a to z goes to the page untouched.
  if (preedit.empty())
    return FALSE;
  if (key->keyval == GDK_KEY_space || key->keyval == GDK_KEY_Return) {
    // A copy, because scripted_finish clears the preedit before it sends the text. If the table
    // lists the same letters twice, the later entry wins.
    std::string commit = preedit;
    for (const auto& [typed, text] : *self->table)
      if (typed == preedit)
        commit = text;
    scripted_finish(context, &commit);
    return TRUE;
  }
  if (key->keyval == GDK_KEY_Escape) {
    scripted_finish(context, nullptr);
    return TRUE;
  }
  // Any other key, such as Backspace or a capital letter, is swallowed during a composition and
  // leaves the preedit as it is.
  return TRUE;
}

// Drops an open composition without committing it; with none open, no signal is sent.
void scripted_reset(WebKitInputMethodContext* context) {
  if (!as_scripted(context)->preedit->empty())
    scripted_finish(context, nullptr);
}

// The parent's finalize comes last, as it frees the instance that holds the two pointers.
void scripted_finalize(GObject* object) {
  ScriptedInputMethod* self = reinterpret_cast<ScriptedInputMethod*>(object);
  delete self->preedit;
  delete self->table;
  G_OBJECT_CLASS(scripted_input_method_parent_class)->finalize(object);
}

void scripted_input_method_class_init(ScriptedInputMethodClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = scripted_finalize;
  WebKitInputMethodContextClass* context = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
  context->get_preedit = scripted_get_preedit;
  context->filter_key_event = scripted_filter_key_event;
  context->reset = scripted_reset;
}

// Returns a new reference that the caller owns.
WebKitInputMethodContext*
new_scripted_input_method(const std::vector<std::pair<std::string, std::string>>& table) {
  auto* self =
      static_cast<ScriptedInputMethod*>(g_object_new(scripted_input_method_get_type(), nullptr));
  *self->table = table;
  return WEBKIT_INPUT_METHOD_CONTEXT(self);
}

// Created through a shared_ptr and then set up by build(), which must run once before any other
// member is of use. The widget pointers are valid only while m_alive is true, which is why each
// queued task tests it after locking its weak pointer.
class GtkWebWindow final : public WebWindow, public std::enable_shared_from_this<GtkWebWindow> {
public:
  explicit GtkWebWindow(WebWindowSettings settings) : m_settings(std::move(settings)) {}

  void build();

  std::string label() const override { return "main"; }
  bool alive() const override { return m_alive.load(); }

  // The weak pointer lets queued scripts lapse with the window instead of keeping it alive. The
  // same pattern serves the members below.
  void evaluate_script(std::string script) override {
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    run_on_main_loop([weak, script = std::move(script)] {
      auto self = weak.lock();
      if (!self || !self->m_alive)
        return;
      webkit_web_view_evaluate_javascript(self->m_view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  void set_menu(std::vector<SubmenuSpec> menu) override {
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    run_on_main_loop([weak, menu = std::move(menu)] {
      if (auto self = weak.lock(); self && self->m_alive)
        self->fill_menu_bar(menu);
    });
  }

  void toggle_maximize() override {
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    run_on_main_loop([weak] {
      auto self = weak.lock();
      if (!self || !self->m_alive)
        return;
      if (gtk_window_is_maximized(GTK_WINDOW(self->m_window)))
        gtk_window_unmaximize(GTK_WINDOW(self->m_window));
      else
        gtk_window_maximize(GTK_WINDOW(self->m_window));
    });
  }

  // Does nothing until a button has been pressed in the view. The window manager needs the button,
  // screen position and time of that press to take over the pointer.
  void start_dragging() override {
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    run_on_main_loop([weak] {
      auto self = weak.lock();
      if (!self || !self->m_alive || self->m_press_button == 0)
        return;
      gtk_window_begin_move_drag(GTK_WINDOW(self->m_window),
                                 static_cast<gint>(self->m_press_button), self->m_press_x,
                                 self->m_press_y, self->m_press_time);
    });
  }

  // Destroying the widget sends no "delete-event", so on_close_request is not consulted; the
  // "destroy" handler still runs.
  void close() override {
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    run_on_main_loop([weak] {
      if (auto self = weak.lock(); self && self->m_alive)
        gtk_widget_destroy(self->m_window);
    });
  }

private:
  bool is_own_page(const char* uri) const {
    return uri && std::string_view(uri).starts_with(m_settings.page_origin);
  }
  bool shows_own_page() const { return is_own_page(webkit_web_view_get_uri(m_view)); }
  void fill_menu_bar(const std::vector<SubmenuSpec>& menu);
  void activate_menu_item(const MenuItemSpec& item);
  void emit_drag(FileDragPhase phase, std::vector<std::string> paths) {
    if (m_settings.on_file_drag)
      m_settings.on_file_drag(phase, std::move(paths));
  }

  // An automation session that asks for a new view is given the window's existing one.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkWebWindow*>(data)->m_view;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->m_settings.application_name.c_str());
    // Parts missing from the version text stay 0: "2.1" gives 2, 1, 0, and "1.4.2-beta" gives 1,
    // 4, 2.
    unsigned version[3] = {0, 0, 0};
    std::sscanf(self->m_settings.application_version.c_str(), "%u.%u.%u", &version[0], &version[1],
                &version[2]);
    webkit_application_info_set_version(info, version[0], version[1], version[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer data);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer data);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data);

  WebWindowSettings m_settings;
  // Plain pointers: the widget tree owns these three, and they dangle once the window is
  // destroyed.
  GtkWidget* m_window = nullptr;
  GtkWidget* m_menu_bar = nullptr;
  WebKitWebView* m_view = nullptr;
  GRef<WebKitWebContext> m_context;
  GRef<WebKitUserContentManager> m_content;
  // The web context holds the raw addresses of these entries as callback data.
  std::vector<std::unique_ptr<SchemeRegistration>> m_schemes;
  // The menu's items, kept for their activation; replaced with the menu.
  std::vector<std::unique_ptr<MenuItemSpec>> m_menu_items;
  // Set at the end of build() and cleared by the "destroy" handler. Atomic because alive() may be
  // called from any thread; the widgets themselves are touched on the main loop alone.
  std::atomic<bool> m_alive{false};
  // The last button press in the view, for a window drag the page starts.
  guint m_press_button = 0;
  // Screen coordinates, as gtk_window_begin_move_drag expects, not positions within the view.
  gint m_press_x = 0;
  gint m_press_y = 0;
  guint32 m_press_time = 0;
  // A drag of files from outside: entered, a drop waiting for its data, a leave not yet told.
  bool m_drag_entered = false;
  bool m_drop_pending = false;
  bool m_leave_pending = false;
};

// Whether a drag comes from outside the program and carries a list of files.
bool is_outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
  // GTK knows a source widget only for drags begun in this program, so the page's own drags are
  // left to the view.
  if (gtk_drag_get_source_widget(context) != nullptr)
    return false;
  GdkAtom wanted = gdk_atom_intern_static_string("text/uri-list");
  // The list belongs to the drag context and is not freed.
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == wanted)
      return true;
  }
  (void)widget;
  return false;
}

// Sent again and again while the pointer moves. Returning FALSE leaves the drag to the view's own
// handling; TRUE claims it and keeps later handlers out.
gboolean GtkWebWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      guint time, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (!is_outside_file_drag(widget, context))
    return FALSE;
  self->m_leave_pending = false;
  // The file list is requested once per drag, at the first motion. Enter is reported only when the
  // data arrives in on_drag_data.
  if (!self->m_drag_entered) {
    self->m_drag_entered = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  }
  // Has to be answered at every motion, or the source would not show that a drop is accepted.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkWebWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (!self->m_drag_entered || !is_outside_file_drag(widget, context))
    return;
  // Keeps handlers that run after this one, the view's own among them, from acting on a drag it
  // was never shown.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK announces a leave just before a drop; the leave is told only when no drop follows.
  self->m_leave_pending = true;
  std::weak_ptr<GtkWebWindow> weak = self->weak_from_this();
  run_on_main_loop([weak] {
    auto window = weak.lock();
    if (!window || !window->m_leave_pending || window->m_drop_pending)
      return;
    window->m_leave_pending = false;
    window->m_drag_entered = false;
    window->emit_drag(FileDragPhase::Leave, {});
  });
}

gboolean GtkWebWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    guint time, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (!is_outside_file_drag(widget, context))
    return FALSE;
  // Set before the data is requested, since this flag is how on_drag_data tells the data of a drop
  // from that of an entering drag.
  self->m_drop_pending = true;
  self->m_leave_pending = false;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

// Receives the file list for both requests, the one at the first motion and the one at the drop,
// and reports Drop or Enter accordingly.
void GtkWebWindow::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (!is_outside_file_drag(widget, context))
    return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::string text;
  // Missing data or a length of zero or less leaves the text empty; the phase is still reported,
  // with whatever paths an empty list yields.
  if (const guchar* bytes = gtk_selection_data_get_data(selection)) {
    gint length = gtk_selection_data_get_length(selection);
    if (length > 0)
      text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  std::vector<std::string> paths = paths_from_uri_list(text);
  if (self->m_drop_pending) {
    self->m_drop_pending = false;
    self->m_drag_entered = false;
    // Success is reported without asking the source to delete its files, as the drop is a copy.
    // This comes before the callback, so the source does not wait for the program's work.
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->emit_drag(FileDragPhase::Drop, std::move(paths));
  } else {
    self->emit_drag(FileDragPhase::Enter, std::move(paths));
  }
}

// Runs on the main loop while GTK is still delivering the item's activation.
void GtkWebWindow::activate_menu_item(const MenuItemSpec& item) {
  using Kind = MenuItemSpec::Kind;
  switch (item.kind) {
  case Kind::Custom:
    // The id is copied into the call, so the callback may replace the menu and with it `item`.
    if (m_settings.on_menu_item)
      m_settings.on_menu_item(item.id);
    break;
  case Kind::Separator:
    break;
  case Kind::Hide:
    gtk_window_iconify(GTK_WINDOW(m_window));
    break;
  case Kind::Quit:
    // As the close button: the window asks first when the program wants it to.
    gtk_window_close(GTK_WINDOW(m_window));
    break;
  case Kind::Undo:
    // The editing items act on whatever has the focus inside the page, as the matching keyboard
    // shortcuts would.
    webkit_web_view_execute_editing_command(m_view, WEBKIT_EDITING_COMMAND_UNDO);
    break;
  case Kind::Redo:
    webkit_web_view_execute_editing_command(m_view, WEBKIT_EDITING_COMMAND_REDO);
    break;
  case Kind::Cut:
    webkit_web_view_execute_editing_command(m_view, WEBKIT_EDITING_COMMAND_CUT);
    break;
  case Kind::Copy:
    webkit_web_view_execute_editing_command(m_view, WEBKIT_EDITING_COMMAND_COPY);
    break;
  case Kind::Paste:
    webkit_web_view_execute_editing_command(m_view, WEBKIT_EDITING_COMMAND_PASTE);
    break;
  case Kind::SelectAll:
    webkit_web_view_execute_editing_command(m_view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    break;
  }
}

// Rebuilds the whole bar. The old widgets are destroyed first and their specs only at the end, so
// no widget is ever left pointing at a freed spec.
void GtkWebWindow::fill_menu_bar(const std::vector<SubmenuSpec>& menu) {
  GList* old = gtk_container_get_children(GTK_CONTAINER(m_menu_bar));
  for (GList* child = old; child; child = child->next)
    gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(old);
  // Each spec has its own allocation, because the widgets keep raw pointers to them while this
  // vector grows.
  std::vector<std::unique_ptr<MenuItemSpec>> items;
  for (const SubmenuSpec& submenu : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* list = gtk_menu_new();
    for (const MenuItemSpec& spec : submenu.items) {
      // Separators cannot be activated, so no spec is kept for them.
      if (spec.kind == MenuItemSpec::Kind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(list), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* item = gtk_menu_item_new_with_label(spec.label.c_str());
      items.push_back(std::make_unique<MenuItemSpec>(spec));
      // The window and the spec travel with the widget itself, where the handler without captures
      // reads them back.
      g_object_set_data(G_OBJECT(item), "vantory-window", this);
      g_object_set_data(G_OBJECT(item), "vantory-item", items.back().get());
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer) {
                         auto* self = static_cast<GtkWebWindow*>(
                             g_object_get_data(G_OBJECT(widget), "vantory-window"));
                         auto* spec = static_cast<MenuItemSpec*>(
                             g_object_get_data(G_OBJECT(widget), "vantory-item"));
                         if (self && spec)
                           self->activate_menu_item(*spec);
                       }),
                       nullptr);
      gtk_menu_shell_append(GTK_MENU_SHELL(list), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), list);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu_bar), top);
  }
  // The old items' activations have gone with their widgets.
  m_menu_items = std::move(items);
  // GTK 3 widgets start hidden, so every refill has to show the new ones.
  gtk_widget_show_all(m_menu_bar);
}

// The order counts: schemes and the page interface are set up before the view exists, all signals
// are connected before the window is shown, and the page is loaded last, so its first request and
// first message already find their handlers.
void GtkWebWindow::build() {
  GRef<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", m_settings.storage_dir.c_str(),
      "base-cache-directory", m_settings.cache_dir.c_str(), nullptr)));
  m_context = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
  for (auto& [scheme, handler] : m_settings.schemes) {
    m_schemes.push_back(std::make_unique<SchemeRegistration>(SchemeRegistration{handler}));
    webkit_web_context_register_uri_scheme(m_context.get(), scheme.c_str(), on_scheme_request,
                                           m_schemes.back().get(), nullptr);
    // Without these two marks, pages of the scheme would not count as a secure context and script
    // could not make cross-origin requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  if (m_settings.automation) {
    webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
    g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }

  m_content = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
  // Injected into the top frame alone, before the document's own scripts run; embedded frames do
  // not get the page interface. The null lists put no limit on addresses, so foreign pages are
  // dealt with when a message arrives.
  WebKitUserScript* script = webkit_user_script_new(
      m_settings.page_interface_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m_content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(),
                                                                         kMessageHandler, nullptr);
  g_signal_connect(m_content.get(), "script-message-with-reply-received::vantory",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkWebWindow*>(data);
                     JSCContext* context = jsc_value_get_context(value);
                     // The view hands messages over in one shared script context that it lets
                     // go when idle; a reference kept for the life of the process keeps it from
                     // being torn down and made anew between commands.
                     static GRef<JSCContext> kept = add_ref(context);
                     // Made before the checks, so every way out settles the page's promise.
                     // Without an on_command callback the object simply dies here, and its
                     // destructor rejects the call.
                     auto pending = std::make_shared<ScriptCommandReply>(reply, context);
                     // Judged by the address the view shows at the moment the message arrives.
                     if (!self->shows_own_page()) {
                       pending->reject("\"commands are refused for this page\"");
                       return TRUE;
                     }
                     if (!jsc_value_is_string(value)) {
                       // The inner quotes are part of the value, since reject expects JSON.
                       pending->reject("\"invalid command message\"");
                       return TRUE;
                     }
                     // The returned text belongs to the caller, hence the g_free after copying it.
                     char* text = jsc_value_to_string(value);
                     std::string message = text ? text : "";
                     g_free(text);
                     if (self->m_settings.on_command)
                       self->m_settings.on_command(std::move(message), pending);
                     return TRUE;
                   }),
                   this);

  // Made with g_object_new because the context, the content manager and the automation flag can be
  // set only at construction.
  m_view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", m_content.get(),
      "is-controlled-by-automation", m_settings.automation ? TRUE : FALSE, nullptr));
  // Only a view driven by automation gets the scripted input method; otherwise the system's stays
  // in place even when a table was given.
  if (m_settings.automation && !m_settings.scripted_input_method.empty()) {
    GRef<WebKitInputMethodContext> input_method(
        new_scripted_input_method(m_settings.scripted_input_method));
    webkit_web_view_set_input_method_context(m_view, input_method.get());
  }
  WebKitSettings* view_settings = webkit_web_view_get_settings(m_view);
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(view_settings, FALSE);
  // Lets the page's script start playback without a click first.
  webkit_settings_set_media_playback_requires_user_gesture(view_settings, FALSE);
  if (m_settings.software_rendering)
    webkit_settings_set_hardware_acceleration_policy(view_settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // GdkRGBA counts from 0 to 1, so a byte of 51 becomes 0.2. The colour shows until the page has
  // painted its own.
  GdkRGBA background{m_settings.background_rgb[0] / 255.0, m_settings.background_rgb[1] / 255.0,
                     m_settings.background_rgb[2] / 255.0, 1.0};
  webkit_web_view_set_background_color(m_view, &background);

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(m_window), m_settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(m_window), m_settings.width, m_settings.height);
  GdkGeometry limits{};
  limits.min_width = m_settings.min_width;
  limits.min_height = m_settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  char colour[64];
  // The two-digit padding matters: 5, 5, 5 must become #050505, as #555 would be read as a much
  // lighter grey. The finished rule is under 40 characters and fits the buffer.
  std::snprintf(colour, sizeof colour, "window { background-color: #%02x%02x%02x; }",
                m_settings.background_rgb[0], m_settings.background_rgb[1],
                m_settings.background_rgb[2]);
  gtk_css_provider_load_from_data(css, colour, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(m_window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The icon is optional: a loader that cannot be made or a PNG that does not decode leaves the
  // toolkit's default, and the window still opens.
  if (m_settings.icon_png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader) {
      const auto* bytes = reinterpret_cast<const guchar*>(m_settings.icon_png->data());
      if (gdk_pixbuf_loader_write(loader, bytes, m_settings.icon_png->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns the pixbuf and the window takes its own reference, so the loader can be
        // dropped right after.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
          gtk_window_set_icon(GTK_WINDOW(m_window), icon);
      }
      g_object_unref(loader);
    }
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  m_menu_bar = gtk_menu_bar_new();
  // The bar sits on the window's dark background, where the theme's dark text cannot be read:
  // its items get the light text of the page. The sheet is the screen's, as a widget's own
  // provider would not reach the items inside the bar.
  gtk_widget_set_name(m_menu_bar, "vantory-menu-bar");
  GtkCssProvider* bar_css = gtk_css_provider_new();
  char bar_sheet[256];
  std::snprintf(bar_sheet, sizeof bar_sheet,
                "#vantory-menu-bar { background-color: #%02x%02x%02x; }"
                " #vantory-menu-bar > menuitem, #vantory-menu-bar > menuitem label"
                " { color: #e8e8e8; }",
                m_settings.background_rgb[0], m_settings.background_rgb[1],
                m_settings.background_rgb[2]);
  gtk_css_provider_load_from_data(bar_css, bar_sheet, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(m_window),
                                            GTK_STYLE_PROVIDER(bar_css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(bar_css);
  // The bar keeps its natural height and the view, packed to expand, takes all the remaining
  // space.
  gtk_box_pack_start(GTK_BOX(box), m_menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(m_window), box);

  // Returning TRUE says the decision has been made here, FALSE leaves it to WebKit's default.
  g_signal_connect(m_view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkWebWindow*>(data);
                     // Requests for a new window are refused whatever their address, as there is
                     // only this one.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     // Other decisions, such as those about a received response, keep the default
                     // handling.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
                       return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (!self->is_own_page(uri)) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  // The page or its automation session closes the view. The window is destroyed directly, so the
  // user is not asked.
  g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<GtkWebWindow*>(data);
                     if (self->m_alive)
                       gtk_widget_destroy(self->m_window);
                   }),
                   this);
  g_signal_connect(m_view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkWebWindow*>(data);
                     // Every press overwrites the last one, and FALSE passes the event on to the
                     // page as usual.
                     self->m_press_button = event->button;
                     self->m_press_x = static_cast<gint>(event->x_root);
                     self->m_press_y = static_cast<gint>(event->y_root);
                     self->m_press_time = event->time;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_view, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(m_view, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data), this);
  // TRUE stops the close. FALSE lets GTK destroy the window, which leads on to the "destroy"
  // handler below.
  g_signal_connect(m_window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkWebWindow*>(data);
                     const bool keep_open =
                         self->m_settings.on_close_request && !self->m_settings.on_close_request();
                     return keep_open ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(m_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<GtkWebWindow*>(data);
                     // The first page also counts: its commit calls on_page_replaced before any
                     // page has asked for events.
                     if (event == WEBKIT_LOAD_COMMITTED && self->m_settings.on_page_replaced)
                       self->m_settings.on_page_replaced();
                   }),
                   this);
  // The program is only told that the page has gone; nothing is reloaded here.
  g_signal_connect(
      m_view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        if (self->m_settings.on_page_replaced)
          self->m_settings.on_page_replaced();
      }),
      this);
  g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkWebWindow*>(data);
                     // "destroy" can be emitted more than once for a widget; the exchange makes
                     // the callback run a single time. m_alive is false before the callback, so
                     // work it hands to the window is dropped.
                     if (!self->m_alive.exchange(false))
                       return;
                     if (self->m_settings.on_destroyed)
                       self->m_settings.on_destroyed();
                   }),
                   this);

  // From here on queued work reaches the widgets. Set before showing and loading, because both can
  // already trigger callbacks that use the window.
  m_alive = true;
  if (m_settings.maximized)
    gtk_window_maximize(GTK_WINDOW(m_window));
  gtk_widget_show_all(m_window);
  // Gives the keyboard to the page rather than the menu bar.
  gtk_widget_grab_focus(GTK_WIDGET(m_view));
  webkit_web_view_load_uri(m_view, m_settings.page_uri.c_str());
}

} // namespace

// From another thread the work is queued for the main loop. On the thread that owns the main
// context GLib runs it inside this call, so callers there must expect its effects, including
// callbacks, before the call returns.
void run_on_main_loop(std::function<void()> work) {
  // The function is moved to the heap and freed by delete_queued_work once GLib is done with it,
  // after running inline as well as from the queue.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_queued_work,
                             new std::function<void()>(std::move(work)), delete_queued_work);
}

void init_window_toolkit() {
  // The checking variant reports a missing display as a result, where gtk_init would end the
  // program.
  if (!gtk_init_check(nullptr, nullptr))
    throw Error("无法打开显示器");
}

void run_main_loop() {
  gtk_main();
}

// Ends the gtk_main call that is running, so it is of use only after run_main_loop has started.
void quit_main_loop() {
  gtk_main_quit();
}

// Building is separate from construction because weak_from_this works only once a shared_ptr owns
// the object. The caller has to keep the returned pointer while the window exists, as the widgets'
// signal handlers do not hold it.
std::shared_ptr<WebWindow> WebWindow::open(WebWindowSettings settings) {
  auto window = std::make_shared<GtkWebWindow>(std::move(settings));
  window->build();
  return window;
}

} // namespace vantory
