// xlsx: workbook.xml for the sheets, styles.xml for dates, sharedStrings.xml, then one sheet part.
#include "parse/xlsx_reader.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "parse/number_format.h"
#include "parse/xml_part.h"
#include "parse/xml_stream.h"
#include "util/text.h"

namespace odk::parse {
namespace {

// Accepts digits and both letter cases, as the four digits of an escape are read in base 16.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Undoes the _xHHHH_ escapes that xlsx writers use for characters XML cannot hold.
std::string unescape_text(std::string_view s) {
  // Text without "_x" cannot hold an escape, so it is copied back without the
  // character-by-character scan.
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape takes seven characters ('_', 'x', four hex digits, '_'), so s[i + 6] must exist.
    // For "_x000D_" at i = 0, s[6] is the closing '_'. Any failed check copies the '_' alone and
    // scanning goes on at the next character.
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_' && is_hex(s[i + 2]) &&
        is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5])) {
      // The digits are copied into a std::string because strtoul needs a terminated string. Four
      // hex digits give at most 0xFFFF.
      const auto unit =
          static_cast<char32_t>(std::strtoul(std::string(s.substr(i + 2, 4)).c_str(), nullptr, 16));
      // Values D800 to DFFF are surrogate halves, not characters, so each one is written as
      // U+FFFD. Two escapes forming a pair are not joined.
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        text::append_utf8(out, 0xFFFD);
      } else {
        text::append_utf8(out, unit);
      }
      // Together with the loop's ++i, this moves past all seven characters of the escape.
      i += 6;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Collects the text of a shared string or inline string item: its <t>, or the <t> of each rich-text
// run; phonetic runs and anything deeper are left out. Fed with the events below the item.
class StringItem {
 public:
  // depth_ counts levels below the item. Depth 1 holds the item's children (<t>, <r>, or phonetic
  // elements), and depth 2 their children. in_run_ is set only at depth 1, so a <t> at depth 2
  // counts only inside an <r>; a <t> inside a phonetic element is skipped.
  void start(std::string_view local) {
    ++depth_;
    if (depth_ == 1) in_run_ = local == "r";
    in_text_ = local == "t" && (depth_ == 1 || (depth_ == 2 && in_run_));
  }
  // Closing any element ends collection, so text that follows a closed <t>, such as space between
  // runs, is not gathered.
  void end() {
    --depth_;
    in_text_ = false;
  }
  void text(std::string_view t) {
    if (in_text_) raw_ += t;
  }
  // Returns the unescaped text and resets all state, so one object serves every item. SheetReader
  // also calls it at each cell start just to throw away leftovers.
  std::string take() {
    std::string out = unescape_text(raw_);
    raw_.clear();
    depth_ = 0;
    in_run_ = in_text_ = false;
    return out;
  }

 private:
  std::string raw_;
  int depth_ = 0;  // below the item
  bool in_run_ = false;
  bool in_text_ = false;
};

// The shared strings part: each <si> of <sst> in order.
class SharedStrings final : public XmlEvents {
 public:
  // Appends one entry per <si>, so a cell's shared-string index n refers to out[n].
  explicit SharedStrings(std::vector<std::string>& out) : out_(out) {}
  // Depth 1 must be <sst> and depth 2 <si>; any other element at depth 2 clears in_item_. Deeper
  // elements are passed to item_ only inside an item, so they arrive there at its depth 1.
  Status start(std::string_view name, const std::vector<XmlAttribute>&) override {
    const std::string_view local = local_name(name);
    ++depth_;
    if (depth_ == 1)
      in_sst_ = local == "sst";
    else if (depth_ == 2)
      in_item_ = in_sst_ && local == "si";
    else if (in_item_)
      item_.start(local);
    return {};
  }
  Status end(std::string_view) override {
    // depth_ is tested before it drops, mirroring start(). Each closing <si> appends its text,
    // even when it is empty, so indexes stay aligned with item order.
    if (depth_ == 2 && in_item_) {
      out_.push_back(item_.take());
      in_item_ = false;
    } else if (depth_ > 2 && in_item_) {
      item_.end();
    }
    --depth_;
    return {};
  }
  Status text(std::string_view t) override {
    if (in_item_) item_.text(t);
    return {};
  }

 private:
  std::vector<std::string>& out_;
  StringItem item_;
  int depth_ = 0;
  bool in_sst_ = false;
  bool in_item_ = false;
};

// Anything other than "1" or "true" counts as false, including the empty text of a missing
// attribute.
bool is_true(std::string_view v) { return v == "1" || v == "true"; }

// "C4" to row 3, column 2; false when the reference is malformed.
bool parse_ref(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
  // Letters are base-26 digits without a zero, so "C" is 3 and "AA" is 1 * 26 + 1 = 27; both parts
  // are then made zero-based. Tracing "C4": c = 3 and r = 4, which give row 3 and column 2.
  size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    // More than seven letters is refused, which keeps c far below the uint64 limit. Only capitals
    // count, so "$C$4" and "c4" fail.
    if (i >= 7) return false;
    c = c * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    ++i;
  }
  if (i == 0) return false;
  std::uint64_t r = 0;
  const auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  // The row digits must run to the end and must not be 0, because rows count from 1. "C0" and
  // "C4x" fail.
  if (ec != std::errc() || end != ref.data() + ref.size() || r == 0) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

bool parse_double(std::string_view s, double& out) {
  // Surrounding white space is ignored, but the whole rest must be consumed: "12abc" fails, and so
  // does text that is only spaces.
  s = text::trim(s);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "A1:J500" (or a single "A1") to its first and last positions.
bool parse_range(std::string_view ref, std::uint64_t& r0, std::uint64_t& c0, std::uint64_t& r1,
                 std::uint64_t& c1) {
  // For "A1:J500", r0 = 0, c0 = 0, r1 = 499 and c1 = 9. Without a colon, both corners are the same
  // cell.
  const size_t colon = ref.find(':');
  if (colon == std::string_view::npos) {
    if (!parse_ref(ref, r0, c0)) return false;
    r1 = r0;
    c1 = c0;
    return true;
  }
  return parse_ref(ref.substr(0, colon), r0, c0) && parse_ref(ref.substr(colon + 1), r1, c1);
}

// One worksheet part, row by row and cell by cell as it streams: worksheet > sheetData > row > c.
class SheetReader final : public XmlEvents {
 public:
  // Keeps references to globals and cells, so both must outlive the reader.
  SheetReader(const WorkbookGlobals& globals, SheetCells& cells)
      : globals_(globals), cells_(cells) {}

  // The depth decides each element's role: 1 worksheet, 2 sheetData or dimension, 3 row, 4 c, 5 v
  // or is, deeper ones inside <is>. Each flag also requires its parent's flag, so elements in
  // other places are ignored.
  Status start(std::string_view name, const std::vector<XmlAttribute>& attributes) override {
    const std::string_view local = local_name(name);
    ++depth_;
    switch (depth_) {
      case 1: in_sheet_ = local == "worksheet"; break;
      case 2:
        in_data_ = in_sheet_ && local == "sheetData";
        // A <dimension> is used only when it comes before any <sheetData>, to give cells_ the
        // expected extent. A missing or malformed ref is skipped rather than treated as an error.
        if (in_sheet_ && local == "dimension" && !seen_data_) {
          std::uint64_t r0, c0, r1, c1;
          if (const std::string* ref = find_attribute(attributes, "ref");
              ref && parse_range(*ref, r0, c0, r1, c1))
            cells_.expect(r0, c0, r1, c1);
        }
        seen_data_ = seen_data_ || in_data_;
        break;
      case 3:
        in_row_ = in_data_ && local == "row";
        if (in_row_) ODK_TRY(start_row(attributes));
        break;
      case 4:
        in_cell_ = in_row_ && local == "c";
        if (in_cell_) ODK_TRY(start_cell(attributes));
        break;
      case 5:
        // Only the first <v> and the first <is> of a cell are read; later ones are blocked by
        // seen_value_ and seen_inline_.
        in_value_ = in_cell_ && local == "v" && !seen_value_;
        in_inline_ = in_cell_ && local == "is" && !seen_inline_;
        break;
      default:
        if (in_inline_) item_.start(local);
        break;
    }
    return {};
  }

  Status end(std::string_view) override {
    switch (depth_) {
      case 4:
        // The cell is stored when <c> closes, once its value and inline text are complete. An
        // error from cell_value or add stops the stream.
        if (in_cell_) ODK_TRY(end_cell());
        in_cell_ = false;
        break;
      case 5:
        // A <v> counts as seen even when it held no text.
        if (in_value_) seen_value_ = true;
        if (in_inline_) seen_inline_ = true;
        in_value_ = in_inline_ = false;
        break;
      default:
        if (depth_ > 5 && in_inline_) item_.end();
        break;
    }
    --depth_;
    return {};
  }

  Status text(std::string_view t) override {
    // The text of one <v> can arrive in several events, so it is appended rather than assigned.
    if (in_value_) {
      value_ += t;
    } else if (in_inline_) {
      item_.text(t);
    }
    return {};
  }

 private:
  // A row without r follows the previous one. The attribute is 1-based, so r="5" gives row 4 and
  // the next row without r gives 5. Every row restarts the columns at 0.
  Status start_row(const std::vector<XmlAttribute>& attributes) {
    row_index_ = next_row_;
    if (const std::string* r = find_attribute(attributes, "r")) {
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), value);
      if (ec != std::errc() || end != r->data() + r->size() || value == 0)
        return AppError::invalid(fmt::format("a row has the malformed number '{}'", *r));
      row_index_ = value - 1;
    }
    next_row_ = row_index_ + 1;
    next_col_ = 0;
    return {};
  }

  // A cell without r takes the next column of its row. After "B2" (row 1, column 1), such a cell
  // gets column 2. An r overrides both the row and the column.
  Status start_cell(const std::vector<XmlAttribute>& attributes) {
    cell_row_ = row_index_;
    cell_col_ = next_col_;
    if (const std::string* ref = find_attribute(attributes, "r")) {
      if (!parse_ref(*ref, cell_row_, cell_col_))
        return AppError::invalid(fmt::format("a cell has the malformed reference '{}'", *ref));
    }
    next_col_ = cell_col_ + 1;
    const std::string* type = find_attribute(attributes, "t");
    type_ = type ? *type : std::string();
    const std::string* style = find_attribute(attributes, "s");
    // A missing or unreadable s falls back to style 0.
    style_ = 0;
    if (style) {
      unsigned long long v = 0;
      const auto [end, ec] = std::from_chars(style->data(), style->data() + style->size(), v);
      style_ = ec == std::errc() ? static_cast<std::uint32_t>(v) : 0;
    }
    // The same reader serves every cell, so the value, the seen flags and leftover inline text are
    // reset here.
    value_.clear();
    seen_value_ = seen_inline_ = false;
    item_.take();
    return {};
  }

  Status end_cell() {
    ODK_ASSIGN_OR_RETURN(Cell cell, cell_value());
    return cells_.add(cell_row_, cell_col_, cell);
  }

  Result<Cell> cell_value() {
    // Inline strings are checked first because their text is in <is>, not <v>. A cell with no <v>
    // of any other type becomes the empty Cell.
    if (type_ == "inlineStr") return Cell{item_.take()};
    if (!seen_value_) return Cell{};
    const std::string_view value = value_;
    // The value is a zero-based index into the shared strings; text that is not a number, or an
    // index past the end of the list, fails.
    if (type_ == "s") {
      size_t index = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
      if (ec != std::errc() || end != value.data() + value.size() ||
          index >= globals_.strings.size())
        return AppError::invalid(fmt::format("a cell names the missing shared string '{}'", value));
      return Cell{globals_.strings[index]};
    }
    // A "str" value comes straight from <v>, so its _xHHHH_ escapes are undone here. Shared and
    // inline strings were unescaped by StringItem.
    if (type_ == "str") return Cell{unescape_text(value)};
    if (type_ == "b") return Cell{is_true(value)};
    if (type_ == "e") return Cell{CellError{std::string(value)}};
    // The text of a "d" cell is stored as written, without parsing.
    if (type_ == "d") return Cell{IsoDateTime{std::string(value)}};
    // Any other type, such as "n" or no t at all, must hold a number; empty text fails.
    double number = 0;
    if (!parse_double(value, number))
      return AppError::invalid(fmt::format("a number cell holds '{}'", value));
    // Through globals_.styles, the style index decides whether the number is handed on as a date.
    // The workbook's date1904 flag goes along with it.
    return number_cell(number, globals_.styles.is_date(style_), globals_.date1904);
  }

  const WorkbookGlobals& globals_;
  SheetCells& cells_;
  StringItem item_;
  int depth_ = 0;
  bool in_sheet_ = false, in_data_ = false, seen_data_ = false, in_row_ = false, in_cell_ = false;
  bool in_value_ = false, in_inline_ = false, seen_value_ = false, seen_inline_ = false;
  std::uint64_t next_row_ = 0, row_index_ = 0, next_col_ = 0, cell_row_ = 0, cell_col_ = 0;
  std::string type_;
  std::uint32_t style_ = 0;
  std::string value_;
};

// Reads one sheet on request by streaming its part through a SheetReader. The strings, styles and
// date system loaded at open time serve every sheet.
class XlsxWorkbook : public PackageWorkbook {
 public:
  using PackageWorkbook::PackageWorkbook;

  Status read_sheet(std::string_view name, SheetCells& cells) const override {
    // Fails before any streaming when the name is unknown, is not a worksheet, or names a missing
    // part.
    ODK_ASSIGN_OR_RETURN(const std::string part_name, sheet_part(name));
    SheetReader reader(globals_, cells);
    return stream_xml_part(zip_, part_name, reader);
  }
};

}  // namespace

// Finds the main part through the package's officeDocument relationship, or else xl/workbook.xml.
// Either a missing part or a root that is not <workbook> gives null rather than an error.
Result<std::unique_ptr<Workbook>> open_xlsx(const zip::Reader& zip) {
  ODK_ASSIGN_OR_RETURN(const std::string workbook_part,
                       workbook_part(zip, "xl/workbook.xml", ".xml"));
  if (workbook_part.empty()) return std::unique_ptr<Workbook>();

  ODK_ASSIGN_OR_RETURN(auto workbook, load_xml_part(zip, workbook_part));
  const pugi::xml_node root = child(workbook->doc, "workbook");
  if (!root) return std::unique_ptr<Workbook>();
  ODK_ASSIGN_OR_RETURN(auto rels, read_relationships(zip, workbook_part));

  WorkbookGlobals globals;
  // When workbookPr or date1904 is missing, pugixml gives the empty text, so the 1900 system is
  // kept.
  globals.date1904 = is_true(child(root, "workbookPr").attribute("date1904").value());
  std::vector<PackageSheet> sheets;
  // Sheets keep document order. The relationship id is matched by local name, so r:id works under
  // any prefix.
  for (pugi::xml_node s = child(root, "sheets").first_child(); s; s = s.next_sibling()) {
    if (local_name(s.name()) != "sheet") continue;
    sheets.push_back(package_sheet(s.attribute("name").value(), attribute(s, "id").value(), rels));
  }

  // Styles and shared strings are found by the end of their relationship type; targets absent from
  // the archive are skipped. Shared strings are streamed, while styles are loaded as a whole tree.
  for (const auto& rel : rels) {
    const bool is_styles = rel.type.ends_with("/styles");
    const bool is_strings = rel.type.ends_with("/sharedStrings");
    if ((!is_styles && !is_strings) || zip.find(rel.target) == nullptr) continue;
    if (is_strings) {
      SharedStrings strings(globals.strings);
      ODK_TRY(stream_xml_part(zip, rel.target, strings));
      continue;
    }
    ODK_ASSIGN_OR_RETURN(auto part, load_xml_part(zip, rel.target));
    const pugi::xml_node ss = child(part->doc, "styleSheet");
    // Each numFmt registers a format code under its id.
    for (pugi::xml_node f = child(ss, "numFmts").first_child(); f; f = f.next_sibling())
      if (local_name(f.name()) == "numFmt")
        globals.styles.add_format(f.attribute("numFmtId").as_uint(),
                                  f.attribute("formatCode").value());
    // Each <xf> in cellXfs becomes the next style index, in order, which is the number a cell's s
    // attribute names. A missing numFmtId is taken as 0.
    for (pugi::xml_node x = child(ss, "cellXfs").first_child(); x; x = x.next_sibling())
      if (local_name(x.name()) == "xf")
        globals.styles.add_style(x.attribute("numFmtId").as_uint(0));
  }
  // Called even when no styles part was found.
  globals.styles.finish();
  return std::unique_ptr<Workbook>(new XlsxWorkbook(zip, std::move(sheets), std::move(globals)));
}

}  // namespace odk::parse
