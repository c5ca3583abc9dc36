// The plugin dialect, as plugin authors write it (see Regex), in the syntax of each engine that
// runs it: read once into its tree (syntax.h) and written from that (writer.h).
#pragma once

#include <string>
#include <string_view>

#include "pattern/writer.h"
#include "util/error.h"

namespace odk::regex {

// Reads a pattern and writes it for a target; fails as parse_pattern or write_pattern does. For
// a caller that holds only the pattern's text: one that reads it anyway writes from its tree.
Result<Translation> translate(std::string_view pattern, Target target);

// True when the text holds ASCII characters only.
bool is_ascii(std::string_view text);

// Length in bytes of the UTF-8 sequence that starts at `pos` (1 for invalid bytes).
size_t char_length(std::string_view s, size_t pos);

}  // namespace odk::regex
