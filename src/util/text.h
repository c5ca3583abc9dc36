// Text helpers shared by every subsystem: Unicode trimming and blank tests, lower-casing,
// and the lossy UTF-8 form used when paths or outside bytes are shown in messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace odk::text {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space code points at both ends. Invalid UTF-8 is left as it is.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when nothing is left after trim().
bool is_blank(std::string_view s);

// Unicode lower-case of valid UTF-8 (invalid input is first made valid with lossy_utf8).
std::string to_lower(std::string_view s);

// The text as two renderings of one statement compare it: lower-cased, with every white space,
// punctuation and symbol code point left out ("Shop, Main St." and "SHOP MAIN ST" give
// "shopmainst").
std::string folded(std::string_view s);

// The bytes as valid UTF-8: every invalid sequence becomes U+FFFD (one per maximal invalid
// subpart).
std::string lossy_utf8(std::string_view bytes);

// A path shown as text, with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

// Decodes one code point at `pos`; on invalid input returns U+FFFD and advances by the invalid
// subpart's length. `pos` must be < s.size().
char32_t decode_utf8(std::string_view s, size_t& pos);
// Appends the UTF-8 encoding of `c` (a valid scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// The current local time written with the strftime `format`, e.g. "%Y-%m-%d %H:%M:%S".
std::string local_time_now(const char* format);

// A size for a message: "4 MiB" when it is a whole number of MiB, else "1500 bytes".
std::string byte_amount(uint64_t bytes);

}  // namespace odk::text
