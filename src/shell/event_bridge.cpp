// Program events to the page, queued until it is ready and guarded against a destroyed view.
#include "shell/event_bridge.h"

#include "util/json.h"

namespace odk::shell {

// Touched on the main thread only; worker threads reach it through queued main-loop calls.
struct EventBridge::State {
  WebKitWebView* view = nullptr;
  bool ready = false;
  std::vector<std::string> queue;
};

namespace {}  // namespace

struct EventBridge::Delivery {
  std::shared_ptr<State> state;
  std::string script;
};

std::string event_script(std::string_view name, const Json& payload) {
  // U+2028 and U+2029 are line breaks in older script parsers; escape everything outside ASCII.
  const std::string name_json = Json(std::string(name)).dump(-1, ' ', true);
  const std::string payload_json = payload.dump(-1, ' ', true, Json::error_handler_t::replace);
  return "window.__odkEvent && window.__odkEvent(" + name_json + ", " + payload_json + ");";
}

EventBridge::EventBridge() : state_(std::make_shared<State>()) {}

EventBridge::~EventBridge() {
  if (state_->view != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(state_->view),
                                 reinterpret_cast<gpointer*>(&state_->view));
    state_->view = nullptr;
  }
}

void EventBridge::attach(WebKitWebView* view) {
  state_->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state_->view));
}

void EventBridge::emit(std::string_view name, const Json& payload) {
  auto* d = new Delivery{state_, event_script(name, payload)};
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &EventBridge::on_main, d,
                             [](gpointer p) { delete static_cast<Delivery*>(p); });
}

gboolean EventBridge::on_main(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  deliver(*d->state, std::move(d->script));
  return G_SOURCE_REMOVE;
}

void EventBridge::deliver(State& s, std::string script) {
  if (s.view == nullptr) return;
  if (!s.ready) {
    s.queue.push_back(std::move(script));
    return;
  }
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void EventBridge::page_ready() {
  State& s = *state_;
  s.ready = true;
  std::vector<std::string> queued;
  queued.swap(s.queue);
  for (std::string& script : queued) deliver(s, std::move(script));
}

void EventBridge::page_loading() { state_->ready = false; }

}  // namespace odk::shell
