// The native dialogs the page can ask for: open-file, save-file, message and question dialogs.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace odk::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched in any letter case
};

struct OpenRequest {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;    // choose folders instead of files
  std::string default_path;  // a folder to start in, or a file to preselect
};

struct SaveRequest {
  std::string title;
  std::string default_path;  // the proposed file (its folder and name)
  std::vector<FileFilter> filters;
};

enum class DialogKind { kInfo, kWarning };

struct MessageRequest {
  std::string message;
  std::string title;
  DialogKind kind = DialogKind::kInfo;
  std::string ok_label = "OK";
};

struct AskRequest {
  std::string message;
  std::string title;
  DialogKind kind = DialogKind::kInfo;
  std::string ok_label = "OK";
  std::string cancel_label = "Cancel";
};

// Main thread only. Each dialog is shown without blocking the event loop; its callback runs once,
// on the main thread, when the user has answered (nothing chosen or cancelled: none / false).
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void open(const OpenRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(const SaveRequest& request,
                    std::function<void(std::optional<std::string>)> done) = 0;
  virtual void message(const MessageRequest& request, std::function<void()> done) = 0;
  virtual void ask(const AskRequest& request, std::function<void(bool)> done) = 0;
};

// GTK's dialogs, modal over the window that `parent` returns at the time of the call.
std::unique_ptr<Dialogs> gtk_dialogs(std::function<GtkWindow*()> parent);

// For the end-to-end tests: each dialog takes its answer from the front of the JSON array in
// `folder`/dialogs.json (null, a path, a list of paths, or true/false) and appends its request
// to `folder`/dialogs.jsonl; while the array is empty or missing, `fallback` shows the dialog.
std::unique_ptr<Dialogs> scripted_dialogs(std::filesystem::path folder,
                                          std::unique_ptr<Dialogs> fallback);

}  // namespace odk::shell
