// Lookup of embedded interface files by request path.
#include "shell/assets.h"

#include <map>
#include <string>

namespace odk::shell {

// Matches on the last path segment only, against the extensions in table order; the name must be
// longer than the extension, so "/assets/app.min.js" gives text/javascript while a bare "/.css"
// falls through to application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  };
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const Type& t : kTypes) {
    if (name.size() > t.ext.size() && name.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

const Asset* find_asset(std::string_view path) {
  // Built once, on the first call, from the embedded files; each Asset's data views the embedded
  // bytes without copying them, and the transparent comparator lets a string_view be looked up
  // without building a string.
  static const std::map<std::string, Asset, std::less<>> table = [] {
    std::map<std::string, Asset, std::less<>> out;
    for (const EmbeddedFile& f : embedded_files()) {
      out.emplace(f.path,
                  Asset{{reinterpret_cast<const char*>(f.data), f.size}, content_type_for(f.path)});
    }
    return out;
  }();
  // Only the bare root is mapped; a folder path such as "/docs/" is looked up as written.
  if (path == "/") path = "/index.html";
  const auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace odk::shell
