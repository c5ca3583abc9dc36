// The OpenDocument (ods) reader on packages made of fuzzed parts: the input names the parts and
// their bytes (see split_parts); they are packed into a ZIP archive and every sheet is read.
#include "parse/ods_reader.h"
#include "parse/xlsb_reader.h"
#include "parse/xlsx_reader.h"

#include "spreadsheet_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  odk::fuzz::check_package(odk::fuzz::as_text(data, size), odk::parse::open_ods,
                           odk::parse::open_xlsx, odk::parse::open_xlsb);
  return 0;
}
