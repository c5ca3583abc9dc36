// The built web interface, embedded in the program, as the app:// scheme serves it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace odk::shell {

// One embedded file: its path under the site root ("/index.html", "/assets/index.js").
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file, sorted by path. Generated at build time from ui/dist.
std::span<const EmbeddedFile> embedded_files();

struct Asset {
  std::string_view data;
  // The Content-Type to send, with "; charset=utf-8" for text.
  std::string_view content_type;
};

// The asset served for a request path: "/" is "/index.html"; an unknown path has none.
const Asset* find_asset(std::string_view path);

// The Content-Type for a file name by its extension; unknown ones are application/octet-stream.
std::string_view content_type_for(std::string_view path);

}  // namespace odk::shell
