// A small CSV reader for one fixed dialect, run over bytes in memory. Each field is found by a
// search for the next byte that can end it, and is kept as its place in the file's bytes; only a
// field that differs from its bytes there (a doubled quote, text after a closing quote) is copied.
#include "parse/csv_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "parse/table.h"
#include "util/text.h"

namespace odk::parse {
namespace {

// The first comma, line feed or carriage return at or after `p`, or `end`.
const char* field_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)),
                                     _mm_cmpeq_epi8(v, cr));
    if (const int mask = _mm_movemask_epi8(hit))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && *p != ',' && *p != '\n' && *p != '\r') ++p;
  return p;
}

// The line breaks in [p, q) of the file that ends at `end`: LF, CR LF and a lone CR count one each.
size_t breaks_in(const char* p, const char* q, const char* end) {
  const size_t n = static_cast<size_t>(q - p);
  if (!std::memchr(p, '\n', n) && !std::memchr(p, '\r', n)) return 0;
  size_t count = 0;
  for (const char* c = p; c < q; ++c)
    if (*c == '\n' || (*c == '\r' && (c + 1 == end || c[1] != '\n'))) ++count;
  return count;
}

// How big the table will be, from the separators and breaks of the first bytes: reserving once
// spares the regrowth of every buffer while the file is read.
void reserve_for(Table& table, std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, 64 * 1024);
  size_t commas = 0, breaks = 0;
  for (char c : sample) {
    commas += c == ',';
    breaks += c == '\n' || c == '\r';
  }
  const double scale =
      sample.empty() ? 0 : static_cast<double>(bytes.size()) / static_cast<double>(sample.size());
  const auto rows = static_cast<size_t>(static_cast<double>(breaks + 1) * scale * 1.05) + 1;
  const auto cells =
      static_cast<size_t>(static_cast<double>(commas + breaks + 1) * scale * 1.05) + 1;
  table.reserve(cells, rows);
}

AppError csv_error(const std::string& what) {
  return AppError::invalid(fmt::format("could not read CSV: {}", what));
}

// The record just read is valid UTF-8 when its bytes in the file are; otherwise each cell is
// judged on its own (a quote may have stood between the bytes of one character).
Status check_utf8(const Table& table, std::string_view record, size_t record_line) {
  if (text::is_valid_utf8(record)) return {};
  const Table::Row row = table.last_row();
  for (size_t field = 0; field < row.size(); ++field)
    if (!text::is_valid_utf8(row[field]))
      return csv_error(fmt::format("record {} (line {}) is not valid UTF-8 in field {}",
                                   table.size(), record_line, field + 1));
  return {};
}

}  // namespace

Result<Content> read_csv_table(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.size() > Table::kMaxBytes) return csv_error("the file is larger than 2 GiB");
  Table table(bytes);
  reserve_for(table, bytes);

  const char* const begin = bytes.data();
  const char* p = begin;
  const char* const end = p + bytes.size();
  size_t line = 1;  // line of the byte at p
  while (p < end) {
    // A line terminator at the start of a record is a blank line.
    if (*p == '\n' || *p == '\r') {
      p += *p == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
      ++line;
      continue;
    }
    const char* const record = p;
    const size_t record_line = line;
    table.start_row();
    for (;;) {
      if (p < end && *p == '"') {
        // Quoted: up to the closing quote, a doubled quote standing for one. Text after the
        // closing quote belongs to the same field, read as unquoted text. Only a field with a
        // doubled quote or such text is copied; any other is a stretch of the file.
        const char* const opened = ++p;
        const char* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
        const char* const stop = quote ? quote : end;
        line += breaks_in(p, stop, end);
        p = quote ? quote + 1 : end;
        if (p == end || *p == ',' || *p == '\n' || *p == '\r') {
          table.add_viewed(opened - begin, stop - opened);
        } else {
          const size_t owned = table.start_owned();
          table.append_owned(std::string_view(opened, stop - opened));
          while (*p == '"') {  // doubled: the quote stands, the field goes on
            const char* piece = p;
            quote = static_cast<const char*>(std::memchr(p + 1, '"', end - p - 1));
            const char* const piece_end = quote ? quote : end;
            table.append_owned(std::string_view(piece, piece_end - piece));
            line += breaks_in(piece, piece_end, end);
            p = quote ? quote + 1 : end;
            if (p == end) break;
          }
          const char* const rest = field_end(p, end);
          table.append_owned(std::string_view(p, rest - p));
          p = rest;
          table.end_owned(owned);
          if (!table.own_fits()) return csv_error("the file is larger than 2 GiB");
        }
      } else {
        const char* const stop = field_end(p, end);
        table.add_viewed(p - begin, stop - p);
        p = stop;
      }
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      break;  // a line break or the end of the file ends the record
    }
    ODK_TRY(check_utf8(table, std::string_view(record, p - record), record_line));
  }
  return table_content(std::move(table), FileType::kCsv);
}

}  // namespace odk::parse
