// PDF extraction on any bytes: no memory fault, and a document that reads without a password is one
// that opens without one and gives page texts only.
#include <optional>

#include "fuzz_support.h"
#include "parse/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = odk::fuzz::as_text(data, size);
  auto content = odk::parse::extract::read("statement.pdf", bytes, std::nullopt, std::nullopt);
  if (!content.ok()) return 0;
  odk::fuzz::check(content->rows.empty(), "a PDF gives no rows");
  odk::fuzz::check(content->file_type == odk::parse::FileType::kPdf, "a PDF is a PDF");
  odk::fuzz::check(odk::parse::extract::pdf_opens(bytes, std::nullopt),
                   "a PDF that reads without a password opens without one");
  return 0;
}
