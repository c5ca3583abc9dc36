// Hands addresses and files to the desktop: the default handler of an address, the default
// application of a file, and the file manager. The scope check happens before (opener_scope.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "util/error.h"

namespace odk::shell {

// Main thread only; `done` is called once, on the main thread, when the desktop has taken the
// request or refused it (an Invalid error with the desktop's message).
class Launcher {
 public:
  using Done = std::function<void(Status)>;
  virtual ~Launcher() = default;
  virtual void open_uri(const std::string& uri, Done done) = 0;
  virtual void open_path(const std::filesystem::path& path, Done done) = 0;
  // Shows the file or folder selected in the file manager (its FileManager1 D-Bus interface);
  // without one, opens the folder that holds it.
  virtual void reveal(const std::filesystem::path& path, Done done) = 0;
};

std::unique_ptr<Launcher> desktop_launcher();

// For the end-to-end tests: launches nothing and appends one JSON line per request to `log`:
// {"call": "open_url" | "open_path" | "reveal_path", "target": "…"}.
std::unique_ptr<Launcher> recording_launcher(std::filesystem::path log);

}  // namespace odk::shell
