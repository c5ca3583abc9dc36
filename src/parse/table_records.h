// The parsing engine's reading of table statements: finding the header row, mapping the
// plugin's columns to header cells and turning every row below into a raw row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/line_records.h"
#include "parse/parser_plugin.h"
#include "parse/table.h"

namespace odk::parse {

// How many rows from the top may hold the header row.
inline constexpr size_t kHeaderSearchRows = 50;

// Header texts, column names and needles are compared lower-cased with white space collapsed.
// The header is the first of the first 50 rows in which every needle (headerContains, or the date
// and description column names) is contained in some cell. A column is the leftmost cell equal to
// its name, else the leftmost cell containing it. Problems become warnings appended to
// `warnings`: "header row not found (looked for …)" and "table.columns.KEY: no header cell named
// '…'" and, when nothing but blank rows follows the header, "the table has a header row and no
// rows". Rows whose cells are all blank are passed over. Never fails.
std::vector<RawRow> table_records(const TableRules& rules, const Table& table,
                                  std::vector<std::string>& warnings);

// The same reading, one row at a time: the header and the columns are looked up (and their
// warnings appended) on construction, and each() hands every data row's raw row to `visit`, in
// table order, with the row's cells. The raw row's text is left empty: most rows never show it,
// and row_text() of the cells gives it where one does. The raw row handed over is valid only
// during the call. Borrows the table.
class TableRecords {
 public:
  TableRecords(const TableRules& rules, const Table& table, std::vector<std::string>& warnings);
  void each(const std::function<void(const RawRow&, Table::Row)>& visit) const;

  // The raw row's description as it lies in the row's cells (trimmed), before any copy.
  std::string_view description_in(Table::Row cells) const { return value_in(cells, 1); }

  // A raw row's text: the cells, unchanged, joined with " | ".
  static std::string row_text(Table::Row cells);

 private:
  // The value at kRawValueNames[k] in a row's cells, trimmed; empty when the row has no such cell.
  std::string_view value_in(Table::Row cells, size_t k) const;

  const Table& table_;
  std::optional<size_t> positions_[std::size(kRawValueNames)];  // in the order of kRawValueNames
  std::optional<size_t> first_;  // the first row below the header, once the date column is known
};

}  // namespace odk::parse
