// ods: every sheet lives in content.xml as a table:table of rows with repeat counts.
#include "parse/ods_reader.h"

#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "parse/workbook.h"
#include "parse/xml_stream.h"
#include "util/text.h"

namespace odk::parse {
namespace {

std::uint64_t repeat_count(const std::vector<XmlAttribute>& attributes, std::string_view name) {
  const std::string* v = find_attribute(attributes, name);
  if (v == nullptr) return 1;
  std::uint64_t count = 0;
  // Parsing stops at the first non-digit without checking the end, so "3x" gives 3.
  const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), count);
  if (ec != std::errc()) return 1;
  // A missing, unparsable or zero count means 1. For example, "0" and "abc" both give 1.
  return count == 0 ? 1 : count;
}

std::string attribute_or_empty(const std::vector<XmlAttribute>& attributes, std::string_view name) {
  const std::string* v = find_attribute(attributes, name);
  return v ? *v : std::string();
}

// These containers may hold rows, and each other at any depth.
bool is_group(std::string_view name) {
  return name == "table:table-row-group" || name == "table:table-header-rows" ||
         name == "table:table-rows";
}

// The parts of a cell's value that its attributes carry.
struct CellAttributes {
  std::string calc_type, type, value, date, time, boolean;
  // Kept optional so that an empty string-value attribute can still be told apart from none.
  std::optional<std::string> string_value;
  std::uint64_t repeat = 1;
};

Result<Cell> cell_value(const CellAttributes& a, std::string&& paragraphs) {
  // A calculation error wins over whatever value type the cell declares.
  if (a.calc_type == "error") return Cell{CellError{}};
  const std::string_view type = a.type;
  if (type == "float" || type == "percentage" || type == "currency") {
    const std::string_view text = a.value;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole attribute: "12.5" parses, while "12.5x" or an empty value is
    // an Invalid error that fails the sheet read.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
      return AppError::invalid(fmt::format("a number cell holds '{}'", text));
    return Cell{value};
  }
  // Dates and times keep their attribute text unparsed.
  if (type == "date") return Cell{IsoDateTime{a.date}};
  if (type == "time") return Cell{IsoDuration{a.time}};
  // Only "true" or "1" is true; any other text, including "TRUE", is false.
  if (type == "boolean") return Cell{a.boolean == "true" || a.boolean == "1"};
  if (type == "string") {
    // The attribute, when present even if empty, is used in place of the paragraph text.
    if (a.string_value) return Cell{*a.string_value};
    return Cell{std::move(paragraphs)};
  }
  // A cell without a value type is empty unless a writer put bare text into it.
  if (paragraphs.empty()) return Cell{};
  return Cell{std::move(paragraphs)};
}

// content.xml as it streams: the sheet names (office:document-content > office:body >
// office:spreadsheet > table:table), and, when a sheet is asked for, that sheet's rows: rows may
// sit inside row groups and header-row blocks nested to any depth; a cell's text is its paragraphs
// (text:p, text:h) joined by line feeds, with spaces, tabs and line breaks spelled out and notes
// left out.
class ContentReader final : public XmlEvents {
 public:
  // With a null sheet the reader only collects names and finds the spreadsheet element. done()
  // then stays false, so the whole part is read.
  ContentReader(const std::string* sheet, SheetCells* cells) : sheet_(sheet), cells_(cells) {}

  bool has_spreadsheet() const { return spreadsheet_seen_; }
  std::vector<std::string>& names() { return names_; }
  bool found() const { return found_; }
  // True only after the chosen table has closed; there is nothing more to read after that.
  bool done() const override { return sheet_ != nullptr && finished_; }

  Status start(std::string_view name, const std::vector<XmlAttribute>& attributes) override {
    const size_t depth = path_.size();
    // Where the parent is followed: the spreadsheet's tables, then within the chosen one.
    bool follow = false;
    // path_ holds one flag per open element, so a table is seen only at depth 3 under
    // document-content, body and the first spreadsheet element.
    if (depth == 0)
      follow = name == "office:document-content";
    else if (depth == 1)
      follow = path_[0] && name == "office:body";
    else if (depth == 2)
      follow = path_[1] && !spreadsheet_seen_ && name == "office:spreadsheet";
    if (depth == 2 && follow) spreadsheet_seen_ = true;
    if (depth == 3 && path_[2] && name == "table:table") {
      const std::string table_name = attribute_or_empty(attributes, "table:name");
      names_.push_back(table_name);
      // Every table name is listed, duplicates included, but only the first table with the wanted
      // name is read.
      if (sheet_ != nullptr && !found_ && table_name == *sheet_) {
        found_ = in_table_ = true;
        table_depth_ = depth;
      }
    }
    // table_start sees only elements strictly inside the chosen table.
    if (in_table_ && depth > table_depth_) ODK_TRY(table_start(name, attributes, depth));
    // The flag is pushed after the element is handled, so its children see a depth one higher.
    path_.push_back(follow);
    return {};
  }

  Status end(std::string_view name) override {
    // Popping first makes depth equal to the closing element's own depth, the same value that
    // table_start received when it opened.
    path_.pop_back();
    const size_t depth = path_.size();
    if (!in_table_) return {};
    // Closing the chosen table itself ends all reading of rows.
    if (depth == table_depth_) {
      in_table_ = false;
      finished_ = true;
      return {};
    }
    return table_end(name, depth);
  }

  Status text(std::string_view t) override {
    // Text counts only inside a paragraph and outside a skipped element, so bare text placed
    // directly in a cell is dropped here.
    if (in_paragraph_ && skip_depth_ == 0) ODK_TRY(append(t));
    return {};
  }

 private:
  AppError too_many() const {
    return AppError::invalid(fmt::format("the sheet holds more than {} cells", kMaxTableCells));
  }

  Status append(std::string_view t) {
    // The length check runs before appending, and exceeding it fails the whole read.
    if (cell_text_.size() + t.size() > kMaxPartBytes)
      return AppError::invalid("a cell's text is longer than a part may be");
    cell_text_ += t;
    return {};
  }

  Status table_start(std::string_view name, const std::vector<XmlAttribute>& attributes,
                     size_t depth) {
    // Rows count only where every element between them and the table is a row group.
    if (!in_row_) {
      // reach_[k] stands for the level table_depth_ + 1 + k and grows as deeper elements appear.
      // With the table at depth 3, a row-group at depth 4 sets reach_[0], and a row at depth 5 is
      // taken because reach_[0] is true.
      if (reach_.size() < depth - table_depth_) reach_.resize(depth - table_depth_, false);
      // Direct children of the table are always reachable.
      const bool parent_reached = depth == table_depth_ + 1 || reach_[depth - table_depth_ - 2];
      reach_[depth - table_depth_ - 1] = parent_reached && is_group(name);
      if (parent_reached && name == "table:table-row") {
        in_row_ = true;
        row_depth_ = depth;
        row_repeat_ = repeat_count(attributes, "table:number-rows-repeated");
        row_cells_.clear();
        col_ = 0;
      }
      return {};
    }
    // Only direct children of the row are cells. Covered cells count as well, so the columns after
    // a merged cell keep their positions.
    if (depth == row_depth_ + 1) {
      in_cell_ = name == "table:table-cell" || name == "table:covered-table-cell";
      if (!in_cell_) return {};
      cell_ = CellAttributes{};
      cell_.calc_type = attribute_or_empty(attributes, "calcext:value-type");
      cell_.type = attribute_or_empty(attributes, "office:value-type");
      cell_.value = attribute_or_empty(attributes, "office:value");
      cell_.date = attribute_or_empty(attributes, "office:date-value");
      cell_.time = attribute_or_empty(attributes, "office:time-value");
      cell_.boolean = attribute_or_empty(attributes, "office:boolean-value");
      if (const std::string* v = find_attribute(attributes, "office:string-value"))
        cell_.string_value = *v;
      cell_.repeat = repeat_count(attributes, "table:number-columns-repeated");
      cell_text_.clear();
      paragraphs_ = 0;
      return {};
    }
    if (!in_cell_) return {};
    // Paragraphs are direct children of the cell; other direct children leave in_paragraph_ false.
    if (depth == row_depth_ + 2) {
      in_paragraph_ = name == "text:p" || name == "text:h";
      // The post-increment adds a line feed before every paragraph but the first, so paragraphs
      // "a" and "b" give "a\nb".
      if (in_paragraph_ && paragraphs_++ > 0) ODK_TRY(append("\n"));
      return {};
    }
    if (!in_paragraph_ || skip_depth_ != 0) {
      // Inside a skipped element each nested start adds a level, so the matching ends unwind it
      // exactly.
      if (skip_depth_ != 0) ++skip_depth_;
      return {};
    }
    if (name == "text:s") {
      // The c attribute gives the number of spaces, for example c="3" gives three; a missing or
      // zero count gives one.
      const std::uint64_t count = repeat_count(attributes, "text:c");
      // The count is checked alone first, so adding it to the current size cannot overflow.
      if (count > kMaxPartBytes || cell_text_.size() + count > kMaxPartBytes)
        return AppError::invalid("a cell's text is longer than a part may be");
      cell_text_.append(static_cast<size_t>(count), ' ');
      skip_depth_ = 1;  // its content, if any, is not text
    } else if (name == "text:tab") {
      cell_text_ += '\t';
      skip_depth_ = 1;
    } else if (name == "text:line-break") {
      cell_text_ += '\n';
      skip_depth_ = 1;
    } else if (name == "text:note" || name == "office:annotation") {
      // Other inline elements, such as spans, are not skipped, so their text joins the cell.
      skip_depth_ = 1;
    }
    return {};
  }

  Status table_end(std::string_view, size_t depth) {
    if (!in_row_) return {};
    // A closing row copies its stored cells to row_repeat_ successive row indices. For example,
    // two cells in a row at index 5 repeated 3 times fill rows 5 to 7 with 6 cells.
    if (depth == row_depth_) {
      in_row_ = false;
      if (!row_cells_.empty()) {
        // The limit is checked before any copy is made, so a huge repeat fails without adding
        // cells.
        if (row_repeat_ > kMaxTableCells || row_repeat_ * row_cells_.size() > kMaxTableCells)
          return too_many();
        for (std::uint64_t r = 0; r < row_repeat_; ++r)
          for (const auto& [c, cell] : row_cells_) ODK_TRY(cells_->add(row_index_ + r, c, cell));
      }
      // Empty rows still advance the index, so a long repeated blank block adds nothing but shifts
      // every later row down.
      if (row_repeat_ > UINT64_MAX - row_index_) return too_many();
      row_index_ += row_repeat_;
      return {};
    }
    if (!in_cell_) return {};
    if (depth == row_depth_ + 1) {
      in_cell_ = in_paragraph_ = false;
      // The cell's value is built from its attributes and the text gathered from its paragraphs.
      ODK_ASSIGN_OR_RETURN(Cell cell, cell_value(cell_, std::move(cell_text_)));
      cell_text_.clear();
      const std::uint64_t repeat = cell_.repeat;
      // Empty cells are not stored, but they still advance the column, so gaps keep positions: an
      // empty cell repeated 2 times followed by "x" puts "x" at column 2.
      if (!std::holds_alternative<std::monostate>(cell)) {
        if (repeat > kMaxTableCells || row_cells_.size() + repeat > kMaxTableCells)
          return too_many();
        for (std::uint64_t k = 0; k < repeat; ++k) row_cells_.emplace_back(col_ + k, cell);
      }
      if (repeat > UINT64_MAX - col_) return too_many();
      col_ += repeat;
      return {};
    }
    if (depth == row_depth_ + 2) {
      in_paragraph_ = false;
      return {};
    }
    // The end of an element inside a skip removes one level, and reaching zero ends the skip.
    if (skip_depth_ != 0) --skip_depth_;
    return {};
  }

  const std::string* sheet_;
  SheetCells* cells_;
  std::vector<bool> path_;  // per open element: whether its children are followed
  std::vector<std::string> names_;
  bool spreadsheet_seen_ = false, found_ = false, in_table_ = false, finished_ = false;
  size_t table_depth_ = 0;
  std::vector<bool> reach_;  // per level below the table: whether rows directly inside count
  bool in_row_ = false, in_cell_ = false, in_paragraph_ = false;
  size_t row_depth_ = 0;
  int skip_depth_ = 0;  // inside a note, or inside a space, tab or line break
  // row_index_ and col_ are the indices the next row and the next cell will take.
  std::uint64_t row_repeat_ = 1, row_index_ = 0, col_ = 0;
  // The non-empty cells of the open row with their columns; they are added to cells_ only when the
  // row closes, because the row's repeat count applies to all of them.
  std::vector<std::pair<std::uint64_t, Cell>> row_cells_;
  CellAttributes cell_;
  std::string cell_text_;
  int paragraphs_ = 0;
};

class OdsWorkbook : public Workbook {
 public:
  OdsWorkbook(zip::Reader zip, std::vector<std::string> names)
      : zip_(std::move(zip)), names_(std::move(names)) {}

  std::vector<std::string> sheet_names() const override { return names_; }

  // Each call streams content.xml again with a fresh reader, so the workbook keeps no parse state
  // between reads.
  Status read_sheet(std::string_view name, SheetCells& cells) const override {
    const std::string wanted(name);
    ContentReader reader(&wanted, &cells);
    ODK_TRY(stream_xml_part(zip_, "content.xml", reader));
    // The whole part was read without meeting a table of that name.
    if (!reader.found()) return AppError::invalid("the workbook has no sheet of that name");
    return {};
  }

 private:
  zip::Reader zip_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(const zip::Reader& zip) {
  // An archive without content.xml gives an empty pointer rather than an error.
  if (zip.find("content.xml") == nullptr) return std::unique_ptr<Workbook>();
  if (zip.find("mimetype") != nullptr) {
    ODK_ASSIGN_OR_RETURN(const std::string mime, zip.read("mimetype", 256));
    // This is a prefix test on the trimmed mimetype, so other types are refused while a missing
    // mimetype file is accepted.
    if (text::trim(mime).rfind("application/vnd.oasis.opendocument.spreadsheet", 0) != 0)
      return std::unique_ptr<Workbook>();
  }
  // One pass over the whole part finds the sheets and shows it is well-formed.
  ContentReader reader(nullptr, nullptr);
  // This scan-only pass reads the whole part, and any XML error in it fails open_ods.
  ODK_TRY(stream_xml_part(zip, "content.xml", reader));
  // A content.xml without a spreadsheet under its body is not taken as a workbook.
  if (!reader.has_spreadsheet()) return std::unique_ptr<Workbook>();
  return std::unique_ptr<Workbook>(new OdsWorkbook(zip, std::move(reader.names())));
}

}  // namespace odk::parse
