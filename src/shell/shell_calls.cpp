// The framework calls behind /ipc/__shell/.
#include "shell/shell_calls.h"

#include <utility>

#include "app/identity.h"
#include "shell/dropped_paths.h"
#include "shell/opener_scope.h"
#include "util/json.h"
#include "util/version.h"

namespace odk::shell {
namespace {

// Reads the optional fields of a call's JSON object; a field of the wrong type is an error.
class Fields {
 public:
  // Keeps a reference to the object, which must outlive the Fields. Only the first bad field is
  // kept as the error.
  explicit Fields(const Json& object) : object_(object) {}

  // A missing or null field gives the fallback. A field of the wrong type records the error and
  // returns "" rather than the fallback.
  std::string text(const char* key, std::string fallback = "") {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return fallback;
    if (!it->is_string()) return fail(key, "text");
    return it->get<std::string>();
  }
  bool flag(const char* key) {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return false;
    // The comma operator records the error and yields false.
    if (!it->is_boolean()) return fail(key, "true or false"), false;
    return it->get<bool>();
  }
  // A kind that is missing or null means "info". Unknown text records an error and still yields
  // kInfo. A non-string kind errs in text() first, so the later fail() is ignored.
  DialogKind kind() {
    const std::string k = text("kind", "info");
    if (k == "warning") return DialogKind::kWarning;
    if (k != "info") fail("kind", "\"info\" or \"warning\"");
    return DialogKind::kInfo;
  }
  // Stops at the first bad entry and returns the filters read so far. The caller's invalid() check
  // keeps that partial list from being used. An empty extensions list is accepted.
  std::vector<FileFilter> filters() {
    std::vector<FileFilter> out;
    const auto it = object_.find("filters");
    if (it == object_.end() || it->is_null()) return out;
    if (!it->is_array()) return fail("filters", "a list of filters"), out;
    for (const Json& f : *it) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array())
        return fail("filters", "a list of filters with a name and extensions"), out;
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const Json& e : f["extensions"]) {
        if (!e.is_string()) return fail("filters", "extensions as text"), out;
        filter.extensions.push_back(e.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

  const std::string& error() const { return error_; }

 private:
  // The first error wins. With `title: 5` and `multiple: "yes"` only "`title` must be text" is
  // reported. Returning "" lets text() return the result directly.
  std::string fail(const char* key, const char* expected) {
    if (error_.empty()) error_ = std::string("`") + key + "` must be " + expected;
    return "";
  }
  const Json& object_;
  std::string error_;
};

// Built once. The reference stays valid for the program's life and serves as the default dialog
// title.
const std::string& product_name() {
  static const std::string name(app::kProductName);
  return name;
}

}  // namespace

ShellCalls::ShellCalls(WindowControl& window, EventBridge& events, ShellCallsOptions options)
    : window_(window), events_(events), options_(std::move(options)) {}

// Stored and called again at each open_path and reveal_path, so changed settings apply to the next
// open.
void ShellCalls::set_open_folders(std::function<std::vector<std::filesystem::path>()> folders) {
  open_folders_ = std::move(folders);
}

// `this` is the user data of every handler, so this object must outlive the view's signals.
void ShellCalls::attach(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(&ShellCalls::on_script_dialog), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(&ShellCalls::on_drag_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&ShellCalls::on_drag_leave), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&ShellCalls::on_drag_data_received),
                   this);
}

void ShellCalls::call(const std::string& name, const std::string& body, HttpReplyFn reply) {
  // An empty body counts as "{}", so calls without arguments work. Arrays, numbers and bad JSON
  // get 400.
  Result<Json> parsed = json::parse(body.empty() ? std::string_view("{}") : std::string_view(body));
  if (!parsed.ok() || !parsed->is_object()) {
    reply(failure_reply(400, "The arguments of " + name + " are not a JSON object"));
    return;
  }
  const Json& args = *parsed;
  Fields fields(args);
  // When a field was bad, replies once with 400 and returns true. Every branch then returns
  // without a second reply.
  const auto invalid = [&]() {
    if (fields.error().empty()) return false;
    reply(failure_reply(400, "invalid args for " + name + ": " + fields.error()));
    return true;
  };
  // Captures a copy of `reply`, so the launcher may answer after call() has returned.
  const auto launched = [reply](const Status& status) {
    reply(status.ok() ? json_reply(nullptr) : failure_reply(400, status.error().display()));
  };

  if (name == "ready") {
    events_.page_ready();
    reply(json_reply(nullptr));
  } else if (name == "version") {
    reply(json_reply(std::string(version())));
  } else if (name == "close_window") {
    // Replies first, then asks the window to close; close_window only queues the destruction.
    reply(json_reply(nullptr));
    window_.close_window();
  } else if (name == "watch_close") {
    // A missing `enabled` counts as false and turns watching off.
    const bool enabled = fields.flag("enabled");
    if (invalid()) return;
    window_.set_watch_close(enabled);
    reply(json_reply(nullptr));
  } else if (name == "open_dialog") {
    // The fields of a braced initialiser are evaluated left to right. So a bad `title` is reported
    // before bad `filters`, `multiple`, `directory` or `defaultPath`.
    OpenRequest request{fields.text("title", product_name()), fields.filters(),
                        fields.flag("multiple"), fields.flag("directory"),
                        fields.text("defaultPath")};
    if (invalid()) return;
    // Copied out because the callback may run after `request` is gone.
    const bool multiple = request.multiple;
    options_.dialogs->open(request,
                           [reply, multiple](std::optional<std::vector<std::string>> chosen) {
                             // A cancelled dialog answers null. With `multiple` the reply is the
                             // list, otherwise only the first chosen path.
                             if (!chosen) return reply(json_reply(nullptr));
                             reply(json_reply(multiple ? Json(*chosen) : Json(chosen->front())));
                           });
  } else if (name == "save_dialog") {
    SaveRequest request{fields.text("title", product_name()), fields.text("defaultPath"),
                        fields.filters()};
    if (invalid()) return;
    options_.dialogs->save(request, [reply](std::optional<std::string> chosen) {
      reply(json_reply(chosen ? Json(*chosen) : Json(nullptr)));
    });
  } else if (name == "message") {
    MessageRequest request{fields.text("message"), fields.text("title", product_name()),
                           fields.kind(), fields.text("okLabel", "OK")};
    if (invalid()) return;
    options_.dialogs->message(request, [reply] { reply(json_reply(nullptr)); });
  } else if (name == "ask") {
    AskRequest request{fields.text("message"), fields.text("title", product_name()), fields.kind(),
                       fields.text("okLabel", "OK"), fields.text("cancelLabel", "Cancel")};
    if (invalid()) return;
    // The reply is true or false, the user's choice.
    options_.dialogs->ask(request, [reply](bool ok) { reply(json_reply(ok)); });
  } else if (name == "open_url") {
    const std::string url = fields.text("url");
    if (invalid()) return;
    // Only addresses that check_open_url accepts reach the launcher. Others get 400 with its error
    // text.
    Result<std::string> checked = check_open_url(url);
    if (!checked.ok()) return reply(failure_reply(400, checked.error().display()));
    options_.launcher->open_uri(*checked, launched);
  } else if (name == "open_path" || name == "reveal_path") {
    const std::string path = fields.text("path");
    if (invalid()) return;
    // Home comes first. When home is unknown it is an empty path, which check_open_path skips.
    std::vector<std::filesystem::path> roots = {options_.home};
    if (open_folders_) {
      for (std::filesystem::path& folder : open_folders_()) roots.push_back(std::move(folder));
    }
    Result<std::filesystem::path> checked = check_open_path(path, roots);
    if (!checked.ok()) return reply(failure_reply(400, checked.error().display()));
    if (name == "open_path") {
      options_.launcher->open_path(*checked, launched);
    } else {
      options_.launcher->reveal(*checked, launched);
    }
  } else if (name == "test_request_close" && options_.test_hooks) {
    reply(json_reply(nullptr));
    window_.request_close();
  } else {
    reply(failure_reply(404, "Unknown framework call " + name));
  }
}

// A refused address is dropped silently, and the launcher's result is ignored.
void ShellCalls::open_clicked_link(const std::string& uri) {
  Result<std::string> checked = check_open_url(uri);
  if (checked.ok()) options_.launcher->open_uri(*checked, [](const Status&) {});
}

gboolean ShellCalls::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<ShellCalls*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompt and before-unload dialogs get FALSE and are left to WebKit.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const std::string text = webkit_script_dialog_get_message(dialog);
  // The reference keeps the dialog alive until the asynchronous answer closes and releases it.
  webkit_script_dialog_ref(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    MessageRequest request{text, product_name(), DialogKind::kInfo, "OK"};
    self->options_.dialogs->message(request, [dialog] {
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  } else {
    AskRequest request{text, product_name(), DialogKind::kInfo, "OK", "Cancel"};
    self->options_.dialogs->ask(request, [dialog](bool ok) {
      webkit_script_dialog_confirm_set_confirmed(dialog, ok);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  }
  // TRUE tells WebKit the dialog is handled here.
  return TRUE;
}

gboolean ShellCalls::on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                    gpointer data) {
  auto* self = static_cast<ShellCalls*>(data);
  // The first motion after a leave or a drop reports "enter"; later ones report "over".
  const char* type = self->dragging_ ? "over" : "enter";
  self->dragging_ = true;
  self->events_.emit(
      "window-drag-drop",
      {{"type", type}, {"paths", Json::array()}, {"position", {{"x", x}, {"y", y}}}});
  return FALSE;  // the view goes on handling the drag
}

void ShellCalls::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<ShellCalls*>(data);
  // A leave with no motion before it emits nothing.
  if (!self->dragging_) return;
  self->dragging_ = false;
  // GTK also reports a leave right before a drop; the drop event follows it.
  self->events_.emit(
      "window-drag-drop",
      {{"type", "leave"}, {"paths", Json::array()}, {"position", {{"x", 0}, {"y", 0}}}});
}

void ShellCalls::on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y,
                                       GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* self = static_cast<ShellCalls*>(data);
  // Reset even when nothing is emitted, so the next motion reports "enter".
  self->dragging_ = false;
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  // Empty data, or a list with no paths, gives no drop event; the earlier leave already ended the
  // drag for the page.
  if (raw == nullptr || length <= 0) return;
  const std::vector<std::string> paths = paths_from_uri_list(
      std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
  if (paths.empty()) return;
  self->events_.emit("window-drag-drop",
                     {{"type", "drop"}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

}  // namespace odk::shell
