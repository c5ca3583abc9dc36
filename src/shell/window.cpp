// The one window: GTK window, web view with its data folder, the app:// scheme, navigation
// policy, close request, automation hooks, and the event loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/identity.h"
#include "app/startup.h"
#include "shell/assets.h"
#include "shell/event_bridge.h"
#include "shell/route.h"
#include "shell/scheme_reply.h"
#include "shell/shell.h"
#include "shell/shell_calls.h"
#include "shell/thread_pool.h"
#include "util/version.h"

namespace odk::shell {
namespace {

constexpr std::string_view kAppPrefix = "app://localhost/";
// How long the end of the program waits for running commands (in microseconds). Short: the
// window is already gone, and a command waiting on the network (a catalogue check, a fetch) may
// take its whole time-out. Every writer keeps its files and the store whole when stopped.
constexpr gint64 kShutdownWait = gint64{3} * G_USEC_PER_SEC;

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char buffer[64 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

bool parse_version(std::string_view text, guint64 parts[3]) {
  std::size_t i = 0;
  for (char c : text) {
    if (c == '.') {
      if (++i > 2) return false;
    } else if (c >= '0' && c <= '9') {
      parts[i] = parts[i] * 10 + static_cast<guint64>(c - '0');
    } else {
      return false;
    }
  }
  return i == 2;
}

// The dialogs and the launcher of the desktop; under automation with ODK_TEST_SHELL_DIR set (the
// end-to-end tests), dialogs answer from that folder's queue and the launcher only records.
ShellCallsOptions calls_options(const app::StartOptions& options,
                                std::function<GtkWindow*()> parent) {
  ShellCallsOptions out;
  out.dialogs = gtk_dialogs(std::move(parent));
  out.launcher = desktop_launcher();
  out.home = app::home_folder(app::Environment::from_process()).value_or(std::filesystem::path());
  const char* test_dir = std::getenv("ODK_TEST_SHELL_DIR");
  if (options.automation && test_dir != nullptr && test_dir[0] != '\0') {
    out.dialogs = scripted_dialogs(test_dir, std::move(out.dialogs));
    out.launcher = recording_launcher(std::filesystem::path(test_dir) / "opened.jsonl");
    out.test_hooks = true;
  }
  return out;
}

class Window final : public app::FrameworkServices, public WindowControl {
 public:
  explicit Window(const app::StartOptions& options)
      : options_(options),
        pool_(std::max(4u, std::thread::hardware_concurrency())),
        calls_(*this, bridge_, calls_options(options, [this] { return GTK_WINDOW(window_); })) {}

  void build();
  void show() { gtk_widget_show_all(window_); }
  // Brings the window to the front, as when the program is launched again.
  void present() {
    if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
  }
  void destroy() {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }
  void set_handler(app::CommandHandler handler) { handler_ = std::move(handler); }
  // After the event loop has ended: see run().
  bool shut_down();

  // FrameworkServices
  void set_open_folders(app::OpenFolders folders) override {
    calls_.set_open_folders(std::move(folders));
  }
  void submit(std::function<void()> job) override { pool_.submit(std::move(job)); }
  void emit(std::string_view name, const Json& payload) override { bridge_.emit(name, payload); }

  // WindowControl
  void close_window() override;
  void set_watch_close(bool enabled) override { watch_close_ = enabled; }
  void request_close() override {
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  }

 private:
  void handle_request(WebKitURISchemeRequest* request);
  void build_context();

  static void on_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Window*>(self)->handle_request(request);
  }
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Window*>(self)->bridge_.page_loading();
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->window_ = nullptr;
    w->view_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  static void on_view_close(WebKitWebView*, gpointer self) {
    static_cast<Window*>(self)->close_window();
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Window*>(self)->view_;
  }

  app::StartOptions options_;
  ThreadPool pool_;
  EventBridge bridge_;
  ShellCalls calls_;
  app::CommandHandler handler_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool watch_close_ = false;
};

void Window::build_context() {
  const std::string id(app::kIdentifier);
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(context_, "app", &Window::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&Window::on_automation_started),
                     this);
  }
}

void Window::build() {
  build_context();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title(app::kProductName);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), app::kWindowWidth, app::kWindowHeight);
  GdkGeometry geometry{};
  geometry.min_width = app::kWindowMinWidth;
  geometry.min_height = app::kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (const Asset* icon = find_asset("/icon.png")) {
    GInputStream* stream = g_memory_input_stream_new_from_data(
        icon->data.data(), static_cast<gssize>(icon->data.size()), nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
      g_object_unref(pixbuf);
    }
    g_object_unref(stream);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (options_.automation)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  bridge_.attach(view_);
  calls_.attach(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Window::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(&Window::on_view_close), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Under automation the driver navigates the view itself.
  if (!options_.automation) webkit_web_view_load_uri(view_, "app://localhost/index.html");
}

void Window::handle_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !std::string_view(uri).starts_with(kAppPrefix)) {
    finish_request(request, failure_reply(404, "Not found"));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const auto header = [headers](const char* name) -> std::optional<std::string_view> {
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  const Route route =
      route_request(method != nullptr ? method : "GET", path != nullptr ? path : "/",
                    header("Origin"), header("Referer"));
  switch (route.kind) {
    case Route::Kind::kAsset:
      if (const Asset* asset = find_asset(route.name)) {
        finish_static(request, asset->data, asset->content_type);
      } else {
        finish_request(request, failure_reply(404, "Not found"));
      }
      return;
    case Route::Kind::kRefused:
      finish_request(request, failure_reply(route.status, route.error));
      return;
    case Route::Kind::kShellCall:
      calls_.call(route.name, read_body(request), reply_later(request));
      return;
    case Route::Kind::kCommand:
      if (handler_) {
        handler_(route.name, read_body(request),
                 [reply = reply_later(request)](app::Reply r) { reply(http_reply(std::move(r))); });
      } else {
        finish_request(request, failure_reply(400, "Command " + route.name + " not found"));
      }
      return;
  }
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (target.starts_with(kAppPrefix) || target == "about:blank"))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  // A link the user clicked goes to the desktop's handler when it is a web, mailto or tel
  // address; everything else that would leave the app origin is simply refused.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action)) {
    static_cast<Window*>(self)->calls_.open_clicked_link(std::string(target));
  }
  return TRUE;
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (!w->watch_close_) return FALSE;
  // The page may cancel: it asks the user and then calls close_window itself.
  w->bridge_.emit("window-close-requested", nullptr);
  return TRUE;
}

void Window::close_window() {
  // Leave the current signal handler or request before the window and view go away.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<Window*>(self)->destroy();
        return G_SOURCE_REMOVE;
      },
      this);
}

bool Window::shut_down() {
  stop_replies();
  pool_.close();
  // Work posted from the workers must keep running here, on the main thread: while no thread owns
  // the main context, g_main_context_invoke would run it on the worker that posts it.
  while (!g_main_context_acquire(nullptr)) g_usleep(1000);
  const gint64 deadline = g_get_monotonic_time() + kShutdownWait;
  bool drained = false;
  while (!(drained = !pool_.busy()) && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (!drained) return false;
  // The command handler holds the program's state (the store among it): it goes before the
  // services it was given.
  handler_ = nullptr;
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_context_release(nullptr);
  return true;
}

void Window::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  const std::string name(app::kProductName);
  webkit_application_info_set_name(info, name.c_str());
  guint64 v[3] = {0, 0, 0};
  if (parse_version(version(), v)) webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Window::on_create_web_view), self);
}

// Claims the program's application id on the session bus, so that only one program works on the
// user's files. None when a program is already running: it has been asked to present its window.
// Without a session bus the claim cannot be made, and this program runs alone as before. A run
// for WebKitWebDriver claims nothing, so that test sessions may run side by side. The application
// object is kept until the process ends, which gives the name back: GLib offers no way to give
// it back earlier without running its own main loop, and warns when the object goes first.
struct UniqueInstance {
  GtkApplication* application = nullptr;
  bool already_running = false;
};

void claim_instance(const std::string& id, bool automation, UniqueInstance& out) {
  if (automation) return;
  out.application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GApplication* application = G_APPLICATION(out.application);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_clear_error(&error);
    return;
  }
  if (!g_application_get_is_remote(application)) return;
  out.already_running = true;
  g_application_activate(application);
  // The request must have left before this process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

int run(const app::StartOptions& options, const app::SetupStep& setup) {
  // The window's class (X11) and application id (Wayland) are the identifier, the name of the
  // installed desktop entry, so the desktop groups the window under its launcher and shows its
  // icon. GTK derives a capitalised class from the program name unless it is given as an argument.
  std::string id(app::kIdentifier);
  std::string class_arg = "--class=" + id;
  char* gtk_args[] = {id.data(), class_arg.data(), nullptr};
  int gtk_argc = 2;
  char** gtk_argv = gtk_args;
  g_set_prgname(id.c_str());
  g_set_application_name(std::string(app::kProductName).c_str());
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    const char* display = gdk_get_display_arg_name();
    std::fprintf(stderr, "cannot open display: %s\n", display != nullptr ? display : "");
    return 1;
  }
  gtk_window_set_default_icon_name(id.c_str());
  // Before the set-up step: a second program must not touch the folders the first one uses.
  UniqueInstance instance;
  claim_instance(id, options.automation, instance);
  if (instance.already_running) return 0;
  auto window = std::make_unique<Window>(options);
  window->build();
  if (instance.application != nullptr)
    g_signal_connect_swapped(instance.application, "activate",
                             G_CALLBACK(+[](Window* w) { w->present(); }), window.get());
  Result<app::CommandHandler> handler = setup(*window);
  if (!handler.ok()) {
    std::fprintf(stderr, "%s\n", app::setup_failure_text(handler.error()).c_str());
    window->destroy();
    return 1;
  }
  window->set_handler(std::move(handler).value());
  window->show();
  gtk_main();
  // In order: no new requests (the view is gone), the running jobs end, the program's state goes,
  // then the window. A job that is still running after the wait (a slow connection) ends with the
  // process rather than having the program's state torn down under it.
  if (!window->shut_down()) {
    std::fprintf(stderr, "work still running at exit was stopped\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  window.reset();
  return 0;
}

}  // namespace odk::shell
