// ods: every sheet lives in content.xml as a table:table of rows with repeat counts.
#include "parse/ods_reader.h"

#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "parse/xml_part.h"
#include "util/text.h"

namespace odk::parse {
namespace {

bool is(pugi::xml_node n, const char* name) {
  return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
}

// The next node after `n` in document order below `root`, entering `n`'s children when asked to.
pugi::xml_node next_node(pugi::xml_node n, pugi::xml_node root, bool enter) {
  if (enter && n.first_child()) return n.first_child();
  while (n && n != root) {
    if (n.next_sibling()) return n.next_sibling();
    n = n.parent();
  }
  return {};
}

std::uint64_t repeat_count(pugi::xml_node n, const char* attribute) {
  const std::uint64_t count = n.attribute(attribute).as_ullong(1);
  return count == 0 ? 1 : count;
}

// The text of one text:p (or text:h), with its spaces, tabs and line breaks spelled out; notes left out.
Status append_paragraph(pugi::xml_node p, std::string& out) {
  for (pugi::xml_node n = p.first_child(); n;) {
    bool enter = false;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      out += n.value();
    } else if (is(n, "text:s")) {
      const std::uint64_t count = repeat_count(n, "text:c");
      if (count > kMaxPartBytes || out.size() + count > kMaxPartBytes)
        return AppError::invalid("a cell's text is longer than a part may be");
      out.append(static_cast<size_t>(count), ' ');
    } else if (is(n, "text:tab")) {
      out += '\t';
    } else if (is(n, "text:line-break")) {
      out += '\n';
    } else if (n.type() == pugi::node_element && !is(n, "text:note") && !is(n, "office:annotation")) {
      enter = true;
    }
    n = next_node(n, p, enter);
  }
  return {};
}

Result<std::string> cell_paragraphs(pugi::xml_node cell) {
  std::string out;
  bool first = true;
  for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
    if (!is(p, "text:p") && !is(p, "text:h")) continue;
    if (!first) out += '\n';
    first = false;
    ODK_TRY(append_paragraph(p, out));
  }
  return out;
}

Result<Cell> cell_value(pugi::xml_node cell) {
  if (std::strcmp(cell.attribute("calcext:value-type").value(), "error") == 0) return Cell{CellError{}};
  const std::string_view type = cell.attribute("office:value-type").value();
  if (type == "float" || type == "percentage" || type == "currency") {
    const std::string_view text = cell.attribute("office:value").value();
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
      return AppError::invalid(fmt::format("a number cell holds '{}'", text));
    return Cell{value};
  }
  if (type == "date") return Cell{IsoDateTime{cell.attribute("office:date-value").value()}};
  if (type == "time") return Cell{IsoDuration{cell.attribute("office:time-value").value()}};
  if (type == "boolean") {
    const std::string_view v = cell.attribute("office:boolean-value").value();
    return Cell{v == "true" || v == "1"};
  }
  if (type == "string") {
    if (const pugi::xml_attribute v = cell.attribute("office:string-value")) return Cell{std::string(v.value())};
    ODK_ASSIGN_OR_RETURN(std::string text, cell_paragraphs(cell));
    return Cell{std::move(text)};
  }
  // A cell without a value type is empty unless a writer put bare text into it.
  ODK_ASSIGN_OR_RETURN(std::string text, cell_paragraphs(cell));
  if (text.empty()) return Cell{};
  return Cell{std::move(text)};
}

Status read_table(pugi::xml_node table, SheetCells& cells) {
  const auto too_many = [] {
    return AppError::invalid(fmt::format("the sheet holds more than {} cells", kMaxTableCells));
  };
  std::uint64_t row_index = 0;
  std::vector<std::pair<std::uint64_t, Cell>> row_cells;
  for (pugi::xml_node n = table.first_child(); n;) {
    // Rows may sit inside row groups and header-row blocks, nested to any depth.
    const bool group = is(n, "table:table-row-group") || is(n, "table:table-header-rows") ||
                       is(n, "table:table-rows");
    if (is(n, "table:table-row")) {
      const std::uint64_t rows = repeat_count(n, "table:number-rows-repeated");
      row_cells.clear();
      std::uint64_t col = 0;
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (!is(c, "table:table-cell") && !is(c, "table:covered-table-cell")) continue;
        const std::uint64_t repeat = repeat_count(c, "table:number-columns-repeated");
        ODK_ASSIGN_OR_RETURN(Cell cell, cell_value(c));
        if (!std::holds_alternative<std::monostate>(cell)) {
          if (repeat > kMaxTableCells || row_cells.size() + repeat > kMaxTableCells) return too_many();
          for (std::uint64_t k = 0; k < repeat; ++k) row_cells.emplace_back(col + k, cell);
        }
        if (repeat > UINT64_MAX - col) return too_many();
        col += repeat;
      }
      if (!row_cells.empty()) {
        if (rows > kMaxTableCells || rows * row_cells.size() > kMaxTableCells) return too_many();
        for (std::uint64_t r = 0; r < rows; ++r)
          for (const auto& [c, cell] : row_cells) ODK_TRY(cells.add(row_index + r, c, cell));
      }
      if (rows > UINT64_MAX - row_index) return too_many();
      row_index += rows;
    }
    n = next_node(n, table, group);
  }
  return {};
}

class OdsWorkbook : public Workbook {
 public:
  explicit OdsWorkbook(std::unique_ptr<XmlPart> content, pugi::xml_node spreadsheet)
      : content_(std::move(content)), spreadsheet_(spreadsheet) {}

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    for (pugi::xml_node t = spreadsheet_.first_child(); t; t = t.next_sibling())
      if (is(t, "table:table")) names.emplace_back(t.attribute("table:name").value());
    return names;
  }

  Status read_sheet(std::string_view name, SheetCells& cells) const override {
    for (pugi::xml_node t = spreadsheet_.first_child(); t; t = t.next_sibling())
      if (is(t, "table:table") && name == t.attribute("table:name").value()) return read_table(t, cells);
    return AppError::invalid("the workbook has no sheet of that name");
  }

 private:
  std::unique_ptr<XmlPart> content_;
  pugi::xml_node spreadsheet_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(const zip::Reader& zip) {
  if (zip.find("content.xml") == nullptr) return std::unique_ptr<Workbook>();
  if (zip.find("mimetype") != nullptr) {
    ODK_ASSIGN_OR_RETURN(const std::string mime, zip.read("mimetype", 256));
    if (text::trim(mime).rfind("application/vnd.oasis.opendocument.spreadsheet", 0) != 0)
      return std::unique_ptr<Workbook>();
  }
  ODK_ASSIGN_OR_RETURN(auto content, load_xml_part(zip, "content.xml"));
  const pugi::xml_node spreadsheet =
      content->doc.child("office:document-content").child("office:body").child("office:spreadsheet");
  if (!spreadsheet) return std::unique_ptr<Workbook>();
  return std::unique_ptr<Workbook>(new OdsWorkbook(std::move(content), spreadsheet));
}

}  // namespace odk::parse
