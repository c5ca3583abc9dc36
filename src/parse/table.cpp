// A table's cells as places in the bytes it was read from or in its own text, and its page text.
#include "parse/table.h"

#include <utility>

#include "parse/content.h"
#include "util/huge_pages.h"

namespace odk::parse {

// Copies each cell's view into a string of its own.
std::vector<std::string> Table::Row::cells() const { return {begin(), end()}; }

bool Table::Row::operator==(const std::vector<std::string>& cells) const {
  if (cells.size() != count_) return false;
  for (size_t i = 0; i < count_; ++i)
    if ((*this)[i] != cells[i]) return false;
  return true;
}

// Totals are summed first, so the single reserve covers every cell. Every cell becomes an owned
// cell in `own_`.
Table::Table(const TableRows& rows) {
  size_t size = 0, cells = 0;
  for (const auto& row : rows) {
    cells += row.size();
    for (const auto& cell : row) size += cell.size();
  }
  reserve(cells, rows.size(), size);
  for (const auto& row : rows) {
    start_row();
    for (const auto& cell : row) add_cell(cell);
  }
}

// No reserve is made here, so the vectors grow as cells are added.
Table::Table(std::initializer_list<std::initializer_list<std::string_view>> rows) {
  for (const auto& row : rows) {
    start_row();
    for (std::string_view cell : row) add_cell(cell);
  }
}

const std::string& Table::text() const {
  // The text is laid out once; later calls return the same cached string.
  if (text_laid_out_) return text_;
  size_t bytes = 0;
  // Each cell's bytes plus one separator, with the row count added on top, give an upper bound on
  // the text's length.
  for (size_t i = 0; i < cells_.size(); ++i) bytes += cell(i).size() + 1;
  text_.reserve(bytes + row_first_.size());
  for (size_t r = 0; r < size(); ++r) {
    if (r > 0) text_ += '\n';
    const Row row = (*this)[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text_ += '\t';
      text_ += row[c];
    }
  }
  text_laid_out_ = true;
  return text_;
}

TableRows Table::rows() const {
  TableRows out;
  out.reserve(size());
  // Each Row's cells are copied out, so the result does not depend on the table living on.
  for (const Row row : *this) out.push_back(row.cells());
  return out;
}

bool Table::operator==(const Table& other) const {
  // Cells are compared by their text, so tables built from different sources or ownership can
  // still be equal.
  if (other.size() != size()) return false;
  for (size_t r = 0; r < size(); ++r) {
    const Row a = (*this)[r], b = other[r];
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
      if (a[c] != b[c]) return false;
  }
  return true;
}

bool Table::operator==(const TableRows& rows) const {
  if (rows.size() != size()) return false;
  for (size_t r = 0; r < rows.size(); ++r)
    if (!((*this)[r] == rows[r])) return false;
  return true;
}

// Only reserves capacity. The table can still grow past these figures, at the cost of
// reallocating.
void Table::reserve(size_t cells, size_t rows, size_t own_bytes) {
  own_.reserve(own_bytes);
  cells_.reserve(cells);
  row_first_.reserve(rows);
  // A large table's places are written once each into fresh memory.
  advise_huge_pages(cells_.data(), cells_.capacity() * sizeof(Cell));
  advise_huge_pages(row_first_.data(), row_first_.capacity() * sizeof(uint32_t));
}

Content table_content(Table rows, FileType type) {
  Content content;
  content.rows = std::move(rows);
  content.file_type = type;
  return content;
}

// The rows are copied into a table that owns all its text, so the result does not view `rows`.
Content table_content(const TableRows& rows, FileType type) {
  return table_content(Table(rows), type);
}

}  // namespace odk::parse
