// A small CSV reader for one fixed dialect, run over bytes in memory.
#include "parse/csv_table.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "parse/table.h"
#include "util/text.h"

namespace odk::parse {
namespace {

enum class State { kRecordStart, kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

}  // namespace

Result<Content> read_csv_table(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

  TableRows rows;
  std::vector<std::string> record;
  std::string field;
  size_t line = 1;          // line on which the current record starts
  size_t current_line = 1;  // line of the byte being read
  State state = State::kRecordStart;

  auto end_record = [&]() -> Status {
    record.push_back(std::move(field));
    field.clear();
    for (size_t i = 0; i < record.size(); ++i) {
      if (!text::is_valid_utf8(record[i]))
        return AppError::invalid(
            fmt::format("could not read CSV: record {} (line {}) is not valid UTF-8 in field {}",
                        rows.size() + 1, line, i + 1));
    }
    rows.push_back(std::move(record));
    record.clear();
    state = State::kRecordStart;
    return {};
  };

  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const bool is_break = c == '\n' || c == '\r';
    // CRLF counts as one break; a lone CR or LF as one each.
    const bool counts_line =
        c == '\n' || (c == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'));
    if (state == State::kRecordStart) {
      if (is_break) {  // blank line
        if (counts_line) ++current_line;
        continue;
      }
      line = current_line;
      state = State::kFieldStart;
    }
    if (state == State::kQuoted) {
      if (c == '"') {
        state = State::kQuoteInQuoted;
      } else {
        field += c;
      }
    } else if (state == State::kQuoteInQuoted && c == '"') {
      field += '"';
      state = State::kQuoted;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      state = State::kFieldStart;
    } else if (is_break) {
      ODK_TRY(end_record());
    } else if (state == State::kFieldStart && c == '"') {
      state = State::kQuoted;
    } else {
      // Also text after a closing quote, which belongs to the same field.
      field += c;
      state = State::kUnquoted;
    }
    if (counts_line) ++current_line;
  }
  if (state != State::kRecordStart) ODK_TRY(end_record());
  return table_content(std::move(rows), FileType::kCsv);
}

}  // namespace odk::parse
