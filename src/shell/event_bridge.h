// Delivery of program events to the page: window.__odkEvent(name, payload) in the web view.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_fwd.h"

namespace odk::shell {

// Events wait in a queue until the page says it is ready (it has registered its listeners), and
// again after each new page load until the new page says so. emit() may be called from any
// thread; delivery happens on the main thread in emission order. Once the view is destroyed,
// events are dropped. The bridge must outlive every thread that may call emit().
class EventBridge {
 public:
  EventBridge();
  ~EventBridge();
  EventBridge(const EventBridge&) = delete;
  EventBridge& operator=(const EventBridge&) = delete;

  // Main thread. The view whose page receives events; the bridge holds a weak reference only.
  void attach(WebKitWebView* view);
  // Any thread.
  void emit(std::string_view name, const Json& payload);
  // Main thread: the page has its listeners; delivers what is queued.
  void page_ready();
  // Main thread: a new page starts loading; events wait for its ready call.
  void page_loading();

 private:
  struct State;
  struct Delivery;
  static void deliver(State& state, std::string script);
  static gboolean on_main(gpointer data);

  std::shared_ptr<State> state_;
};

// The script that calls the page's event function with a name and payload; both are written as
// JSON literals so that no text of the payload is read as code.
std::string event_script(std::string_view name, const Json& payload);

}  // namespace odk::shell
