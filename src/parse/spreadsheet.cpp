// Format detection, sheet choice and the used range of a spreadsheet.
#include "parse/spreadsheet.h"

#include <memory>

#include <fmt/format.h>

#include "parse/ods_reader.h"
#include "parse/table.h"
#include "parse/workbook.h"
#include "parse/xls_reader.h"
#include "parse/xlsb_reader.h"
#include "parse/xlsx_reader.h"
#include "util/zip.h"

namespace odk::parse {
namespace {

// The first format that recognises the bytes; null when none does.
Result<std::unique_ptr<Workbook>> open_workbook(std::string_view bytes) {
  // The xls reader looks at the raw bytes before any archive reading. An error from it ends the
  // search, but a null result only means the bytes are not xls, and the search goes on.
  ODK_ASSIGN_OR_RETURN(auto xls, open_xls(bytes));
  if (xls) return xls;
  auto zip = zip::Reader::open(bytes);
  // Bytes that are neither xls nor a zip archive give a null workbook, not an error, so
  // read_spreadsheet reports "Cannot detect file format" for them.
  if (!zip.ok()) return std::unique_ptr<Workbook>();
  ODK_ASSIGN_OR_RETURN(auto xlsx, open_xlsx(*zip));
  if (xlsx) return xlsx;
  ODK_ASSIGN_OR_RETURN(auto xlsb, open_xlsb(*zip));
  if (xlsb) return xlsb;
  ODK_ASSIGN_OR_RETURN(auto ods, open_ods(*zip));
  // ods is the last candidate, so its result, null or not, is the answer.
  return ods;
}

}  // namespace

Result<Content> read_spreadsheet(std::string_view bytes, const std::optional<std::string>& sheet) {
  auto opened = open_workbook(bytes);
  // Errors from a recognised but unreadable workbook are rewrapped as Invalid, keeping their
  // detail.
  if (!opened.ok())
    return AppError::invalid(fmt::format("could not read Excel file: {}", opened.error().detail()));
  const std::unique_ptr<Workbook>& workbook = *opened;
  if (!workbook) return AppError::invalid("could not read Excel file: Cannot detect file format");

  std::string name;
  if (sheet) {
    name = *sheet;
  } else {
    // With no sheet asked for, the first name in the workbook's own order is used.
    const std::vector<std::string> names = workbook->sheet_names();
    if (names.empty()) return AppError::invalid("the workbook has no sheets");
    name = names.front();
  }
  // Captures `name` by reference, so both sheet failures below name the sheet that was chosen.
  const auto sheet_error = [&](const AppError& e) {
    return AppError::invalid(fmt::format("could not read sheet '{}': {}", name, e.detail()));
  };
  SheetCells cells;
  // read_sheet fills `cells`, and only then does take_rows turn them into rows. A failure in
  // either step is reported against the sheet.
  if (auto read = workbook->read_sheet(name, cells); !read.ok()) return sheet_error(read.error());
  auto rows = cells.take_rows();
  if (!rows.ok()) return sheet_error(rows.error());
  return table_content(std::move(*rows), FileType::kExcel);
}

}  // namespace odk::parse
