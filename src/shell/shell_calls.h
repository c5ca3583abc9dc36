// The framework calls of the page (POST /ipc/__shell/<name>): readiness for events, the program
// version, the window's close request, file and message dialogs, the opener, and the page's own
// alert/confirm dialogs and dropped files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/dialogs.h"
#include "shell/event_bridge.h"
#include "shell/launcher.h"
#include "shell/scheme_reply.h"

namespace odk::shell {

// What the calls need of the window.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Destroys the window soon, which ends the event loop.
  virtual void close_window() = 0;
  // While set, a close request goes to the page as "window-close-requested" instead of closing.
  virtual void set_watch_close(bool enabled) = 0;
  // Raises the window's close request, as the window manager's close button does.
  virtual void request_close() = 0;
};

struct ShellCallsOptions {
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Launcher> launcher;
  // The user's home folder: the opener opens paths inside it, and inside the open folders.
  std::filesystem::path home;
  // End-to-end tests only: the call "test_request_close" raises the close request.
  bool test_hooks = false;
};

// Main thread only. Replies are JSON; a failure is one JSON string with the error text.
class ShellCalls {
 public:
  ShellCalls(WindowControl& window, EventBridge& events, ShellCallsOptions options);

  // Connects the view's page dialogs (alert and confirm) and drag-and-drop.
  void attach(WebKitWebView* view);
  void call(const std::string& name, const std::string& body, HttpReplyFn reply);
  // The folders beyond the home folder whose contents the opener may open, asked at every open.
  void set_open_folders(std::function<std::vector<std::filesystem::path>()> folders);
  // A link the user clicked that leaves the app origin: web, mailto: and tel: addresses go to the
  // desktop's handler, anything else is dropped.
  void open_clicked_link(const std::string& uri);

 private:
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*,
                                    guint, guint, gpointer self);

  WindowControl& window_;
  EventBridge& events_;
  ShellCallsOptions options_;
  std::function<std::vector<std::filesystem::path>()> open_folders_;
  bool dragging_ = false;
};

}  // namespace odk::shell
