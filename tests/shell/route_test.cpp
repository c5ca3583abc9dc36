/*
 * Checks route_request, which sorts a request by method, path, Origin and Referer into one of four
 * routes. These are an asset fetch, a command under /ipc/, a shell call under /ipc/__shell/, or a
 * refusal that carries an HTTP status and a non-empty error.
 */
#include "shell/route.h"

#include <gtest/gtest.h>

namespace odk::shell {
namespace {

using Kind = Route::Kind;

TEST(Route, SendsEachRequestToItsPlace) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referer;
    Kind kind;
    std::string target;
    int status;
  };
  // An absent header is std::nullopt, unlike the literal "null" that a sandboxed frame sends as
  // its Origin.
  const std::optional<std::string_view> none;
  const Case cases[] = {
      {"the page", "GET", "/index.html", none, none, Kind::kAsset, "/index.html", 0},
      {"a script of the page", "GET", "/assets/index.js", "app://localhost", none, Kind::kAsset,
       "/assets/index.js", 0},
      {"a command with the page as referer", "POST", "/ipc/read_file_bytes", none,
       "app://localhost/index.html", Kind::kCommand, "read_file_bytes", 0},
      {"a command with the app origin", "POST", "/ipc/list_accounts", "app://localhost", none,
       Kind::kCommand, "list_accounts", 0},
      {"a command name as sent, letter case kept", "POST", "/ipc/read_File_Bytes",
       "app://localhost", none, Kind::kCommand, "read_File_Bytes", 0},
      {"a percent-encoded command name", "POST", "/ipc/a%20b", "app://localhost", none,
       Kind::kCommand, "a b", 0},
      {"a framework call", "POST", "/ipc/__shell/version", "app://localhost", none,
       Kind::kShellCall, "version", 0},
      {"a sandboxed frame", "POST", "/ipc/save_text_file", "null", "app://localhost/index.html",
       Kind::kRefused, "", 403},
      {"another site", "POST", "/ipc/save_text_file", "https://example.com", none, Kind::kRefused,
       "", 403},
      {"no origin and no referer", "POST", "/ipc/save_text_file", none, none, Kind::kRefused, "",
       403},
      {"a referer of another site", "POST", "/ipc/save_text_file", none, "https://example.com/",
       Kind::kRefused, "", 403},
      {"a referer that only begins like the app", "POST", "/ipc/save_text_file", none,
       "app://localhost.example.com/", Kind::kRefused, "", 403},
      {"a command fetched with GET", "GET", "/ipc/save_text_file", "app://localhost", none,
       Kind::kRefused, "", 405},
      {"an encoded NUL in the name", "POST", "/ipc/a%00b", "app://localhost", none, Kind::kRefused,
       "", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Route r = route_request(c.method, c.path, c.origin, c.referer);
    EXPECT_EQ(r.kind, c.kind);
    // Only a route that is kept has its name compared; a refusal's name is not checked.
    if (c.kind == Kind::kRefused) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_FALSE(r.error.empty());
    } else {
      EXPECT_EQ(r.name, c.target);
    }
  }
}

}  // namespace
}  // namespace odk::shell
