/*
 * Tests a text for ASCII-only bytes, and measures one UTF-8 sequence by letting the decoder
 * advance a copy of the position.
 */
#include "pattern/dialect.h"

#include "util/text.h"

namespace odk::regex {

bool is_ascii(std::string_view text) {
  // Any byte at or above 0x80 is outside ASCII, so the first one ends the scan.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

size_t char_length(std::string_view s, size_t pos) {
  size_t next = pos;
  text::decode_utf8(s, next);
  return next - pos;
}

}  // namespace odk::regex
