// The OpenDocument spreadsheet format (ods) over the ZIP reader and pugixml.
#pragma once

#include <memory>

#include "parse/workbook.h"
#include "util/zip.h"

namespace odk::parse {

// Opens the ods document of the archive (its content.xml, read once). Gives null when the archive
// is no OpenDocument spreadsheet, and an Invalid error when it is one that cannot be read. Repeated
// empty rows and cells cost nothing; repeated cells with content are laid out, within the table
// cell cap. Elements use the standard ODF prefixes (table:, office:, text:).
Result<std::unique_ptr<Workbook>> open_ods(const zip::Reader& zip);

}  // namespace odk::parse
