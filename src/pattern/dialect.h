// Small helpers on the texts patterns are read from and matched against. A pattern itself is read
// once into its tree (syntax.h) and written from that for each engine (writer.h).
#pragma once

#include <string>
#include <string_view>

namespace odk::regex {

// True when the text holds ASCII characters only.
bool is_ascii(std::string_view text);

// Length in bytes of the UTF-8 sequence that starts at `pos` (1 for invalid bytes).
size_t char_length(std::string_view s, size_t pos);

}  // namespace odk::regex
