// The framework calls behind /ipc/__shell/.
#include "shell/shell_calls.h"

#include "app/identity.h"
#include "shell/scheme_reply.h"

namespace odk::shell {

ShellCalls::ShellCalls(WindowControl& window, EventBridge& events)
    : window_(window), events_(events) {}

void ShellCalls::attach(WebKitWebView*) {}

void ShellCalls::call(const std::string& name, std::string body, HttpReplyFn reply) {
  Result<Json> args = json::parse(body.empty() ? std::string_view("{}") : std::string_view(body));
  if (!args.ok() || !args->is_object()) {
    reply(failure_reply(400, "The arguments of " + name + " are not a JSON object"));
    return;
  }
  if (name == "ready") {
    events_.page_ready();
    reply(json_reply(nullptr));
  } else if (name == "version") {
    reply(json_reply(std::string(app::kVersion)));
  } else if (name == "close_window") {
    reply(json_reply(nullptr));
    window_.close_window();
  } else if (name == "watch_close") {
    window_.set_watch_close(args->value("enabled", false));
    reply(json_reply(nullptr));
  } else {
    reply(failure_reply(404, "Unknown framework call " + name));
  }
}

void ShellCalls::open_clicked_link(const std::string&) {}

}  // namespace odk::shell
