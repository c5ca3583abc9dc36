// The parsing engine's building blocks for text: raw rows, unread lines, grouping PDF text lines
// into records and reading each record with the plugin's pattern.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/output.h"
#include "parse/plugin_compile.h"

namespace odk::parse {

// One candidate transaction as captured, before any interpretation. Every value is trimmed and
// empty when nothing was captured.
struct RawRow {
  std::string text;  // the collapsed PDF record, or a table row's cells joined with " | "
  std::string date, description, amount, debit, credit, balance, type;
  std::optional<uint32_t> page;  // PDF page of the record's first line; none for table rows
  bool operator==(const RawRow&) const = default;
};

// The captured values of a raw row in their fixed order; also the named groups of pdf.pattern
// and the keys of table.columns that feed them.
inline constexpr const char* kRawValueNames[] = {"date",   "description", "amount", "debit",
                                                 "credit", "balance",     "type"};

// A raw row whose values come from `value(i)`, i indexing kRawValueNames.
template <typename F>
RawRow make_raw_row(std::string text, std::optional<uint32_t> page, F value) {
  RawRow row;
  row.text = std::move(text);
  row.date = value(0);
  row.description = value(1);
  row.amount = value(2);
  row.debit = value(3);
  row.credit = value(4);
  row.balance = value(5);
  row.type = value(6);
  row.page = page;
  return row;
}

// A group of text lines: the page of its first line (from 1) and the lines joined by one blank.
struct LineRecord {
  uint32_t page = 1;
  std::string text;
  bool operator==(const LineRecord&) const = default;
};

// The lines of one page text: split at line feeds, a carriage return before a line feed removed;
// the text after the last line feed is a line only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view page);

// Searches the pattern from the start of the text; group 1 when the pattern has one and it took
// part, else the whole match; collapsed. None without a match.
std::optional<std::string> first_capture(const regex::Regex& pattern, std::string_view text);

// Walks the lines of all pages in order. A blank line is skipped; a line matching any ignore
// pattern is dropped; a start line finishes the open record and begins a new one; an end line
// finishes the open record and is dropped; any other line is appended to the open record after
// one blank (or dropped when none is open). Records go on across pages and keep the page of
// their start line. Lines are tested and appended unchanged.
std::vector<LineRecord> group_lines(const LineGroups& groups,
                                    const std::vector<std::string_view>& pages);

// Reads each record with pdf.pattern: a match gives a raw row of the named groups (date,
// description, amount, debit, credit, balance, type; trimmed); a record that does not match is
// appended to `unmatched` as "pdf.pattern didn't match" with its collapsed text and page.
std::vector<RawRow> pdf_records(const CompiledPdf& pdf, const std::vector<LineRecord>& records,
                                std::vector<Unmatched>& unmatched);

}  // namespace odk::parse
