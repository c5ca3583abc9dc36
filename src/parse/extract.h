// Turns the bytes of one saved statement file into Content: the texts of a PDF's pages or the
// rows of a table. The one entry of statement extraction; it reads no file and keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "parse/cell.h"
#include "parse/content.h"
#include "util/error.h"
#include "util/shared_text.h"

namespace odk::parse::extract {

// The two password failures. Callers that try several candidate passwords go on to the next
// one on exactly these texts and stop on any other.
inline constexpr std::string_view kPasswordRequired =
    "the PDF is password-protected; choose a file password";
inline constexpr std::string_view kWrongPassword = "wrong statement file password";
// The file name's extension names no statement file kind.
inline constexpr std::string_view kUnknownFileType = "not a PDF, CSV or Excel file";
// The largest statement file that is read: statements are far smaller, and reading costs memory in
// proportion to the file.
inline constexpr std::uint64_t kMaxStatementBytes = 64ull << 20;

// The Invalid error of a statement file larger than kMaxStatementBytes, naming the file.
AppError too_large(const std::filesystem::path& path);

// Reads a statement file whole, into a shared text that the content read from it may keep; a file
// larger than kMaxStatementBytes is refused with too_large() before it is read.
Result<SharedText> read_file(const std::filesystem::path& path);

// Reads one statement file held whole in `bytes`. Only the extension of `path`'s file name is
// looked at (file_type_of). Every failure is an Invalid error whose text is the message:
//   - kUnknownFileType when the extension is not pdf, csv, xls or xlsx (ASCII case ignored);
//   - too_large() when the bytes are more than kMaxStatementBytes;
//   - PDF: kPasswordRequired when the file is locked and no password was given;
//     kWrongPassword when a password was given (an empty one counts) and it does not open the
//     file; "could not read PDF: …" when the file cannot be loaded for any other reason;
//     "could not read PDF page N: …" for the first page that cannot be rendered.
// A PDF yields one text per page (possibly none) and no rows; its font width lists are repaired
// in memory first. An unencrypted PDF, or one that opens with an empty user password, ignores
// the password. `sheet` chooses the sheet of a spreadsheet and is ignored for other files.
// A CSV file and a spreadsheet (xls, xlsx, xlsb or ods contents, judged from the bytes, under an
// xls or xlsx name) yield their rows and one page text of the whole table; the password is not
// used. Their failures are those of read_csv_table and read_spreadsheet.
// Pure: safe to call from any thread, several calls at once.
Result<Content> read(const std::filesystem::path& path, std::string_view bytes,
                     const std::optional<std::string>& password,
                     const std::optional<std::string>& sheet);

// The same, of bytes held in a shared text. A CSV file's content keeps them (Content::bytes), so
// its rows never outlive the bytes their cells view.
Result<Content> read(const std::filesystem::path& path, const SharedText& bytes,
                     const std::optional<std::string>& password,
                     const std::optional<std::string>& sheet);

// The text of a spreadsheet cell in a table (defined with the cell kinds).
using ::odk::parse::cell_text;

// True for the two password failures above.
bool is_password_failure(const AppError& error);

// Whether the bytes load as a PDF document with this password (none: as a reader without a
// password box would). Renders no page. Pure, like read().
bool pdf_opens(std::string_view bytes, const std::optional<std::string>& password);

}  // namespace odk::parse::extract
