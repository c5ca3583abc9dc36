// The web-view framework as start-up sees it: one window hosting the embedded interface, the IPC
// endpoint into the command table, a pool of worker threads and events to the page. The window
// layer (src/shell) implements it; this header has no GUI types, so the core stays free of GTK.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "util/error.h"
#include "util/event_sink.h"

namespace odk::app {

// The folders beyond the home folder whose contents the opener may open; asked at every open, on
// the main thread, so that a folder chosen in the settings counts at once.
using OpenFolders = std::function<std::vector<std::filesystem::path>()>;

// What the framework offers the command layer: its worker pool and its event sink to the page.
// Both may be used from any thread; events wait until the page is ready and are dropped once the
// window is gone. The services live until the process ends.
class FrameworkServices : public WorkerPool, public EventSink {
 public:
  // Set once by the set-up step (main thread); until then the opener opens the home folder only.
  virtual void set_open_folders(OpenFolders folders) = 0;
};

// Receives every request of the page to the command table, on the main thread; `reply` is called
// exactly once, on any thread.
using CommandHandler = std::function<void(std::string_view name, std::string body, ReplyFn reply)>;

// Runs once on the main thread after the window exists and before any request is answered; it
// returns the command handler, or the error that ends the program.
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
