// The framework calls of the page (POST /ipc/__shell/<name>): readiness for events, the program
// version, the window's close request, and the dialogs, opener and dropped files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/event_bridge.h"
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
  virtual GtkWindow* gtk_window() = 0;
};

// Main thread only. Replies are JSON; a failure is one JSON string with the error text.
class ShellCalls {
 public:
  ShellCalls(WindowControl& window, EventBridge& events);

  // Connects the view's page dialogs and drag-and-drop.
  void attach(WebKitWebView* view);
  void call(const std::string& name, std::string body, HttpReplyFn reply);
  // A link the user clicked that leaves the app origin.
  void open_clicked_link(const std::string& uri);

 private:
  WindowControl& window_;
  EventBridge& events_;
};

}  // namespace odk::shell
