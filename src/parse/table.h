// The Content of a table: its rows, and the same rows once more as one page text.
#pragma once

#include <string>
#include <vector>

#include "parse/content.h"

namespace odk::parse {

using TableRows = std::vector<std::vector<std::string>>;

// The rows as given, and one page text: each row's cells joined with tabs, the rows joined with
// line feeds, no line feed after the last row (an empty table gives one empty text). Cells holding
// tabs or line breaks are written unchanged.
Content table_content(TableRows rows, FileType type);

}  // namespace odk::parse
