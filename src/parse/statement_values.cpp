// Amount and date readers of the parsing engine.
#include "parse/statement_values.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"

namespace odk::parse {
namespace {

constexpr const char* kMonths[] = {"january",   "february", "march",    "april",
                                   "may",       "june",     "july",     "august",
                                   "september", "october",  "november", "december"};
constexpr const char* kWeekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                     "friday", "saturday", "sunday"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` at `pos` starts with `word` (lower-case ASCII), in any letter case.
bool starts_with_word(std::string_view text, size_t pos, std::string_view word) {
  // The remaining length is checked first, so the loop never reads past the end of `text`.
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(text[pos + i]) != word[i]) return false;
  return true;
}

// Decodes one code point at a time. On return, `pos` is at the first non-white code point or at
// the end.
void skip_white_space(std::string_view text, size_t& pos) {
  while (pos < text.size()) {
    size_t next = pos;
    // `next` moves past the decoded code point, but `pos` only takes it when that code point is
    // white space, so `pos` is left at the start of the first non-white one.
    if (!text::is_white_space(text::decode_utf8(text, next))) return;
    pos = next;
  }
}

// Reads at most `max_digits` digits. For example, "20240115" with a limit of four gives 2024 and
// leaves `pos` at the following '0'. When there is no digit at `pos`, it fails and `pos` does not
// move.
bool read_number(std::string_view text, size_t& pos, size_t max_digits, int& out) {
  size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9')
    value = value * 10 + (text[pos++] - '0');
  if (pos == start) return false;
  out = value;
  return true;
}

// Index 0-11 of a month name at `pos`; full names are tried before abbreviations when allowed.
bool read_month_name(std::string_view text, size_t& pos, bool full, int& month) {
  // Full names go first, so "March" is read whole and not as "mar" followed by a stray "ch".
  if (full) {
    for (int m = 0; m < 12; ++m) {
      std::string_view name = kMonths[m];
      if (starts_with_word(text, pos, name)) {
        pos += name.size();
        month = m + 1;
        return true;
      }
    }
  }
  // An abbreviation is the first three letters of a month. "Sept" reads as "sep" and leaves the
  // "t", which the rest of the format must then match.
  for (int m = 0; m < 12; ++m) {
    std::string_view abbreviation = std::string_view(kMonths[m]).substr(0, 3);
    if (starts_with_word(text, pos, abbreviation)) {
      pos += 3;
      month = m + 1;
      return true;
    }
  }
  return false;
}

// The weekday is consumed but not recorded; full names are tried only when `full` is set.
bool read_weekday_name(std::string_view text, size_t& pos, bool full) {
  for (std::string_view name : kWeekdays) {
    if (full && starts_with_word(text, pos, name)) {
      pos += name.size();
      return true;
    }
  }
  for (std::string_view name : kWeekdays) {
    if (starts_with_word(text, pos, name.substr(0, 3))) {
      pos += 3;
      return true;
    }
  }
  return false;
}

// The length in bytes of the code point at `pos` (of the invalid bytes there, which are no white
// space), and whether it is white space. Most statement text is ASCII, decided without decoding.
size_t code_point_at(std::string_view text, size_t pos, bool& white) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
    // return.
    white = byte == ' ' || (byte >= '\t' && byte <= '\r');
    return 1;
  }
  size_t next = pos;
  white = text::is_white_space(text::decode_utf8(text, next));
  return next - pos;
}

// Most descriptions are ASCII and collapsed already: single blanks between words, none at the
// ends, no other white space. Decided sixteen bytes at a time where the processor allows.
bool collapsed_ascii(std::string_view text) {
  if (text.empty()) return true;
  // A text with a blank at either end fails here, so the loops below only have to look for runs of
  // blanks and for other white space.
  if (text.front() == ' ' || text.back() == ' ') return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  bool after_blank = false;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  // The compares are signed, so bytes from 0x80 up count as negative and never land in the control
  // mask.
  const __m128i below_tab = _mm_set1_epi8('\t' - 1);
  const __m128i above_return = _mm_set1_epi8('\r' + 1);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte from 0x80 up has its top bit set already; the white space below the blank gets it.
    const __m128i control =
        _mm_and_si128(_mm_cmpgt_epi8(v, below_tab), _mm_cmplt_epi8(v, above_return));
    // Any byte whose top bit is set after the OR is either non-ASCII or a control white-space
    // byte, and either one rules the text out.
    if (_mm_movemask_epi8(_mm_or_si128(v, control)) != 0) return false;
    const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
    // Bit i of `blanks` marks a blank at byte i, and shifting left by one puts each blank's bit on
    // the byte after it. A nonzero AND means two blanks in a row: blanks at bytes 3 and 4 give
    // 0b11000 & 0b110000 = 0b10000. Bit 0 comes from the last byte of the previous block.
    if ((blanks & ((blanks << 1) | (after_blank ? 1u : 0u))) != 0) return false;
    // Bit 15 is the block's last byte, and it carries into the next block or into the tail loop.
    after_blank = (blanks >> 15) != 0;
  }
#endif
  // Handles the bytes left after the sixteen-byte blocks, or the whole text when SSE2 is not
  // available.
  for (; p < end; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x80 || (byte >= '\t' && byte <= '\r')) return false;
    if (byte == ' ' && after_blank) return false;
    after_blank = byte == ' ';
  }
  return true;
}

// Every field stays empty until a directive sets it, and a later directive overwrites an earlier
// one.
struct Parts {
  std::optional<int> year, month, day, day_of_year;
};

// Declared ahead because %F and %D read nested formats through read_directive.
bool read_format(std::string_view text, size_t& pos, std::string_view format, Parts& parts);

bool read_directive(std::string_view text, size_t& pos, char directive, Parts& parts) {
  int value = 0;
  switch (directive) {
    case 'd':
    case 'e':
      // %e allows white space before the day, as in " 5".
      if (directive == 'e') skip_white_space(text, pos);
      if (!read_number(text, pos, 2, value)) return false;
      parts.day = value;
      return true;
    case 'm':
      if (!read_number(text, pos, 2, value)) return false;
      parts.month = value;
      return true;
    case 'Y':
      if (!read_number(text, pos, 4, value)) return false;
      parts.year = value;
      return true;
    case 'y':
      if (!read_number(text, pos, 2, value)) return false;
      // With %y, 69 becomes 2069 and 70 becomes 1970.
      parts.year = value < 70 ? 2000 + value : 1900 + value;
      return true;
    case 'j':
      if (!read_number(text, pos, 3, value)) return false;
      parts.day_of_year = value;
      return true;
    case 'b':
    case 'h':
    case 'B':
      if (!read_month_name(text, pos, directive == 'B', value)) return false;
      parts.month = value;
      return true;
    case 'a':
    case 'A': return read_weekday_name(text, pos, directive == 'A');
    case 'H':
    case 'I':
    case 'M':
    // Time fields must be present as digits, but their values are thrown away.
    case 'S': return read_number(text, pos, 2, value);
    case 'p':
      if (starts_with_word(text, pos, "am") || starts_with_word(text, pos, "pm")) {
        pos += 2;
        return true;
      }
      return false;
    // The nested format writes into the same Parts.
    case 'F': return read_format(text, pos, "%Y-%m-%d", parts);
    case 'D': return read_format(text, pos, "%m/%d/%y", parts);
    case 'n':
    case 't': skip_white_space(text, pos); return true;
    case '%':
      if (pos < text.size() && text[pos] == '%') {
        ++pos;
        return true;
      }
      return false;
    default: return false;
  }
}

bool read_format(std::string_view text, size_t& pos, std::string_view format, Parts& parts) {
  for (size_t f = 0; f < format.size(); ++f) {
    char c = format[f];
    if (c == '%') {
      // A '%' at the end of a format fails the whole format.
      if (++f >= format.size()) return false;
      if (!read_directive(text, pos, format[f], parts)) return false;
    } else if (c == ' ') {
      // A blank in the format matches any amount of white space, including none.
      skip_white_space(text, pos);
    } else {
      if (pos >= text.size() || text[pos] != c) return false;
      ++pos;
    }
  }
  return true;
}

std::optional<Date> read_date(std::string_view text, std::string_view format) {
  Parts parts;
  size_t pos = 0;
  // The format must use up the whole text and must supply a year. A format with no %Y, %y, %F or
  // %D never gives a date.
  if (!read_format(text, pos, format, parts) || pos != text.size() || !parts.year)
    return std::nullopt;
  using namespace std::chrono;
  Date date;
  // When both month and day are present, any %j value is ignored.
  if (parts.month && parts.day) {
    date = year(*parts.year) / month(static_cast<unsigned>(*parts.month)) /
           day(static_cast<unsigned>(*parts.day));
  } else if (parts.day_of_year && !parts.month && !parts.day) {
    if (*parts.day_of_year < 1) return std::nullopt;
    auto first = sys_days(year(*parts.year) / January / 1);
    // Example: day 60 of 2024 is 1 January plus 59 days, which is 29 February. Day 366 of 2023
    // lands in 2024 and is rejected by the year check.
    date = Date(first + days(*parts.day_of_year - 1));
    if (date.year() != year(*parts.year)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // ok() rejects dates that do not exist, such as 30 February or month 13.
  if (!date.ok() || date.year() < year(1900)) return std::nullopt;
  return date;
}

std::optional<Date> try_formats(std::string_view text, const std::vector<std::string>& formats) {
  // Formats are tried in order and the first that reads the text wins, so the order of the list
  // decides ambiguous texts.
  for (const auto& format : formats.empty() ? default_date_formats() : formats)
    if (auto date = read_date(text, format)) return date;
  return std::nullopt;
}

}  // namespace

std::string collapse(std::string_view text) {
  std::string out;
  collapse_into(text, out);
  return out;
}

void collapse_into(std::string_view text, std::string& out) {
  // Text that is already collapsed is copied unchanged, with no decoding.
  if (collapsed_ascii(text)) {
    out.assign(text);
    return;
  }
  out.clear();
  // The output is never longer than the input, so this one reservation is enough.
  out.reserve(text.size());
  bool white = false;
  for (size_t pos = 0; pos < text.size();) {
    // Invalid UTF-8 bytes count as non-white, so they stay inside words.
    const size_t length = code_point_at(text, pos, white);
    if (white) {
      pos += length;
      continue;
    }
    // A word goes over whole, after one blank unless it is the first.
    const size_t word = pos;
    pos += length;
    while (pos < text.size()) {
      const size_t next = code_point_at(text, pos, white);
      if (white) break;
      pos += next;
    }
    if (!out.empty()) out += ' ';
    out.append(text, word, pos - word);
  }
}

std::optional<double> parse_amount(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  // The amount is negative when it is wrapped in parentheses or has a '-' anywhere. For example,
  // "(1,234.50)" keeps "1234.50" and gives -1234.5.
  bool negative = (trimmed.starts_with('(') && trimmed.ends_with(')')) ||
                  trimmed.find('-') != std::string_view::npos;
  std::string kept;
  size_t points = 0;
  for (char c : trimmed) {
    if ((c >= '0' && c <= '9') || c == '.') {
      kept += c;
      if (c == '.') ++points;
    }
  }
  // A lone "." or a text with more than one point, such as "1.2.3", is no amount.
  if (kept.empty() || kept == "." || points > 1) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(kept.data(), kept.data() + kept.size(), value);
  // from_chars must consume every kept byte, or the amount is absent.
  if (error != std::errc() || end != kept.data() + kept.size()) return std::nullopt;
  return negative ? -value : value;
}

const std::vector<std::string>& default_date_formats() {
  static const std::vector<std::string> kFormats = {
      "%Y-%m-%d", "%d/%m/%Y", "%d-%m-%Y", "%d.%m.%Y", "%d %b %Y", "%d-%b-%Y", "%d %B %Y",
      "%b %d %Y", "%B %d %Y", "%d/%m/%y", "%d-%m-%y", "%d %b %y", "%d-%b-%y",
  };
  return kFormats;
}

std::optional<Date> parse_date(std::string_view text, const std::vector<std::string>& formats) {
  // Most dates are ASCII without commas or white space: nothing to replace, collapse or pack.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x80 && c != ',';
  });
  if (plain) return try_formats(text, formats);
  std::string spaced(text);
  for (char& c : spaced)
    if (c == ',') c = ' ';
  // Example: "Jan 5, 2024" becomes "Jan 5  2024" and then "Jan 5 2024".
  std::string collapsed = collapse(spaced);
  if (auto date = try_formats(collapsed, formats)) return date;
  std::string packed;
  for (size_t pos = 0; pos < collapsed.size();) {
    size_t start = pos;
    // decode_utf8 moves `pos` past each code point, and only non-white ones are copied.
    if (!text::is_white_space(text::decode_utf8(collapsed, pos)))
      packed.append(collapsed, start, pos - start);
  }
  // When there was no white space to remove, a second attempt would only repeat the first.
  if (packed == collapsed) return std::nullopt;
  return try_formats(packed, formats);
}

std::string format_date(const Date& date) {
  // Sixteen bytes hold the longest result, a five-digit signed year with "-MM-DD" and the
  // terminating NUL.
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return out;
}

}  // namespace odk::parse
