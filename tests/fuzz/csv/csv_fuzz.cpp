// The CSV reader on any bytes. Its rows, written again as CSV with every field quoted, read back
// as the same rows; the page is the rows laid out.
#include <string>

#include "fuzz_support.h"
#include "parse/csv_table.h"
#include "parse/table.h"

namespace {

std::string quoted_csv(const odk::parse::Table& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      for (char c : row[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto content = odk::parse::read_csv_table(odk::fuzz::as_text(data, size));
  if (!content.ok()) return 0;
  odk::fuzz::check_table(*content);
  const std::string written = quoted_csv(content->rows);
  auto again = odk::parse::read_csv_table(written);
  odk::fuzz::check(again.ok(), "rows written as CSV read again", written);
  odk::fuzz::check(again->rows == content->rows, "rows written as CSV read as the same rows",
                   written);
  return 0;
}
