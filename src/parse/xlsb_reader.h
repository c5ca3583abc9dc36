// The binary Office Open XML spreadsheet format (xlsb): the same package as xlsx, with parts made
// of BIFF12 records (a variable-length type and size before each record's data).
#pragma once

#include <memory>

#include "parse/workbook.h"
#include "util/zip.h"

namespace odk::parse {

// Opens the xlsb workbook of the archive: its sheet list, date system, styles and shared strings.
// Gives null when the archive holds no binary workbook part, and an Invalid error when it holds
// one that cannot be read. The reader keeps a copy of `zip`, whose bytes must outlive it.
Result<std::unique_ptr<Workbook>> open_xlsb(const zip::Reader& zip);

}  // namespace odk::parse
