// GTK file choosers and message dialogs, and the scripted answers of the end-to-end tests.
#include "shell/dialogs.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "util/json.h"

namespace odk::shell {
namespace {

// "pdf" → "*.[pP][dD][fF]", so that a filter matches any letter case.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    // Characters without case (digits, dots, non-ASCII bytes) are copied as they are, so "mp3"
    // becomes "*.[mM][pP]3".
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += {'[', lower, upper, ']'};
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // A lone "*" is added as is, matching every name; run through any_case_pattern it would
      // become "*.*" and demand a dot.
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : any_case_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  // The caller owns both the list and each of its strings, so every name is copied into the result
  // before it is freed, and the list itself is freed last.
  GSList* list = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = list; it != nullptr; it = it->next) {
    out.emplace_back(static_cast<char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(list);
  return out;
}

// Carries a dialog's callback as the signal's user data; the destroy notify given with it deletes
// it when the handler is disconnected, at the latest when the dialog object is finalized.
template <typename Fn>
struct Pending {
  Fn done;
};

// Shows a file chooser and hands over the chosen files: none when cancelled or nothing chosen.
void show_chooser(GtkFileChooserNative* dialog,
                  std::function<void(std::optional<std::vector<std::string>>)> done) {
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<Pending<Done>*>(data);
        std::optional<std::vector<std::string>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_files(GTK_FILE_CHOOSER(d));
        // An accepted dialog with no file selected is reported like a cancel, so a caller never
        // gets an empty list from GTK.
        if (chosen && chosen->empty()) chosen.reset();
        // The callback is moved out before the unref: dropping the last reference finalizes the
        // dialog, which disconnects this handler and deletes `pending`.
        Done finish = std::move(pending->done);
        // Releases the reference gtk_file_chooser_native_new returned; until the response, that
        // reference keeps the dialog alive after the caller has returned.
        g_object_unref(d);
        finish(std::move(chosen));
      }),
      new Pending<Done>{std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<Pending<Done>*>(data); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class GtkDialogs final : public Dialogs {
 public:
  // `parent` is asked at each dialog rather than once, so every dialog is modal over whichever
  // window is current at that time.
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void open(const OpenRequest& request,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent_(),
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!request.directory) add_filters(chooser, request.filters);
    if (!request.default_path.empty()) {
      // An existing regular file is preselected; anything else (a folder, a missing path, or any
      // path in folder mode) only sets the folder to start in.
      if (!request.directory && g_file_test(request.default_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        gtk_file_chooser_set_filename(chooser, request.default_path.c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
      }
    }
    show_chooser(dialog, std::move(done));
  }

  void save(const SaveRequest& request,
            std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Choosing an existing file asks for confirmation inside the dialog, so the callback only sees
    // a path the user agreed to replace.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, request.filters);
    if (!request.default_path.empty()) {
      // For "/home/u/out.csv" the chooser opens in "/home/u" with "out.csv" filled in; a bare
      // "out.csv" has no parent, so only the name is set.
      const std::filesystem::path proposed(request.default_path);
      if (proposed.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
      if (proposed.has_filename())
        gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    }
    show_chooser(dialog, [done = std::move(done)](std::optional<std::vector<std::string>> chosen) {
      // A save chooser selects one file, and show_chooser already turns an empty selection into
      // none, so front() always has an element when `chosen` is set.
      done(chosen ? std::optional<std::string>(chosen->front()) : std::nullopt);
    });
  }

  void message(const MessageRequest& request, std::function<void()> done) override {
    GtkWidget* dialog = message_dialog(request.message, request.title, request.kind);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
    // A message has one button, so which response closed it does not matter.
    show(dialog, [done = std::move(done)](bool) { done(); });
  }

  void ask(const AskRequest& request, std::function<void(bool)> done) override {
    GtkWidget* dialog = message_dialog(request.message, request.title, request.kind);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
    show(dialog, std::move(done));
  }

 private:
  GtkWidget* message_dialog(const std::string& text, const std::string& title, DialogKind kind) {
    // The text goes through "%s", so a percent sign in it is shown rather than read as a format
    // directive; GTK_BUTTONS_NONE leaves the buttons to the caller.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        kind == DialogKind::kWarning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
        "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    return dialog;
  }

  static void show(GtkWidget* dialog, std::function<void(bool)> done) {
    using Done = std::function<void(bool)>;
    // Pressing Enter answers with OK, the response show() reports as true.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* pending = static_cast<Pending<Done>*>(data);
          // Moved out before the widget is destroyed, because destruction disconnects this handler
          // and its destroy notify deletes `pending`.
          Done finish = std::move(pending->done);
          gtk_widget_destroy(GTK_WIDGET(d));
          // A dialog closed with its window (or Escape) counts as cancelled.
          if (finish) finish(response == GTK_RESPONSE_OK);
        }),
        new Pending<Done>{std::move(done)},
        [](gpointer data, GClosure*) { delete static_cast<Pending<Done>*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  std::function<GtkWindow*()> parent_;
};

// Every request is logged before its answer is looked up, so the log also lists dialogs that fell
// back to `fallback`.
class ScriptedDialogs final : public Dialogs {
 public:
  ScriptedDialogs(std::filesystem::path folder, std::unique_ptr<Dialogs> fallback)
      : folder_(std::move(folder)), fallback_(std::move(fallback)) {}

  void open(const OpenRequest& request,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    record({{"dialog", "open"},
            {"title", request.title},
            {"multiple", request.multiple},
            {"directory", request.directory},
            {"defaultPath", request.default_path}});
    std::optional<Json> answer = next();
    if (!answer) return fallback_->open(request, std::move(done));
    std::optional<std::vector<std::string>> chosen;
    // A string answer is one path; an array gives its string entries in order, other entries being
    // dropped; null or any other value leaves none, which reads as cancelled.
    if (answer->is_string()) chosen = std::vector<std::string>{answer->get<std::string>()};
    if (answer->is_array()) {
      chosen.emplace();
      for (const Json& p : *answer)
        if (p.is_string()) chosen->push_back(p.get<std::string>());
    }
    done(std::move(chosen));
  }

  void save(const SaveRequest& request,
            std::function<void(std::optional<std::string>)> done) override {
    record({{"dialog", "save"}, {"title", request.title}, {"defaultPath", request.default_path}});
    std::optional<Json> answer = next();
    if (!answer) return fallback_->save(request, std::move(done));
    // Any non-string answer, null included, is a cancelled save.
    done(answer->is_string() ? std::optional<std::string>(answer->get<std::string>())
                             : std::nullopt);
  }

  void message(const MessageRequest& request, std::function<void()> done) override {
    record({{"dialog", "message"},
            {"title", request.title},
            {"message", request.message},
            {"kind", kind_name(request.kind)},
            {"okLabel", request.ok_label}});
    // Any queued answer, even null or false, dismisses the message; it only has to be present.
    if (!next()) return fallback_->message(request, std::move(done));
    done();
  }

  void ask(const AskRequest& request, std::function<void(bool)> done) override {
    record({{"dialog", "ask"},
            {"title", request.title},
            {"message", request.message},
            {"kind", kind_name(request.kind)},
            {"okLabel", request.ok_label},
            {"cancelLabel", request.cancel_label}});
    std::optional<Json> answer = next();
    if (!answer) return fallback_->ask(request, std::move(done));
    // Only JSON true confirms; false, null, a path or any other value answers as cancelled.
    done(answer->is_boolean() && answer->get<bool>());
  }

 private:
  static const char* kind_name(DialogKind kind) {
    return kind == DialogKind::kWarning ? "warning" : "info";
  }

  void record(const Json& request) {
    // One compact JSON object per line; the stream is opened in append mode at each call, which
    // creates the file on first use.
    std::ofstream(folder_ / "dialogs.jsonl", std::ios::app) << request.dump() << "\n";
  }

  // Takes the first answer of the queue, writing the rest back.
  std::optional<Json> next() {
    const std::filesystem::path queue = folder_ / "dialogs.json";
    std::ifstream in(queue);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // Parsed without exceptions: broken JSON yields a discarded value, which is not an array, so
    // the dialog falls back just as with an empty queue.
    Json answers = Json::parse(text.str(), nullptr, false);
    if (!answers.is_array() || answers.empty()) return std::nullopt;
    Json first = answers.front();
    answers.erase(answers.begin());
    // The rest is written back, so the next dialog takes the following answer: ["/a.csv", true]
    // returns "/a.csv" and leaves [true].
    std::ofstream(queue, std::ios::trunc) << answers.dump();
    return first;
  }

  std::filesystem::path folder_;
  std::unique_ptr<Dialogs> fallback_;
};

}  // namespace

std::unique_ptr<Dialogs> gtk_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_unique<GtkDialogs>(std::move(parent));
}

std::unique_ptr<Dialogs> scripted_dialogs(std::filesystem::path folder,
                                          std::unique_ptr<Dialogs> fallback) {
  return std::make_unique<ScriptedDialogs>(std::move(folder), std::move(fallback));
}

}  // namespace odk::shell
