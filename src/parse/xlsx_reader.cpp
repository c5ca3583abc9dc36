// xlsx: workbook.xml for the sheets, styles.xml for dates, sharedStrings.xml, then one sheet part.
#include "parse/xlsx_reader.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "parse/number_format.h"
#include "parse/xml_part.h"
#include "util/text.h"

namespace odk::parse {
namespace {


bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Undoes the _xHHHH_ escapes that xlsx writers use for characters XML cannot hold.
std::string unescape_text(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_' && is_hex(s[i + 2]) &&
        is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5])) {
      const auto unit = static_cast<char32_t>(std::strtoul(std::string(s.substr(i + 2, 4)).c_str(), nullptr, 16));
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        text::append_utf8(out, 0xFFFD);
      } else {
        text::append_utf8(out, unit);
      }
      i += 6;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The text of a shared string or inline string: its <t>, or the <t> of each rich-text run.
std::string string_item_text(pugi::xml_node item) {
  std::string out;
  for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
    const std::string_view name = local_name(n.name());
    if (name == "t") {
      out += n.text().get();
    } else if (name == "r") {
      out += child(n, "t").text().get();
    }
  }
  return unescape_text(out);
}

bool is_true(std::string_view v) { return v == "1" || v == "true"; }

// "C4" to row 3, column 2; false when the reference is malformed.
bool parse_ref(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
  size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    if (i >= 7) return false;
    c = c * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    ++i;
  }
  if (i == 0) return false;
  std::uint64_t r = 0;
  const auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  if (ec != std::errc() || end != ref.data() + ref.size() || r == 0) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

bool parse_double(std::string_view s, double& out) {
  s = text::trim(s);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

class XlsxWorkbook : public PackageWorkbook {
 public:
  using PackageWorkbook::PackageWorkbook;

  Status read_sheet(std::string_view name, SheetCells& cells) const override {
    ODK_ASSIGN_OR_RETURN(const std::string part_name, sheet_part(name));
    ODK_ASSIGN_OR_RETURN(auto part, load_xml_part(zip_, part_name, true));
    const pugi::xml_node data = child(child(part->doc, "worksheet"), "sheetData");
    std::uint64_t next_row = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
      if (local_name(row.name()) != "row") continue;
      std::uint64_t row_index = next_row;
      if (const pugi::xml_attribute r = row.attribute("r")) {
        std::uint64_t value = 0;
        const std::string_view text = r.value();
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value == 0)
          return AppError::invalid(fmt::format("a row has the malformed number '{}'", text));
        row_index = value - 1;
      }
      next_row = row_index + 1;
      std::uint64_t next_col = 0;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (local_name(c.name()) != "c") continue;
        std::uint64_t r = row_index, col = next_col;
        if (const pugi::xml_attribute ref = c.attribute("r")) {
          if (!parse_ref(ref.value(), r, col))
            return AppError::invalid(fmt::format("a cell has the malformed reference '{}'", ref.value()));
        }
        next_col = col + 1;
        ODK_ASSIGN_OR_RETURN(Cell cell, cell_value(c));
        ODK_TRY(cells.add(r, col, cell));
      }
    }
    return {};
  }

 private:
  Result<Cell> cell_value(pugi::xml_node c) const {
    const std::string_view type = c.attribute("t").value();
    if (type == "inlineStr") return Cell{string_item_text(child(c, "is"))};
    const pugi::xml_node v = child(c, "v");
    if (!v) return Cell{};
    const std::string_view value = v.text().get();
    if (type == "s") {
      size_t index = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
      if (ec != std::errc() || end != value.data() + value.size() || index >= globals_.strings.size())
        return AppError::invalid(fmt::format("a cell names the missing shared string '{}'", value));
      return Cell{globals_.strings[index]};
    }
    if (type == "str") return Cell{unescape_text(value)};
    if (type == "b") return Cell{is_true(value)};
    if (type == "e") return Cell{CellError{std::string(value)}};
    if (type == "d") return Cell{IsoDateTime{std::string(value)}};
    double number = 0;
    if (!parse_double(value, number))
      return AppError::invalid(fmt::format("a number cell holds '{}'", value));
    const auto style = static_cast<std::uint32_t>(c.attribute("s").as_uint(0));
    return number_cell(number, globals_.styles.is_date(style), globals_.date1904);
  }

};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(const zip::Reader& zip) {
  ODK_ASSIGN_OR_RETURN(const std::string workbook_part, workbook_part(zip, "xl/workbook.xml", ".xml"));
  if (workbook_part.empty()) return std::unique_ptr<Workbook>();

  ODK_ASSIGN_OR_RETURN(auto workbook, load_xml_part(zip, workbook_part));
  const pugi::xml_node root = child(workbook->doc, "workbook");
  if (!root) return std::unique_ptr<Workbook>();
  ODK_ASSIGN_OR_RETURN(auto rels, read_relationships(zip, workbook_part));

  WorkbookGlobals globals;
  globals.date1904 = is_true(child(root, "workbookPr").attribute("date1904").value());
  std::vector<PackageSheet> sheets;
  for (pugi::xml_node s = child(root, "sheets").first_child(); s; s = s.next_sibling()) {
    if (local_name(s.name()) != "sheet") continue;
    sheets.push_back(package_sheet(s.attribute("name").value(), attribute(s, "id").value(), rels));
  }

  for (const auto& rel : rels) {
    const bool is_styles = rel.type.ends_with("/styles");
    const bool is_strings = rel.type.ends_with("/sharedStrings");
    if ((!is_styles && !is_strings) || zip.find(rel.target) == nullptr) continue;
    ODK_ASSIGN_OR_RETURN(auto part, load_xml_part(zip, rel.target));
    if (is_styles) {
      const pugi::xml_node ss = child(part->doc, "styleSheet");
      for (pugi::xml_node f = child(ss, "numFmts").first_child(); f; f = f.next_sibling())
        if (local_name(f.name()) == "numFmt")
          globals.styles.add_format(f.attribute("numFmtId").as_uint(), f.attribute("formatCode").value());
      for (pugi::xml_node x = child(ss, "cellXfs").first_child(); x; x = x.next_sibling())
        if (local_name(x.name()) == "xf") globals.styles.add_style(x.attribute("numFmtId").as_uint(0));
    } else {
      for (pugi::xml_node si = child(part->doc, "sst").first_child(); si; si = si.next_sibling())
        if (local_name(si.name()) == "si") globals.strings.push_back(string_item_text(si));
    }
  }
  globals.styles.finish();
  return std::unique_ptr<Workbook>(
      new XlsxWorkbook(zip, std::move(sheets), std::move(globals)));
}

}  // namespace odk::parse
