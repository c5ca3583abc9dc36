// The legacy binary spreadsheet format (xls, BIFF8 as written by Excel 97 and later) in its
// compound file container.
#pragma once

#include <memory>
#include <string_view>

#include "parse/workbook.h"

namespace odk::parse {

// Opens the workbook: its sheet list, date system, number formats, cell styles and shared strings.
// Gives null when the bytes are not an xls file (no compound file, or one without a workbook
// stream), and an Invalid error when they are one that cannot be read (damaged, encrypted, or
// written by Excel 95 or older). `bytes` must outlive the workbook.
Result<std::unique_ptr<Workbook>> open_xls(std::string_view bytes);

}  // namespace odk::parse
