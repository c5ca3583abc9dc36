// The paths of files dropped on the window, from the text/uri-list data of a drop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace odk::shell {

// One path per file: URI of the list, in order. Lines end in CRLF or LF; blank lines and comment
// lines ("#…") are skipped, and so are URIs that do not name a local file (http:, a file: URI with
// a remote host) or cannot be decoded.
std::vector<std::string> paths_from_uri_list(std::string_view data);

}  // namespace odk::shell
