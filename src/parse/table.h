// The Content of a table: its rows, and the same rows once more as one page text. The cells are
// kept as places in that one text, so a table holds each cell's bytes once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "parse/file_type.h"

namespace odk::parse {

// Rows of cell texts, one text per cell: the form tables are written in by hand and compared with.
using TableRows = std::vector<std::vector<std::string>>;

// Walks the entries of a container that gives them by index, as values.
template <typename Container, typename Value>
class IndexIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  IndexIterator() = default;
  IndexIterator(const Container* container, size_t i) : container_(container), i_(i) {}
  Value operator*() const { return (*container_)[i_]; }
  IndexIterator& operator++() {
    ++i_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator was = *this;
    ++i_;
    return was;
  }
  bool operator==(const IndexIterator& o) const { return i_ == o.i_; }

 private:
  const Container* container_ = nullptr;
  size_t i_ = 0;
};

// A table's rows of cells, and its page text: each row's cells joined with tabs, the rows joined
// with line feeds, no line feed after the last row (an empty table gives an empty text). Cells
// holding tabs or line breaks are written unchanged, so the text then has an extra column or line
// there; the cells keep their own bounds.
//
// Cells are kept compactly: as places in the bytes the table was read from (a table read from a
// file views the file's bytes, which must then outlive it), or in one text of the table's own for
// cells that are not a plain stretch of those bytes. The page text is laid out on its first use
// only; that first text() call must not race with another. Copies share the viewed bytes.
class Table {
 public:
  // One row: views of its cells, valid while the table lives unchanged.
  class Row {
   public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](size_t i) const { return table_->cell(first_ + i); }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[count_ - 1]; }

    using iterator = IndexIterator<Row, std::string_view>;
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, count_}; }

    std::vector<std::string> cells() const;
    bool operator==(const std::vector<std::string>& cells) const;

   private:
    friend class Table;
    Row(const Table* table, size_t first, size_t count)
        : table_(table), first_(first), count_(count) {}
    const Table* table_;
    size_t first_;  // index of its first cell
    size_t count_;
  };

  using iterator = IndexIterator<Table, Row>;

  // The most bytes the viewed bytes and the table's own text may each hold.
  static constexpr size_t kMaxBytes = UINT32_MAX >> 1;

  Table() = default;
  explicit Table(const TableRows& rows);
  Table(std::initializer_list<std::initializer_list<std::string_view>> rows);
  // A table whose cells may view `source` (at most kMaxBytes long).
  explicit Table(std::string_view source) : source_(source) {}

  size_t size() const { return row_first_.size(); }
  bool empty() const { return row_first_.empty(); }
  Row operator[](size_t row) const {
    const size_t next = row + 1 < row_first_.size() ? row_first_[row + 1] : cells_.size();
    return Row(this, row_first_[row], next - row_first_[row]);
  }
  Row front() const { return (*this)[0]; }
  Row back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // The page text, laid out on the first call.
  const std::string& text() const;
  // The rows as separate texts.
  TableRows rows() const;

  bool operator==(const Table& other) const;
  bool operator==(const TableRows& rows) const;

  // Building, row by row: start_row(), then its cells, each either a stretch of the viewed bytes
  // (add_viewed) or bytes appended to the table's own text between start_owned() and
  // end_owned(). `cells`, `rows` and `own_bytes` are what the table is expected to reach; it grows
  // past them.
  void reserve(size_t cells, size_t rows, size_t own_bytes = 0);
  void start_row() { row_first_.push_back(static_cast<uint32_t>(cells_.size())); }
  void add_viewed(size_t at, size_t size) {
    cells_.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(size)});
  }
  size_t start_owned() const { return own_.size(); }
  void append_owned(std::string_view bytes) { own_.append(bytes); }
  void end_owned(size_t start) {
    cells_.push_back(
        {static_cast<uint32_t>(start), static_cast<uint32_t>(own_.size() - start) | kOwned});
  }
  // Fails (false) once the table's own text is too long for its cells' places.
  bool own_fits() const { return own_.size() <= kMaxBytes; }
  void add_cell(std::string_view cell) {
    const size_t start = start_owned();
    append_owned(cell);
    end_owned(start);
  }
  // The cells of the row being built.
  Row last_row() const { return back(); }

 private:
  static constexpr uint32_t kOwned = 1u << 31;
  struct Cell {
    uint32_t at;
    uint32_t size;  // with kOwned set when the cell lies in own_
  };
  std::string_view cell(size_t i) const {
    const Cell c = cells_[i];
    if (c.size & kOwned) return std::string_view(own_).substr(c.at, c.size & ~kOwned);
    return source_.substr(c.at, c.size);
  }

  std::string_view source_;
  std::string own_;
  std::vector<Cell> cells_;
  std::vector<uint32_t> row_first_;  // every row's first cell
  mutable std::string text_;
  mutable bool text_laid_out_ = false;
};

// A table Content (rows in `rows`, its page text in rows.text()) with this file type.
struct Content;
Content table_content(Table rows, FileType type);
Content table_content(const TableRows& rows, FileType type);

}  // namespace odk::parse
