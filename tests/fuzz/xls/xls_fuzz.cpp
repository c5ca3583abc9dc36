// The legacy binary spreadsheet (xls) reader on any bytes: compound file, workbook stream and
// every sheet.
#include "parse/xls_reader.h"

#include "spreadsheet_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = odk::fuzz::as_text(data, size);
  auto book = odk::parse::open_xls(bytes);
  if (!book.ok() || !*book) return 0;
  odk::fuzz::check_workbook(bytes, **book, true);
  return 0;
}
