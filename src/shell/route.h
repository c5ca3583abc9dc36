// Where a request to the app:// scheme goes: an embedded asset, a command of the command table,
// a framework call, or nowhere. Also the headers every reply carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace odk::shell {

// The only origin whose requests reach the commands.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Scripts, workers and every other resource only from the app origin; no inline script, no eval,
// no plug-ins, no framing, no form posts.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self'; "
    "img-src 'self' data: blob:; font-src 'self'; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Route {
  enum class Kind {
    kAsset,      // `name` is the asset path
    kCommand,    // `name` is the command name, percent-decoded
    kShellCall,  // `name` is the framework call after "__shell/"
    kRefused,    // `status` and `error` say why
  };
  Kind kind = Kind::kRefused;
  std::string name;
  int status = 0;
  std::string error;
};

// Routes one request. `path` is the URI path as requested (still percent-encoded); `origin` and
// `referer` are the request's headers when it has them. IPC requests must be POSTs from the app
// origin: WebKit sends no Origin header on a same-origin request of the page, so such a request
// must name a page of the app as its Referer; any other origin (also "null", the origin of a
// sandboxed frame) is refused.
Route route_request(std::string_view method, std::string_view path,
                    std::optional<std::string_view> origin,
                    std::optional<std::string_view> referer);

}  // namespace odk::shell
