// The web-view framework as start-up sees it: one window hosting the embedded interface, the IPC
// endpoint into the command table, worker threads and events to the page. The window layer
// (src/shell) implements it; this header has no GUI types, so the core stays free of GTK.
#pragma once

#include <functional>
#include <string>

#include "util/error.h"
#include "util/json.h"

namespace odk::app {

// What the page receives for one request.
struct IpcReply {
  int status = 200;  // 200 for a result; anything else is a failure whose body is one JSON string
  std::string content_type = "application/json";
  std::string body;
};

// Answers a request; may be called from any thread, exactly once per request.
using ReplyFn = std::function<void(IpcReply)>;

// Receives every request of the page to the command table, on the main thread.
using CommandHandler = std::function<void(const std::string& name, std::string body, ReplyFn reply)>;

// What the framework offers the command layer. Both calls may be made from any thread.
class FrameworkServices {
 public:
  virtual ~FrameworkServices() = default;
  // Runs a blocking job on the framework's worker pool.
  virtual void run_job(std::function<void()> job) = 0;
  // Sends an event to the page; events wait until the page is ready and are dropped once the
  // window is gone.
  virtual void emit(const std::string& name, const Json& payload) = 0;
};

// Runs once on the main thread after the window exists and before any request is answered; it
// returns the command handler, or the error that ends the program. The services outlive it.
using SetupStep = std::function<Result<CommandHandler>(FrameworkServices& services)>;

struct StartOptions {
  // Built for WebKitWebDriver: the driver starts the program and navigates the view itself.
  bool automation = false;
};

// Builds the framework and runs its event loop until the window closes. Returns the process exit
// status: 0 after the window was closed; 1 when the framework cannot start (no display: its error
// on standard error) or when the set-up step fails ("Failed to setup app: error encountered during
// setup hook: " and the error's display text on standard error).
using Framework = int (*)(const StartOptions& options, const SetupStep& setup);

}  // namespace odk::app
