// Unicode helpers. Decoding follows the maximal-subpart rule, so a bad byte costs one U+FFFD.
#include "util/text.h"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace odk::text {

// Besides the listed code points, the default branch accepts the run U+2000 through U+200A; every
// other value is false, U+FFFD included.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of the valid sequence starting at `pos`, or 0 with `bad` set to the invalid subpart
// length.
size_t sequence_length(std::string_view s, size_t pos, char32_t& cp, size_t& bad) {
  // The caller guarantees pos < s.size(), so this first read is in range.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // By default a failure costs one byte: a lead byte that starts no sequence, or a lead whose
  // first continuation is out of range.
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t need;
  // lo and hi bound only the byte right after the lead; E0 and F0 raise lo to refuse overlong
  // forms, ED lowers hi to refuse surrogates, and F4 lowers hi to refuse values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 fall to the final else, since they could only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    // A sequence cut off by the end of the text fails with bad counting the bytes taken so far:
    // "\xE2\x82" at the end gives bad = 2, so one U+FFFD for both bytes.
    if (pos + i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < lo || b > hi) return 0;
    // After the first continuation every further byte only has to be 80..BF.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    // bad always covers the lead plus the continuations accepted so far; it is the maximal invalid
    // subpart if a later byte fails.
    bad = i + 1;
  }
  return need + 1;
}

}  // namespace

// bad is at least 1, so pos always advances and a loop over decode_utf8 always ends.
char32_t decode_utf8(std::string_view s, size_t& pos) {
  char32_t cp = 0;
  size_t bad = 1;
  const size_t len = sequence_length(s, pos, cp, bad);
  if (len == 0) {
    pos += bad;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Each pass skips ASCII in eight-byte words, then steps one ASCII byte or checks one multi-byte
// sequence, and goes back to the word loop.
bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  size_t bad;
  for (size_t pos = 0; pos < bytes.size();) {
    // Runs of ASCII, eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      // A set high bit in any of the eight bytes sends this position to the byte-by-byte path.
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (pos >= bytes.size()) break;
    const size_t len = sequence_length(bytes, pos, cp, bad);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

// Valid input is returned as a copy of itself; only invalid input is decoded and rebuilt.
std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // The extra room covers a few replacements growing the text: each costs three bytes for as
  // little as one byte of input.
  out.reserve(bytes.size() + 8);
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    const char32_t cp = decode_utf8(bytes, pos);
    // A literal U+FFFD already in the input decodes to 0xFFFD as well; its own three bytes are
    // copied as they are.
    if (cp == 0xFFFD && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = 0;
    size_t bad;
    const size_t len = sequence_length(s, pos, cp, bad);
    if (len == 0 || !is_white_space(cp)) break;
    pos += len;
  }
  return s.substr(pos);
}

// Works back one code point at a time; a tail that does not decode cleanly ends the trim.
std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point (at most 4 bytes).
    size_t start = end - 1;
    // At most three continuation bytes are stepped over, so start lands on the lead of a sequence
    // of up to four bytes.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    char32_t cp = 0;
    size_t bad;
    const size_t len = sequence_length(s, start, cp, bad);
    // The sequence found from start must end exactly at end; a stray continuation or broken
    // sequence stops the trim and stays in the result.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

// g_utf8_strdown needs valid UTF-8, so the input is made valid first; GLib's result is copied and
// then freed with g_free.
std::string to_lower(std::string_view s) {
  const std::string valid = lossy_utf8(s);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

std::string folded(std::string_view s) {
  const std::string lowered = to_lower(s);
  std::string out;
  out.reserve(lowered.size());
  for (size_t pos = 0; pos < lowered.size();) {
    const char32_t c = decode_utf8(lowered, pos);
    // g_unichar_ispunct is true for punctuation and symbols both, so both are left out along with
    // white space.
    if (is_white_space(c) || g_unichar_ispunct(static_cast<gunichar>(c))) continue;
    append_utf8(out, c);
  }
  return out;
}

std::string local_time_now(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  // strftime returns 0 when the result does not fit in 64 bytes, which gives an empty string here.
  size_t size = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, size);
}

std::string byte_amount(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // 3145728 gives "3 MiB"; 1500 and 1572864 (1.5 MiB) give byte counts; 0 gives "0 bytes" since it
  // is below one MiB.
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace odk::text
