// Decoding text/uri-list drops into local paths.
#include "shell/dropped_paths.h"

#include <glib.h>

namespace odk::shell {

std::vector<std::string> paths_from_uri_list(std::string_view data) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string uri(line);
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file: URI naming another machine is no local path; "localhost" is this one.
    const bool local = host == nullptr || std::string_view(host) == "localhost";
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

}  // namespace odk::shell
