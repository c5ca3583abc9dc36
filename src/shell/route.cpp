// Request routing of the app:// scheme.
#include "shell/route.h"

#include <glib.h>

namespace odk::shell {
namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kShellPrefix = "__shell/";

// Builds the refusal Route. `name` stays empty.
Route refused(int status, std::string error) {
  Route r;
  r.kind = Route::Kind::kRefused;
  r.status = status;
  r.error = std::move(error);
  return r;
}

bool from_app(std::optional<std::string_view> origin, std::optional<std::string_view> referer) {
  if (origin) return *origin == kAppOrigin;
  return referer && referer->starts_with(kAppOrigin) &&
         referer->substr(kAppOrigin.size()).starts_with('/');
}

}  // namespace

Route route_request(std::string_view method, std::string_view path,
                    std::optional<std::string_view> origin,
                    std::optional<std::string_view> referer) {
  // Any other path is an asset, whatever the method, with no origin check. An empty path becomes
  // "/".
  if (!path.starts_with(kIpcPrefix)) {
    Route r;
    r.kind = Route::Kind::kAsset;
    r.name = std::string(path.empty() ? "/" : path);
    return r;
  }
  // A page of another origin cannot read our replies, but its request would still run the command.
  if (!from_app(origin, referer))
    return refused(403, "Request refused: it does not come from the app");
  // The method is checked after the origin, so a request from another origin gets 403 whatever its
  // method.
  if (method != "POST") return refused(405, "Request refused: commands are called with POST");

  // The prefix is matched before decoding and "__shell/" after it. So "/ipc/__shell%2Fready"
  // becomes the framework call "ready".
  const std::string raw(path.substr(kIpcPrefix.size()));
  char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  // g_uri_unescape_string gives NULL for a malformed escape such as "%zz".
  if (decoded == nullptr) return refused(400, "Request refused: the command name is not valid");
  std::string name(decoded);
  g_free(decoded);

  Route r;
  // "/ipc/__shell/" gives a framework call with an empty name.
  if (std::string_view(name).starts_with(kShellPrefix)) {
    r.kind = Route::Kind::kShellCall;
    r.name = name.substr(kShellPrefix.size());
  } else {
    r.kind = Route::Kind::kCommand;
    r.name = std::move(name);
  }
  return r;
}

}  // namespace odk::shell
