// Used ranges and the value encodings the binary spreadsheet formats share.
#include "parse/workbook.h"

#include <cstring>

#include <fmt/format.h>

#include "util/text.h"

namespace odk::parse {

// Each side is checked on its own before the product, so height * width cannot wrap around: a side
// over 4,000,000 fails at once, and two sides within the limit multiply to at most 1.6e13. With no
// cells the bounds still hold their start values, so nothing is measured.
bool SheetCells::range_too_large() const {
  if (count_ == 0) return false;
  const std::uint64_t height = max_row_ - min_row_ + 1;
  const std::uint64_t width = max_col_ - min_col_ + 1;
  return height > kMaxTableCells || width > kMaxTableCells || height * width > kMaxTableCells;
}

void SheetCells::expect(std::uint64_t first_row, std::uint64_t first_col, std::uint64_t last_row,
                        std::uint64_t last_col) {
  // The hint is taken only before the first cell. Reversed bounds or a range over the limit are
  // ignored, so a bad hint changes nothing but how much is reserved.
  if (count_ != 0 || last_row < first_row || last_col < first_col) return;
  const std::uint64_t height = last_row - first_row + 1;
  const std::uint64_t width = last_col - first_col + 1;
  if (height > kMaxTableCells || width > kMaxTableCells || height * width > kMaxTableCells) return;
  rows_.reserve(static_cast<size_t>(height));
  expected_width_ = width;
}

Status SheetCells::add(std::uint64_t row, std::uint64_t col, const Cell& cell) {
  // Blank cells neither count nor widen the range, so a sheet of formatted empty cells gives no
  // rows.
  if (std::holds_alternative<std::monostate>(cell)) return {};
  if (count_ >= kMaxTableCells)
    return AppError::invalid(fmt::format("the sheet holds more than {} cells", kMaxTableCells));
  // The first cell's row anchors rows_. A later cell above it shifts the laid-out rows down, so
  // first_row_ always equals min_row_.
  if (count_ == 0) first_row_ = row;
  ++count_;
  if (row < min_row_) min_row_ = row;
  if (row > max_row_) max_row_ = row;
  if (col < min_col_) min_col_ = col;
  if (col > max_col_) max_col_ = col;
  // Past the limit nothing more is laid out; take_rows() reports the range.
  if (overflow_ || range_too_large()) {
    overflow_ = true;
    // Once past the limit, the laid-out rows are freed. The bounds keep growing so that
    // take_rows() can report the whole size.
    rows_.clear();
    rows_.shrink_to_fit();
    return {};
  }

  // Example: the first cell is at row 5 and a later one at row 2. Three empty rows are inserted at
  // the front and first_row_ becomes 2.
  if (row < first_row_) {
    rows_.insert(rows_.begin(), static_cast<size_t>(first_row_ - row), Row{});
    first_row_ = row;
  }
  const auto index = static_cast<size_t>(row - first_row_);
  if (index >= rows_.size()) rows_.resize(index + 1);
  Row& r = rows_[index];
  // The first cell of a row anchors its first_col. The declared width is reserved here so that
  // later cells rarely reallocate.
  if (r.cells.empty()) {
    r.first_col = col;
    if (expected_width_ > 0) r.cells.reserve(static_cast<size_t>(expected_width_));
  } else if (col < r.first_col) {
    r.cells.insert(r.cells.begin(), static_cast<size_t>(r.first_col - col), std::string());
    r.first_col = col;
  }
  const auto at = static_cast<size_t>(col - r.first_col);
  if (at >= r.cells.size()) r.cells.resize(at + 1);
  // A second cell at the same position overwrites the text, though count_ has counted both.
  r.cells[at] = cell_text(cell);
  return {};
}

Result<Table> SheetCells::take_rows() {
  if (count_ == 0) return Table{};
  const std::uint64_t height = max_row_ - min_row_ + 1;
  const std::uint64_t width = max_col_ - min_col_ + 1;
  if (overflow_ || range_too_large())
    return AppError::invalid(
        fmt::format("the used range of {} rows by {} columns is larger than the limit of {} cells",
                    height, width, kMaxTableCells));
  size_t text_bytes = 0;
  for (const Row& r : rows_)
    for (const std::string& cell : r.cells) text_bytes += cell.size();
  Table table;
  table.reserve(static_cast<size_t>(height * width), static_cast<size_t>(height), text_bytes);
  const std::string empty;
  // Row i is sheet row min_row_ + i. Each row is padded to the range's width with empty texts.
  // Example: cells at (0,2) and (1,0) give a width of 3, and row 0 becomes "", "", text.
  for (size_t i = 0; i < static_cast<size_t>(height); ++i) {
    table.start_row();
    const Row* r = i < rows_.size() ? &rows_[i] : nullptr;
    for (std::uint64_t col = min_col_; col <= max_col_; ++col) {
      const bool held = r && col >= r->first_col && col - r->first_col < r->cells.size();
      table.add_cell(held ? r->cells[static_cast<size_t>(col - r->first_col)] : empty);
    }
    // Each row's strings are released once copied, so the sheet's texts are not held twice until
    // the end.
    if (r) rows_[i] = Row{};
    if (!table.own_fits())
      return AppError::invalid("the sheet's cells hold more text than a table may hold");
  }
  // With count_ back to 0, a second call returns an empty table.
  rows_.clear();
  count_ = 0;
  return table;
}

Cell rk_cell(std::uint32_t rk) {
  // Bit 0 asks for division by 100 and bit 1 picks the integer form. Example: rk = 0x14F has both
  // bits set, 0x14F >> 2 = 83, and 83 / 100 gives 0.83.
  const bool div100 = rk & 1;
  if (rk & 2) {
    // The shift is done on the signed value so that negative integers stay negative.
    const auto value = static_cast<std::int32_t>(rk) >> 2;
    if (!div100) return std::int64_t{value};
    return static_cast<double>(value) / 100.0;
  }
  // With the two flag bits cleared, the 32 bits become the high half of a double whose low 32 bits
  // are zero.
  const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return div100 ? value / 100.0 : value;
}

CellError binary_error(std::uint8_t code) {
  switch (code) {
    case 0x00: return {"#NULL!"};
    case 0x07: return {"#DIV/0!"};
    case 0x0F: return {"#VALUE!"};
    case 0x17: return {"#REF!"};
    case 0x1D: return {"#NAME?"};
    case 0x24: return {"#NUM!"};
    case 0x2A: return {"#N/A"};
    case 0x2B: return {"#GETTING_DATA"};
    // Codes not listed give a generic text instead of an error.
    default: return {"#ERROR"};
  }
}

double read_f64(const char* p) {
  const std::uint64_t bits = read_u64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  // An odd trailing byte is dropped, since only whole 16-bit units are read.
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t c = read_u16(bytes.data() + 2 * i);
    // A high surrogate followed by a low one makes one character. Example: D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const char32_t low = read_u16(bytes.data() + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        // The unit after the high surrogate is not consumed, so it is decoded on its own in the
        // next round.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    text::append_utf8(out, c);
  }
  return out;
}

}  // namespace odk::parse
