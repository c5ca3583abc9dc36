// Table reading of the parsing engine. Only the header search normalises cells; data rows are
// read as they are, so large tables cost one pass.
#include "parse/table_records.h"

#include <optional>

#include "parse/statement_values.h"
#include "util/text.h"

namespace odk::parse {
namespace {

// Lower case first and collapsing second, so header matching ignores letter case and spacing.
std::string normalise(std::string_view text) { return collapse(text::to_lower(text)); }

template <typename Parts>
std::string join(const Parts& parts, std::string_view separator) {
  // Counts a separator after every part, which is one more than needed and still a safe upper
  // bound.
  size_t size = 0;
  for (std::string_view part : parts) size += part.size() + separator.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += separator;
    first = false;
    out += part;
  }
  return out;
}

// An ASCII byte that is no white space: a cell that begins and ends with one trims to itself.
bool plain_end(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r');
}

// text::trim, with the common cell decided without decoding its ends.
std::string_view trim_cell(std::string_view cell) {
  // When both ends are plain ASCII, trimming would change nothing, so the cell is returned as it
  // is.
  if (cell.empty() || (plain_end(cell.front()) && plain_end(cell.back()))) return cell;
  return text::trim(cell);
}

// text::is_blank, likewise.
bool blank_cell(std::string_view cell) {
  if (cell.empty()) return true;
  // A cell whose first byte is plain cannot be blank, so it is not decoded.
  if (plain_end(cell.front())) return false;
  return text::is_blank(cell);
}

bool row_contains_all(const std::vector<std::string>& cells,
                      const std::vector<std::string>& needles) {
  // An empty row never counts as a header, even when `needles` is empty.
  if (cells.empty()) return false;
  for (const auto& needle : needles) {
    bool found = false;
    // Needles are matched as substrings and may share one cell. For example, "date / description"
    // satisfies both default needles.
    for (const auto& cell : cells)
      if (cell.find(needle) != std::string::npos) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

}  // namespace

TableRecords::TableRecords(const TableRules& rules, const Table& table,
                           std::vector<std::string>& warnings)
    : table_(table) {
  const Columns& columns = rules.columns;
  std::vector<std::string> needles;
  // Listed header_contains texts replace the default search for the date and description column
  // names.
  if (!rules.header_contains.empty()) {
    for (const auto& text : rules.header_contains) needles.push_back(normalise(text));
  } else {
    needles = {normalise(columns.date), normalise(columns.description)};
  }

  std::optional<size_t> header_index;
  std::vector<std::string> header;
  // Only the first kHeaderSearchRows rows are searched, and the first row that matches becomes the
  // header.
  for (size_t i = 0; i < table.size() && i < kHeaderSearchRows; ++i) {
    std::vector<std::string> cells;
    cells.reserve(table[i].size());
    for (std::string_view cell : table[i]) cells.push_back(normalise(cell));
    if (row_contains_all(cells, needles)) {
      header_index = i;
      header = std::move(cells);
      break;
    }
  }
  if (!header_index) {
    warnings.push_back("header row not found (looked for " + join(needles, ", ") + ")");
    return;
  }

  // In the order of kRawValueNames.
  const std::optional<std::string> names[] = {columns.date,  columns.description, columns.amount,
                                              columns.debit, columns.credit,      columns.balance,
                                              columns.type};
  for (size_t k = 0; k < std::size(kRawValueNames); ++k) {
    if (!names[k]) continue;
    std::string name = normalise(*names[k]);
    // An exact cell match wins over a substring match. For the name "amount", the headers "amount
    // (usd)" and "amount" give the second one; the leftmost cell wins within each pass.
    for (size_t i = 0; i < header.size() && !positions_[k]; ++i)
      if (header[i] == name) positions_[k] = i;
    for (size_t i = 0; i < header.size() && !positions_[k]; ++i)
      if (header[i].find(name) != std::string::npos) positions_[k] = i;
    if (!positions_[k])
      warnings.push_back(std::string("table.columns.") + kRawValueNames[k] +
                         ": no header cell named '" + name + "'");
  }
  // Without a date column, `first_` stays unset, so each() visits no rows.
  if (!positions_[0]) return;
  first_ = *header_index + 1;
  bool any_row = false;
  // This pass only decides whether to warn; data rows start right after the header.
  for (size_t r = *first_; r < table.size() && !any_row; ++r)
    for (std::string_view cell : table[r])
      if (!blank_cell(cell)) {
        any_row = true;
        break;
      }
  if (!any_row) warnings.emplace_back("the table has a header row and no rows");
}

std::string_view TableRecords::value_in(Table::Row cells, size_t k) const {
  // A column that was not found, or a row too short to reach it, gives an empty value.
  if (!positions_[k] || *positions_[k] >= cells.size()) return {};
  return trim_cell(cells[*positions_[k]]);
}

void TableRecords::each(const std::function<void(const RawRow&, Table::Row)>& visit) const {
  if (!first_) return;
  // One raw row serves every table row: its texts keep their room from row to row.
  RawRow raw;
  // The entries are in the order of kRawValueNames, which matches the order of `positions_`.
  std::string* values[] = {&raw.date,   &raw.description, &raw.amount, &raw.debit,
                           &raw.credit, &raw.balance,     &raw.type};
  for (size_t r = *first_; r < table_.size(); ++r) {
    const Table::Row cells = table_[r];
    bool blank = true;
    for (std::string_view cell : cells)
      if (!blank_cell(cell)) {
        blank = false;
        break;
      }
    // Rows whose cells are all blank are skipped without calling `visit`.
    if (blank) continue;
    // assign reuses each string's capacity, so nothing is reallocated once the texts have reached
    // their longest.
    for (size_t k = 0; k < std::size(kRawValueNames); ++k) values[k]->assign(value_in(cells, k));
    visit(raw, cells);
  }
}

std::string TableRecords::row_text(Table::Row cells) {
  size_t size = 0;
  // Three bytes per cell leave room for each " | " separator.
  for (std::string_view cell : cells) size += cell.size() + 3;
  std::string text;
  text.reserve(size);
  for (size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) text += " | ";
    text += cells[c];
  }
  return text;
}

std::vector<RawRow> table_records(const TableRules& rules, const Table& table,
                                  std::vector<std::string>& warnings) {
  std::vector<RawRow> rows;
  TableRecords(rules, table, warnings).each([&](const RawRow& raw, Table::Row cells) {
    // Copies the shared raw row, because each() overwrites it for the next row.
    rows.push_back(raw);
    rows.back().text = TableRecords::row_text(cells);
  });
  return rows;
}

}  // namespace odk::parse
