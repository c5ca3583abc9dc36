// Commands served by the program itself: plain file access that the web view lacks.
#pragma once

#include <string>

#include "app/reply.h"
#include "util/error.h"

namespace odk::app {

// The complete content of the file at `path` (absolute, or relative to the working folder),
// unchanged and without a size limit. Every failure (missing file, a folder, no permission) is an
// Io error; nothing partial is returned.
Result<RawBytes> read_file_bytes(const std::string& path);

// Makes the file at `path` hold exactly the bytes of `text`: created when missing, otherwise cut
// to length zero and written in place. Missing folders are not created. Failures are Io errors;
// a write that fails part-way leaves the file as far as it was written.
Status save_text_file(const std::string& path, const std::string& text);

// The parser-plugin format guide, whole.
std::string plugin_format();

// The rule-plugin format guide, whole.
std::string rule_format();

}  // namespace odk::app
