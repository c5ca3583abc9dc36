// What every spreadsheet format reader offers (sheet names, cells of one sheet), and the collection
// of one sheet's cells into the rows of its used range.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parse/cell.h"
#include "parse/number_format.h"
#include "parse/table.h"
#include "util/error.h"

namespace odk::parse {

// The most cells a sheet's used range may span; a larger one is refused instead of being laid out
// in memory, so a hostile file with cells at far corners costs little.
inline constexpr std::uint64_t kMaxTableCells = 4'000'000;
// The most bytes one part of a spreadsheet (a ZIP entry or a stream) may inflate to.
inline constexpr std::uint64_t kMaxPartBytes = 64ull << 20;

// The non-empty cells of one sheet, by position (row and column counted from 0), kept row by row
// in the shape of the used range; taking the rows lays their texts out in one table.
class SheetCells {
 public:
  // The used range the sheet declares (its dimension), as a hint: the rows and cells are reserved
  // up front when it is not larger than a used range may be. Cells outside it are still taken.
  void expect(std::uint64_t first_row, std::uint64_t first_col, std::uint64_t last_row,
              std::uint64_t last_col);

  // Keeps the cell's text; empty cells are dropped. A cell added twice at one position keeps the
  // later one. Fails once more cells are added than a used range may span.
  Status add(std::uint64_t row, std::uint64_t col, const Cell& cell);

  // The used range, from the first used row and column to the last, row by row; every row has the
  // range's width. No cells give no rows. Fails when the range spans more than kMaxTableCells.
  Result<Table> take_rows();

 private:
  // The cells of one row from its first used column on; empty texts fill the gaps.
  struct Row {
    std::uint64_t first_col = 0;
    std::vector<std::string> cells;
  };
  bool range_too_large() const;

  std::vector<Row> rows_;  // from row first_row_ on
  std::uint64_t first_row_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t expected_width_ = 0;
  bool overflow_ =
      false;  // the range grew past the limit: only its bounds are followed from then on
  std::uint64_t min_row_ = UINT64_MAX, min_col_ = UINT64_MAX, max_row_ = 0, max_col_ = 0;
};

// What every sheet's cells are read against: the date system, the cell styles and the shared
// strings.
struct WorkbookGlobals {
  bool date1904 = false;
  DateStyles styles;
  std::vector<std::string> strings;
};

// An opened workbook of any format. Errors are Invalid errors whose text describes the problem.
class Workbook {
 public:
  virtual ~Workbook() = default;
  // The sheet names in the file's own order.
  virtual std::vector<std::string> sheet_names() const = 0;
  // Reads the cells of the sheet with exactly that name. Fails when there is none, when it is not
  // a worksheet (a chart sheet), or when its content is damaged.
  virtual Status read_sheet(std::string_view name, SheetCells& cells) const = 0;
};

// The value of an RK number of the binary formats: a 30-bit integer or the high 32 bits of a
// double, optionally divided by 100. Whole values without the division come back as integers.
Cell rk_cell(std::uint32_t rk);

// A number cell as a date when its style says so.
inline Cell number_cell(double value, bool is_date, bool date1904) {
  if (is_date) return SerialDateTime{value, date1904};
  return value;
}

// The text of an error code of the binary formats (#DIV/0! and the like).
CellError binary_error(std::uint8_t code);

// Little-endian reads from a byte buffer; the caller checks the bounds.
inline std::uint16_t read_u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    (static_cast<unsigned char>(p[1]) << 8));
}
inline std::uint32_t read_u32(const char* p) {
  return static_cast<std::uint32_t>(read_u16(p)) |
         (static_cast<std::uint32_t>(read_u16(p + 2)) << 16);
}
inline std::uint64_t read_u64(const char* p) {
  return static_cast<std::uint64_t>(read_u32(p)) |
         (static_cast<std::uint64_t>(read_u32(p + 4)) << 32);
}
double read_f64(const char* p);

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

}  // namespace odk::parse
