// The desktop launcher over GIO, and the recording one of the end-to-end tests.
#include "shell/launcher.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <fstream>
#include <utility>

#include "util/json.h"

namespace odk::shell {
namespace {

// A null error means success and gives an empty Status; otherwise the desktop's message is copied
// into an Invalid error and the GError is freed here, so callers must not free it again.
Status from_gerror(GError* error) {
  if (error == nullptr) return {};
  AppError e = AppError::invalid(error->message);
  g_error_free(error);
  return e;
}

// Travels through an async call as its user data; the completion callback takes it into a
// unique_ptr, so it is deleted once the answer is handled.
struct Call {
  Launcher::Done done;
  std::string fallback_uri;  // reveal: the folder to open when the file manager cannot show it
};

void launch_uri(const std::string& uri, Launcher::Done done) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        g_app_info_launch_default_for_uri_finish(result, &error);
        call->done(from_gerror(error));
      },
      new Call{std::move(done), {}});
  g_object_unref(context);
}

std::string file_uri(const std::filesystem::path& path) {
  // g_filename_to_uri accepts only absolute paths; when it fails the result is empty text.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

class DesktopLauncher final : public Launcher {
 public:
  void open_uri(const std::string& uri, Done done) override { launch_uri(uri, std::move(done)); }

  void open_path(const std::filesystem::path& path, Done done) override {
    launch_uri(file_uri(path), std::move(done));
  }

  void reveal(const std::filesystem::path& path, Done done) override {
    const std::string uri = file_uri(path);
    const std::filesystem::path folder =
        std::filesystem::is_directory(path) ? path : path.parent_path();
    auto* call = new Call{std::move(done), file_uri(folder)};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus there is no file manager to ask, so the folder is opened at once and
    // the Call freed here instead of by a callback.
    if (bus == nullptr) {
      launch_uri(call->fallback_uri, std::move(call->done));
      delete call;
      return;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    // ShowItems takes the list of URIs to select and a startup id, left empty; the call gives up
    // after 5000 ms, and any error, a timeout included, falls back to opening the folder.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> c(static_cast<Call*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) {
            g_variant_unref(reply);
            c->done({});
            return;
          }
          g_error_free(error);
          launch_uri(c->fallback_uri, std::move(c->done));
        },
        call);
    g_object_unref(bus);
  }
};

// Calls `done` with success before returning, synchronously, rather than from a later main-loop
// turn.
class RecordingLauncher final : public Launcher {
 public:
  explicit RecordingLauncher(std::filesystem::path log) : log_(std::move(log)) {}
  void open_uri(const std::string& uri, Done done) override { record("open_url", uri, done); }
  void open_path(const std::filesystem::path& path, Done done) override {
    record("open_path", path.string(), done);
  }
  void reveal(const std::filesystem::path& path, Done done) override {
    record("reveal_path", path.string(), done);
  }

 private:
  void record(const char* call, const std::string& target, const Done& done) {
    std::ofstream(log_, std::ios::app) << Json{{"call", call}, {"target", target}}.dump() << "\n";
    done({});
  }
  std::filesystem::path log_;
};

}  // namespace

std::unique_ptr<Launcher> desktop_launcher() { return std::make_unique<DesktopLauncher>(); }

std::unique_ptr<Launcher> recording_launcher(std::filesystem::path log) {
  return std::make_unique<RecordingLauncher>(std::move(log));
}

}  // namespace odk::shell
