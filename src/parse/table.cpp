// Page text of a table.
#include "parse/table.h"

#include <utility>

namespace odk::parse {

Content table_content(TableRows rows, FileType type) {
  size_t size = 0;
  for (const auto& row : rows) {
    size += row.size() + 1;
    for (const auto& cell : row) size += cell.size();
  }
  std::string page;
  page.reserve(size);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) page += '\n';
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) page += '\t';
      page += rows[r][c];
    }
  }
  Content content;
  content.pages.push_back(std::move(page));
  content.rows = std::move(rows);
  content.file_type = type;
  return content;
}

}  // namespace odk::parse
