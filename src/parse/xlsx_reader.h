// The Office Open XML spreadsheet format (xlsx) over the ZIP reader and pugixml.
#pragma once

#include <memory>

#include "parse/workbook.h"
#include "util/zip.h"

namespace odk::parse {

// Opens the xlsx workbook of the archive: its sheet list, date system, styles and shared strings.
// Gives null when the archive holds no xlsx workbook part, and an Invalid error when it holds one
// that cannot be read. The reader keeps a copy of `zip`, whose bytes must outlive it.
Result<std::unique_ptr<Workbook>> open_xlsx(const zip::Reader& zip);

}  // namespace odk::parse
