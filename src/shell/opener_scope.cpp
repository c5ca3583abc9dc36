// The opener's scope.
#include "shell/opener_scope.h"

#include <glib.h>

#include <algorithm>

#include "util/text.h"

namespace odk::shell {
namespace {

// Builds the refusal for check_open_url; text::lossy_utf8 turns the address into valid UTF-8
// before it goes into the message.
AppError url_refused(std::string_view url) {
  return AppError::invalid("Not allowed to open " + text::lossy_utf8(url) +
                           ": only web, mailto: and tel: addresses can be opened");
}

AppError path_refused(std::string_view path) {
  return AppError::invalid(
      "Not allowed to open " + text::lossy_utf8(path) +
      ": only paths in the home folder, the application folder or a folder the "
      "settings name can be opened");
}

// Refuses bytes below 0x20 (tab, newline and the rest) and DEL. Bytes of 0x80 and above pass, so
// UTF-8 text is allowed.
bool has_control_characters(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Below `root` or `root` itself, part by part.
bool inside(const std::filesystem::path& resolved, const std::filesystem::path& root) {
  // `r` steps in lockstep with `h`, so the paths are compared whole part by part, not as strings.
  // For root "/home/x", the path "/home/xy/f" fails on "x" against "xy". A path equal to the root
  // passes.
  auto r = resolved.begin();
  for (auto h = root.begin(); h != root.end(); ++h, ++r) {
    if (h->empty()) continue;  // the trailing empty part of "/home/x/"
    if (r == resolved.end() || *r != *h) return false;
  }
  return true;
}

}  // namespace

Result<std::string> check_open_url(std::string_view url) {
  const std::string text(url);
  if (has_control_characters(url)) return url_refused(url);
  // Control characters are refused before parsing, so the parser never sees them.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return url_refused(url);
  const std::string scheme = text::to_lower(g_uri_get_scheme(uri));
  const char* host = g_uri_get_host(uri);
  // A web address also needs a non-empty host. An http or https address whose authority has no
  // host is refused.
  const bool web = (scheme == "http" || scheme == "https") && host != nullptr && host[0] != '\0';
  const bool other = scheme == "mailto" || scheme == "tel";
  // The host pointer belongs to `uri`, so both flags are computed before the unref.
  g_uri_unref(uri);
  if (!web && !other) return url_refused(url);
  // The caller gets the text it passed in, not a re-serialised form of the parsed URI.
  return text;
}

Result<std::filesystem::path> check_open_path(std::string_view path,
                                              const std::vector<std::filesystem::path>& roots) {
  namespace fs = std::filesystem;
  const fs::path given(path);
  if (path.empty() || !given.is_absolute() || has_control_characters(path))
    return path_refused(path);
  std::error_code ec;
  // Resolves the part that exists and keeps the rest lexically normalised. Any filesystem error
  // refuses the path.
  const fs::path resolved = fs::weakly_canonical(given, ec);
  if (ec) return path_refused(path);
  for (const fs::path& folder : roots) {
    // Empty or relative roots are skipped. A root that cannot be resolved is skipped too. `ec` is
    // reused and is cleared by each call that succeeds.
    if (folder.empty() || !folder.is_absolute()) continue;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) continue;
    // The first root that contains the path wins. The resolved path is returned, not the text that
    // was given.
    if (inside(resolved, root)) return resolved;
  }
  return path_refused(path);
}

}  // namespace odk::shell
