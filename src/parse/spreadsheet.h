// The spreadsheet branch of extraction: one sheet of an xls, xlsx, xlsb or ods file as table rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "parse/content.h"
#include "util/error.h"

namespace odk::parse {

// Reads the named sheet (or the first sheet in the file's order) of the spreadsheet in `bytes`.
// The format is judged from the contents alone, trying xls, xlsx, xlsb and ods in that order. The
// rows span the sheet's used range, each cell written with cell_text; the Content has file type
// excel. Failures are Invalid errors: "could not read Excel file: Cannot detect file format" when
// no format recognises the bytes, "could not read Excel file: …" when a recognised workbook cannot
// be opened, "the workbook has no sheets", and "could not read sheet '<name>': …".
Result<Content> read_spreadsheet(std::string_view bytes, const std::optional<std::string>& sheet);

}  // namespace odk::parse
