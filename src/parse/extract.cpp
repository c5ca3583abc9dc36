// Branch selection by file kind, and the PDF branch; the table branches live in their own modules.
#include "parse/extract.h"

#include <system_error>

#include <fmt/format.h>

#include "parse/csv_table.h"
#include "parse/pdf_fonts.h"
#include "parse/pdf_reader.h"
#include "parse/pdf_text.h"
#include "parse/spreadsheet.h"
#include "util/fs.h"

namespace odk::parse::extract {
namespace {

// A load failure is reported in one of three ways. A rejected password gives kWrongPassword when a
// password was passed, even an empty one, and kPasswordRequired when none was. Any other failure
// carries the loader's own failure text.
Result<Content> read_pdf(std::string_view bytes, const std::optional<std::string>& password) {
  pdf::Loaded loaded = pdf::load(bytes, password);
  if (!loaded.document) {
    if (loaded.password_rejected)
      return AppError::invalid(std::string(password ? kWrongPassword : kPasswordRequired));
    return AppError::invalid(fmt::format("could not read PDF: {}", loaded.failure));
  }
  PDFDoc& doc = *loaded.document;
  // Widths are repaired before pdf_pages runs, so the page texts are read from the repaired fonts
  // and not from the widths as stored in the file.
  fix_font_widths(*doc.getXRef(), *loaded.xref_rebuilt);
  // The first page that cannot be read ends read_pdf with its error, so no partial content is
  // returned.
  ODK_ASSIGN_OR_RETURN(auto pages, pdf_pages(doc));
  Content content;
  content.pages = std::move(pages);
  content.file_type = FileType::kPdf;
  return content;
}

}  // namespace

Result<Content> read(const std::filesystem::path& path, std::string_view bytes,
                     const std::optional<std::string>& password,
                     const std::optional<std::string>& sheet) {
  // The extension is checked before the size, so a huge file with an unknown extension is reported
  // as kUnknownFileType and not as too large.
  const std::optional<FileType> type = file_type_of(path);
  if (!type) return AppError::invalid(std::string(kUnknownFileType));
  // The size limit is applied here, before dispatch, so none of the three readers is ever handed
  // more than kMaxStatementBytes.
  if (bytes.size() > kMaxStatementBytes) return too_large(path);
  switch (*type) {
    case FileType::kPdf: return read_pdf(bytes, password);
    case FileType::kCsv: return read_csv_table(bytes);
    case FileType::kExcel: return read_spreadsheet(bytes, sheet);
  }
  // Reached only when the enum holds a value outside its three named kinds.
  return AppError::invalid(std::string(kUnknownFileType));
}

Result<Content> read(const std::filesystem::path& path, const SharedText& bytes,
                     const std::optional<std::string>& password,
                     const std::optional<std::string>& sheet) {
  ODK_ASSIGN_OR_RETURN(Content content, read(path, bytes.view(), password, sheet));
  // PDF and spreadsheet content is returned without the shared bytes; only CSV content holds on to
  // them.
  if (content.file_type == FileType::kCsv) content.bytes = bytes;
  return content;
}

AppError too_large(const std::filesystem::path& path) {
  // Shifting right by 20 turns bytes into whole MiB: 64 << 20 gives 64 in the message.
  return AppError::invalid(fmt::format("the statement file '{}' is larger than the limit of {} MiB",
                                       path.filename().string(), kMaxStatementBytes >> 20));
}

Result<SharedText> read_file(const std::filesystem::path& path) {
  auto bytes = fs::read_file_within(path, kMaxStatementBytes);
  // A read error passes through unchanged. An empty optional with no error means the file exceeded
  // the limit.
  if (!bytes.ok()) return std::move(bytes).error();
  if (!bytes->has_value()) return too_large(path);
  return SharedText::adopt(std::move(**bytes));
}

bool pdf_opens(std::string_view bytes, const std::optional<std::string>& password) {
  // Every load failure gives false, whether it is a rejected password or a damaged file; the
  // loaded document is discarded.
  return pdf::load(bytes, password).document != nullptr;
}

bool is_password_failure(const AppError& error) {
  // The detail is compared with the same constants that read_pdf returns, so the two stay in step
  // as long as both use them.
  return error.kind() == AppError::Kind::kInvalid &&
         (error.detail() == kPasswordRequired || error.detail() == kWrongPassword);
}

}  // namespace odk::parse::extract
