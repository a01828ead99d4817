#include "shell/desktop.h"

#include "agent/agent_subscriptions.h"
#include "agent/running_agents.h"
#include "media/job_runtime.h"
#include "media/media_scheme.h"
#include "media/media_server.h"
#include "platform/data_dir.h"
#include "platform/gtk_desktop_integration.h"
#include "platform/render_device.h"
#include "platform/settings.h"
#include "platform/web_window.h"
#include "services/analytics_sender.h"
#include "services/updater.h"
#include "shell/app_config.h"
#include "shell/app_menu.h"
#include "shell/cli.h"
#include "shell/dispatcher.h"
#include "shell/embedded_ui.h"
#include "shell/native_call.h"
#include "shell/roles.h"
#include "skills/skill_discovery.h"
#include "support/analytics.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json.h"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace vantory {

namespace {

std::mutex g_input_method_mutex; // guards g_scripted_input_method
std::vector<std::pair<std::string, std::string>> g_scripted_input_method;

std::vector<std::pair<std::string, std::string>> scripted_input_method() {
  std::lock_guard lock(g_input_method_mutex);
  return g_scripted_input_method;
}

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// A stop of the start-up: one line on standard error, and the process ends at once.
[[noreturn]] void panic(const std::string& message) {
  std::cerr << message << "\n" << std::flush;
  ::_exit(101);
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_own_thread() {
  struct Work {
    std::optional<AppContext> context;
  } work;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "generated ctx");
        auto* work = static_cast<Work*>(data);
        try {
          work->context = build_app_context();
        } catch (...) {
          work->context.reset();
        }
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (started != 0)
    panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!work.context)
    panic("creating the generated context panicked during creation");
  return std::move(*work.context);
}

// The web view's storage folder under the application-data base, linked from the earlier
// product's name when only that one exists.
std::filesystem::path link_view_storage(const AppContext& context) {
  std::filesystem::path base = application_data_base();
  std::filesystem::path storage = base / context.identifier;
  if (context.identifier == "app.vantory.desktop") {
    try {
      link_legacy_data_dir(storage, base / "app.pelmora.desktop");
    } catch (const std::exception& failure) {
      panic(std::string("无法初始化 Vantory 界面存储兼容路径: ") + failure.what());
    }
  }
  return storage;
}

std::filesystem::path cache_base() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache)
    return cache;
  return home_dir() / ".cache";
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::nullopt;
  return self.parent_path();
}

std::string error_text(std::string_view message) {
  return to_compact_json(Json(std::string(message)));
}

// The window shell's own errors for a command's arguments.
std::string argument_error(std::string_view command, std::string_view key) {
  return error_text("invalid argument `" + std::string(key) + "` of command `" +
                    std::string(command) + "`: missing or of the wrong type");
}

// The page as a subscription's window.
class PageWindow final : public SubscriberWindow {
public:
  explicit PageWindow(std::weak_ptr<WebWindow> window) : m_window(std::move(window)) {}
  std::string label() const override { return "main"; }
  bool exists() const override {
    auto window = m_window.lock();
    return window && window->alive();
  }

private:
  std::weak_ptr<WebWindow> m_window;
};

// A channel that the page handed over in a command's payload.
class PageChannel final : public SubscriberChannel {
public:
  PageChannel(std::weak_ptr<WebWindow> window, std::uint64_t id)
      : m_window(std::move(window)), m_id(id) {}
  void send(const std::string& text) override {
    auto window = m_window.lock();
    if (!window || !window->alive())
      throw Error("窗口已关闭");
    window->evaluate_script("window.__VANTORY_SHELL_EVENTS__.channel(" + std::to_string(m_id) +
                            "," + text + ")");
  }

private:
  std::weak_ptr<WebWindow> m_window;
  std::uint64_t m_id;
};

struct Desktop {
  AppContext context;
  std::shared_ptr<WebWindow> window;
  std::unique_ptr<MediaServer> media_server;
  std::once_flag media_started;
  std::unique_ptr<AnalyticsSender> analytics;
  // The page listens for "close-requested" and will ask the user (main loop only).
  bool page_confirms_close = false;
};

Desktop& desktop() {
  static Desktop* instance = new Desktop();
  return *instance;
}

void run_detached(std::function<void()> work) {
  std::thread([work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // Each command answers its own failures; nothing may end the process from here.
    }
  }).detach();
}

// The replies the page's bridge holds, numbered; one page, one table.
RepeatedReplies& repeated_replies() {
  static RepeatedReplies replies;
  return replies;
}

void run_native_call(Json payload, std::shared_ptr<CommandReply> reply) {
  const Json& operation = json_member(payload, "operation");
  if (!operation.is_string())
    return reply->reject(argument_error("native_call", "operation"));
  if (!payload.is_object() || !payload.contains("args"))
    return reply->reject(argument_error("native_call", "args"));
  const std::string& name = operation.get_ref<const std::string&>();
  // The page's bridge names the "refresh" reply it holds ("heldReply", null for none), and asks
  // for the bootstrap the same way, holding nothing; both are sent without their projects
  // (`RepeatedReplies`). Other callers get the reply as it is.
  const Json& held = json_member(payload, "heldReply");
  const bool apart = (name == "refresh" || name == "bootstrap") && payload.contains("heldReply") &&
                     (held.is_null() || held.is_number_unsigned());
  NativeCallReply answer = native_call(name, json_member(payload, "args"), {},
                                       apart ? ReplyForm::Parts : ReplyForm::Whole);
  if (answer.failed)
    return reply->reject(answer.body());
  if (apart && answer.listed) {
    std::optional<std::uint64_t> serial;
    if (held.is_number_unsigned() && name == "refresh")
      serial = held.get<std::uint64_t>();
    return reply->resolve(
        repeated_replies().envelope(serial, answer.listed, answer.prefix, answer.suffix));
  }
  reply->resolve(answer.body());
}

// One project of a reply sent without its projects: {"serial", "index"}.
void answer_refresh_part(const Json& payload, CommandReply& reply) {
  const Json& serial = json_member(payload, "serial");
  const Json& index = json_member(payload, "index");
  if (!serial.is_number_unsigned())
    return reply.reject(argument_error("refresh_part", "serial"));
  if (!index.is_number_unsigned())
    return reply.reject(argument_error("refresh_part", "index"));
  std::optional<std::string> text = repeated_replies().project_text(
      serial.get<std::uint64_t>(), static_cast<std::size_t>(index.get<std::uint64_t>()));
  if (!text)
    return reply.reject(error_text("the reply is no longer held"));
  reply.resolve(std::move(*text));
}

void run_agent_subscribe(Json payload, std::shared_ptr<CommandReply> reply) {
  const Json& project = json_member(payload, "projectId");
  if (!project.is_string())
    return reply->reject(argument_error("agent_subscribe", "projectId"));
  const Json& cursor = json_member(payload, "afterCursor");
  std::optional<std::uint64_t> after;
  if (cursor.is_number_unsigned())
    after = cursor.get<std::uint64_t>();
  else if (!cursor.is_null())
    return reply->reject(argument_error("agent_subscribe", "afterCursor"));
  const Json& channel = json_member(json_member(payload, "onEvent"), "__vantoryChannel");
  if (!channel.is_number_unsigned())
    return reply->reject(argument_error("agent_subscribe", "onEvent"));
  std::weak_ptr<WebWindow> window = desktop().window;
  try {
    Json answer =
        agent_subscribe(std::make_shared<PageWindow>(window), project.get_ref<const std::string&>(),
                        after, std::make_shared<PageChannel>(window, channel.get<std::uint64_t>()));
    reply->resolve(to_compact_json(answer));
  } catch (const std::exception& failure) {
    reply->reject(error_text(failure.what()));
  }
}

void answer_agent_unsubscribe(const Json& payload, CommandReply& reply) {
  const Json& id = json_member(payload, "subscriptionId");
  if (!id.is_string())
    return reply.reject(argument_error("agent_unsubscribe", "subscriptionId"));
  try {
    agent_unsubscribe(desktop().window->label(), id.get_ref<const std::string&>());
    reply.resolve("null");
  } catch (const std::exception& failure) {
    reply.reject(error_text(failure.what()));
  }
}

// The router of the page's commands, on the main loop.
void on_page_command(std::string message, std::shared_ptr<CommandReply> reply) {
  Json parsed;
  try {
    parsed = parse_json(message);
  } catch (const std::exception& failure) {
    return reply->reject(error_text(failure.what()));
  }
  const Json& command = json_member(parsed, "command");
  std::string name = command.is_string() ? command.get<std::string>() : std::string();
  Json payload = json_member(parsed, "payload");
  if (name == "native_call") {
    run_detached([payload = std::move(payload), reply] { run_native_call(payload, reply); });
  } else if (name == "agent_subscribe") {
    run_detached([payload = std::move(payload), reply] { run_agent_subscribe(payload, reply); });
  } else if (name == "agent_unsubscribe") {
    answer_agent_unsubscribe(payload, *reply);
  } else if (name == "refresh_part") {
    // A copy of one document's text, cut from a reply already made: no work to send away.
    answer_refresh_part(payload, *reply);
  } else if (name == "window_start_dragging") {
    desktop().window->start_dragging();
    reply->resolve("null");
  } else if (name == "window_toggle_maximize") {
    desktop().window->toggle_maximize();
    reply->resolve("null");
  } else if (name == "window_confirms_close") {
    // {"on": true} while the page's listener of "close-requested" is there.
    desktop().page_confirms_close = json_member(payload, "on") == Json(true);
    reply->resolve("null");
  } else if (name == "window_close") {
    // The user confirmed: close without asking again.
    desktop().window->close();
    reply->resolve("null");
  } else {
    reply->reject(error_text("command " + name + " not found"));
  }
}

// The embedded page's files: exact paths of the table, nothing else.
void serve_page_file(SchemeRequest request, SchemeResponder respond) {
  SchemeResponse response;
  std::optional<std::string> bytes;
  try {
    bytes = embedded_ui_file(request.path);
  } catch (const std::exception&) {
    bytes.reset();
  }
  if (!bytes) {
    response.status = 404;
    return respond(std::move(response));
  }
  response.headers = {{"Content-Type", page_content_type(request.path)},
                      {"Content-Security-Policy", desktop().context.content_security_policy}};
  if (request.method != "HEAD")
    response.body = std::move(*bytes);
  respond(std::move(response));
}

// Project media; each request is answered on a thread of its own.
void serve_media(SchemeRequest request, SchemeResponder respond) {
  run_detached([request = std::move(request), respond = std::move(respond)] {
    MediaRequest media;
    media.method = request.method;
    media.target = request.uri;
    for (const auto& [name, value] : request.headers)
      media.headers.push_back({name, value});
    MediaResponse answer = handle_media_scheme_request(media);
    SchemeResponse response;
    response.status = answer.status;
    for (MediaHeader& header : answer.headers)
      response.headers.emplace_back(std::move(header.name), std::move(header.value));
    response.body = std::move(answer.body);
    if (answer.file_body) {
      response.file = std::move(answer.file_body->file);
      response.file_offset = answer.file_body->offset;
      response.file_length = answer.file_body->length;
    }
    respond(std::move(response));
  });
}

void send_event_to_page(std::string_view name, const Json& payload) {
  std::shared_ptr<WebWindow> window = desktop().window;
  if (!window)
    return;
  window->evaluate_script("window.__VANTORY_SHELL_EVENTS__&&window.__VANTORY_SHELL_EVENTS__.emit(" +
                          to_compact_json(Json(std::string(name))) + "," +
                          to_compact_json(payload) + ")");
}

void on_file_drag(FileDragPhase phase, std::vector<std::string> paths) {
  switch (phase) {
  case FileDragPhase::Enter:
    emit_to_ui("file-drag-enter", Json{{"paths", paths}});
    break;
  case FileDragPhase::Leave:
    emit_to_ui("file-drag-leave", Json());
    break;
  case FileDragPhase::Drop:
    emit_to_ui("file-drag-drop", Json{{"paths", paths}});
    break;
  }
}

// The close button or the quit item: an export of this process would be cancelled by closing, so
// the page asks the user first, when it is there to ask; it closes through "window_close".
bool on_close_request() {
  if (!desktop().page_confirms_close || running_job_count("export") == 0)
    return true;
  emit_to_ui("close-requested", Json{{"reason", "export"}});
  return false;
}

// The window's destruction is the desktop's shut-down.
void on_window_destroyed() {
  // The queue file is current; an upload in flight is abandoned.
  if (desktop().analytics)
    desktop().analytics->stop();
  // No release file outlives the program unless it was installed.
  if (std::shared_ptr<Updater> current = updater())
    current->shut_down();
  shut_down_agents_and_jobs();
  quit_main_loop();
}

// After an install: the normal clean-up on the main loop, then the new program in this process,
// with the same arguments. Should it not start, the updater reports the system's reason.
void restart_into(const std::filesystem::path& program) {
  run_on_main_loop([program] {
    if (desktop().analytics)
      desktop().analytics->stop();
    shut_down_agents_and_jobs();
    std::string failure = exec_with_own_arguments(program);
    if (std::shared_ptr<Updater> current = updater())
      current->mark_update_install_failed(failure);
  });
}

void start_updater(const Desktop& app) {
  // Releases that earlier runs downloaded and never installed, or whose download was killed.
  try {
    remove_stale_update_files(running_executable().parent_path());
  } catch (const std::exception&) {
    // Without the executable's path there is no folder to clean.
  }
  UpdaterSetup setup;
  setup.settings = updater_settings_from(app.context.updater);
  setup.agent_busy = [] { return agent_busy(); };
  setup.restart = restart_into;
  set_updater(std::make_shared<Updater>(std::move(setup)));
}

// The setup hook: runs once, on the main loop, before any command of the page is handled.
void setup_app(Desktop& app) {
  ensure_data_dirs();
  bool started_now = false;
  std::call_once(app.media_started, [&] {
    app.media_server = MediaServer::start();
    started_now = true;
  });
  if (!started_now)
    throw Error("媒体服务已启动");
  set_media_base_url(app.media_server->base_url());
  // From here on events reach the page.
  set_ui_event_sink(send_event_to_page);
  app.analytics = start_analytics();
  start_updater(app);
  std::weak_ptr<WebWindow> window = app.window;
  set_menu_rebuilder([window](std::string_view language) {
    if (auto shown = window.lock())
      shown->set_menu(app_menu(language));
  });
  app.window->set_menu(app_menu("en"));
}

} // namespace

void set_scripted_input_method_for_testing(
    std::vector<std::pair<std::string, std::string>> commits) {
  std::lock_guard lock(g_input_method_mutex);
  g_scripted_input_method = std::move(commits);
}

int run_desktop() {
  // There is no console to detach from here: a desktop launch has none, a terminal keeps its own.
  Desktop& app = desktop();
  app.context = build_context_on_own_thread();
  std::filesystem::path storage = link_view_storage(app.context);

  install_role(Role::Desktop);
  std::optional<std::filesystem::path> resources = executable_dir();
  set_resource_dir_lookup([resources] { return resources; });

  try {
    // The window shell's module loads here, and only here.
    init_window_toolkit();
    set_desktop_integration(gtk_desktop_integration());
  } catch (const std::exception& failure) {
    panic(std::string("vantory desktop failed: ") + failure.what());
  }

  const char* automation = std::getenv("VANTORY_AUTOMATION");
  WebWindowSettings settings;
  const WindowConfig& config = app.context.window;
  settings.title = config.title;
  settings.width = config.width;
  settings.height = config.height;
  settings.min_width = config.min_width;
  settings.min_height = config.min_height;
  settings.maximized = config.maximized;
  std::copy(std::begin(config.background_rgb), std::end(config.background_rgb),
            std::begin(settings.background_rgb));
  settings.application_name = app.context.product_name;
  settings.application_version = app.context.version;
  settings.icon_png = app.context.icon_png;
  settings.storage_dir = storage;
  settings.cache_dir = cache_base() / app.context.identifier;
  settings.automation = automation && std::string_view(automation) == "1";
  if (settings.automation)
    settings.scripted_input_method = scripted_input_method();
  settings.software_rendering = !has_gpu_render_node();
  settings.page_interface_script = page_interface_script();
  settings.page_origin = app.context.page_scheme + "://app/";
  settings.page_uri = app.context.page_uri;
  settings.schemes = {{app.context.page_scheme, serve_page_file}, {kMediaScheme, serve_media}};
  settings.on_command = on_page_command;
  settings.on_menu_item = [](std::string id) { on_app_menu_item(id); };
  settings.on_file_drag = on_file_drag;
  settings.on_close_request = on_close_request;
  settings.on_page_replaced = [] { desktop().page_confirms_close = false; };
  settings.on_destroyed = on_window_destroyed;
  app.window = WebWindow::open(std::move(settings));

  try {
    setup_app(app);
  } catch (const std::exception& failure) {
    panic(std::string("error while running the desktop setup: ") + failure.what());
  }

  // A request to end (the session's driver, a log-out) closes the window as its button does.
  auto close_window = [](gpointer) -> gboolean {
    if (desktop().window)
      desktop().window->close();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, close_window, nullptr);
  g_unix_signal_add(SIGINT, close_window, nullptr);
  g_unix_signal_add(SIGHUP, close_window, nullptr);

  run_main_loop();
  // Command threads may still be running; the process ends without unwinding under them.
  std::cout.flush();
  std::cerr.flush();
  ::_exit(0);
}

} // namespace vantory
