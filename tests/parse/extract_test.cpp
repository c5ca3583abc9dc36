/*
 * Tests the extract entry point `read`, which picks a PDF, CSV or Excel branch from the file
 * name's last extension and returns a Content holding pages or rows. PDF cases build documents in
 * memory with PdfBuilder and text_pdf, make encrypted copies through the qpdf helper, and compare
 * either the extracted page texts with kStatementPages or the exact failure message. The helpers
 * read_pdf, failure_of and pages_or_failure wrap each call, so a failure becomes a comparable
 * string and a success is also checked to carry no rows and FileType::kPdf. Later tests cover
 * passwords, damaged files, silence on standard error, concurrent reads, table formats and the
 * size limit shared by read_file and read.
 */
#include "parse/extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/qpdf.h"
#include "support/temp_dir.h"
#include "support/xlsb_builder.h"
#include "support/xlsx_builder.h"
#include "util/fs.h"

namespace odk::parse::extract {
namespace {

using odk::testing::PdfBuilder;
using odk::testing::TempDir;

// A two-page text PDF: each string is one page's content stream, and the second line on page one
// is drawn 12 units below the first.
const std::string kStatement = odk::testing::text_pdf({
    "BT /F1 10 Tf 20 180 Td (2025-01-02 Coffee -3.50) Tj 0 -12 Td (2025-01-03 Salary 2100.00) Tj "
    "ET",
    "BT /F1 10 Tf 20 180 Td (Closing balance 2096.50) Tj ET",
});
// The page texts read is expected to give for kStatement, one string per page: each begins with
// two line feeds, and lines on a page are joined by single line feeds.
const std::vector<std::string> kStatementPages = {
    "\n\n2025-01-02 Coffee -3.50\n2025-01-03 Salary 2100.00", "\n\nClosing balance 2096.50"};

// The fixed name "statement.pdf" always selects the PDF branch; the sheet is left empty because
// only tables use it.
Result<Content> read_pdf(const std::string& bytes,
                         std::optional<std::string> password = std::nullopt) {
  return read("statement.pdf", bytes, password, std::nullopt);
}

// A success becomes a fixed marker and a failure its display text, after checking that every
// failure compared here is of kind kInvalid.
std::string failure_of(const Result<Content>& result) {
  if (result.ok()) return "(no failure)";
  EXPECT_EQ(result.error().kind(), AppError::Kind::kInvalid);
  return result.error().display();
}

// A failure becomes a one-element vector of "failed: " plus the message, so an EXPECT_EQ against
// kStatementPages prints the reason instead of an empty list.
std::vector<std::string> pages_or_failure(const Result<Content>& result) {
  if (!result.ok()) return {"failed: " + result.error().display()};
  EXPECT_TRUE(result->rows.empty());
  EXPECT_EQ(result->file_type, FileType::kPdf);
  return result->pages;
}

// The trailing "--" closes qpdf's --encrypt option group, so each encrypt_args string is a
// complete set of encryption options.
std::string encrypted(const std::string& plain, const std::string& encrypt_args) {
  return odk::testing::qpdf(plain, encrypt_args + " --");
}

// The same PDF bytes are read under every name, so the outcome shows that the name alone picks the
// branch: only a last extension of "pdf", in any letter case, reads the pages, while ".pdf" on its
// own, a ".bak" suffix or an unsupported table extension such as ".xlsb" fails.
TEST(Extract, BranchComesFromTheFileNameExtension) {
  struct Case {
    const char* path;
    bool pdf;
  } cases[] = {
      {"statement.pdf", true},
      {"/home/u/Statements/Bank/2025-01/Statement.PDF", true},
      {"statement.pdf.bak", false},
      {"statement", false},
      {"statement.ods", false},
      {"statement.xlsb", false},
      {".pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = read(c.path, kStatement, std::nullopt, std::nullopt);
    if (c.pdf) {
      EXPECT_EQ(pages_or_failure(result), kStatementPages);
    } else {
      EXPECT_EQ(failure_of(result), "not a PDF, CSV or Excel file");
    }
  }
}

// A file without encryption opens whatever is passed: no password, an empty one, or one containing
// a space.
TEST(Extract, UnencryptedPdfIgnoresThePassword) {
  for (std::optional<std::string> password :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("x y")}) {
    SCOPED_TRACE(password.value_or("(none)"));
    EXPECT_EQ(pages_or_failure(read_pdf(kStatement, password)), kStatementPages);
  }
}

// Each kind is one encryption strength, from 256-bit AES down to 40-bit RC4; the weak ones need
// --allow-weak-crypto before qpdf will write them.
TEST(Extract, UserPasswordDecidesWhetherAnEncryptedPdfOpens) {
  const char* const kinds[] = {
      "--encrypt user-pw owner-pw 256",
      "--encrypt user-pw owner-pw 128 --use-aes=y",
      "--allow-weak-crypto --encrypt user-pw owner-pw 128 --use-aes=n",
      "--allow-weak-crypto --encrypt user-pw owner-pw 40",
  };
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string locked = encrypted(kStatement, kind);
    // Without a password the reader asks for one; an empty password, a trailing space or a
    // different letter case each count as wrong, so passwords are compared exactly, and both the
    // user and the owner password open the file.
    EXPECT_EQ(failure_of(read_pdf(locked)),
              "the PDF is password-protected; choose a file password");
    EXPECT_EQ(failure_of(read_pdf(locked, "")), "wrong statement file password");
    EXPECT_EQ(failure_of(read_pdf(locked, "user-pw ")), "wrong statement file password");
    EXPECT_EQ(failure_of(read_pdf(locked, "USER-PW")), "wrong statement file password");
    EXPECT_EQ(pages_or_failure(read_pdf(locked, "user-pw")), kStatementPages);
    EXPECT_EQ(pages_or_failure(read_pdf(locked, "owner-pw")), kStatementPages);
  }
}

TEST(Extract, PdfWithAnEmptyUserPasswordOpensWithAnyPassword) {
  // A password kept for a sender's locked statements used to shut out the sender's statements
  // that open without one.
  for (const char* kind : {"--encrypt \"\" owner-pw 256",
                           "--allow-weak-crypto --encrypt \"\" owner-pw 128 --use-aes=n"}) {
    SCOPED_TRACE(kind);
    // With an empty user password the file opens without asking, so any password given, matching
    // or not, is ignored rather than reported as wrong.
    const std::string restricted = encrypted(kStatement, kind);
    for (std::optional<std::string> password :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("other-pw")}) {
      SCOPED_TRACE(password.value_or("(none)"));
      EXPECT_EQ(pages_or_failure(read_pdf(restricted, password)), kStatementPages);
    }
  }
}

// is_password_failure is true for both password messages, the missing one and the wrong one, and
// false for other read failures such as bytes that are not a PDF.
TEST(Extract, PasswordFailuresAreTheTwoPasswordMessages) {
  const std::string locked = encrypted(kStatement, "--encrypt user-pw owner-pw 256");
  auto none = read_pdf(locked);
  auto wrong = read_pdf(locked, "nope");
  auto garbage = read_pdf("not a pdf");
  ASSERT_FALSE(none.ok());
  ASSERT_FALSE(wrong.ok());
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(is_password_failure(none.error()));
  EXPECT_TRUE(is_password_failure(wrong.error()));
  EXPECT_FALSE(is_password_failure(garbage.error()));
}

// Adds a catalog whose /Pages points at the given object and passes the catalog's number to build
// as the document root.
std::string with_catalog(PdfBuilder& b, int pages_body_number) {
  const int catalog = b.add(fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages_body_number));
  return b.build(catalog);
}

// Each unreadable input fails with "could not read PDF: " followed by the reader's description,
// and gives the same message with a password, so a password never turns a damaged file into a
// password failure.
TEST(Extract, UnreadableFilesFailWithTheReadersDescription) {
  PdfBuilder strange_lock;
  const int pages = strange_lock.add("<< /Type /Pages /Kids [] /Count 0 >>");
  std::string strange = with_catalog(strange_lock, pages);
  // The same file with an encryption dictionary of a kind no password opens.
  const std::string trailer = "trailer\n<< ";
  // Splices /Encrypt and /ID in right after the trailer dictionary opens; the filter is no
  // standard handler, so the reader names it in the message.
  strange.replace(
      strange.find(trailer), trailer.size(),
      trailer +
          "/Encrypt << /Filter /VendorLock /V 1 /R 2 /O <00> /U <00> /P -4 >> "
          "/ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>] ");

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"text, not a PDF", "Date,Description,Amount\n2025-01-02,Coffee,-3.50\n",
       "could not read PDF: the file is damaged or is not a PDF"},
      {"no bytes at all", "", "could not read PDF: the file is damaged or is not a PDF"},
      {"a PDF cut after its header", kStatement.substr(0, 20),
       "could not read PDF: the file is damaged or is not a PDF"},
      {"an encryption scheme without passwords", strange,
       "could not read PDF: unsupported encryption method VendorLock"},
  };
  // Each case runs twice, without and with a password.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(read_pdf(c.bytes)), c.message);
    EXPECT_EQ(failure_of(read_pdf(c.bytes, "pw")), c.message);
  }
}

// A page tree with no kids is a success with no pages and no rows, not a failure.
TEST(Extract, EmptyPageTreeGivesNoPages) {
  PdfBuilder b;
  const int pages = b.add("<< /Type /Pages /Kids [] /Count 0 >>");
  auto result = read_pdf(with_catalog(b, pages));
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_TRUE(result->pages.empty());
  EXPECT_TRUE(result->rows.empty());
  EXPECT_EQ(result->file_type, FileType::kPdf);
}

// A page tree that counts five pages but holds only the first two.
std::string five_pages_counted_two_present() {
  PdfBuilder b;
  // The page tree's number is reserved first because each page's /Parent must name it, while the
  // tree's own dictionary, listing those pages, can only be written with set afterwards.
  const int pages = b.reserve();
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  std::string kids;
  for (int n = 1; n <= 2; ++n) {
    const int content =
        b.add(PdfBuilder::stream("", fmt::format("BT /F1 10 Tf 20 180 Td (Page {}) Tj ET", n)));
    const int page =
        b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] /Resources << "
                          "/Font << /F1 {} 0 R >> >> "
                          "/Contents {} 0 R >>",
                          pages, font, content));
    kids += fmt::format("{} 0 R ", page);
  }
  // /Count claims 5 pages while /Kids lists 2, so pages 3 to 5 cannot be found.
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count 5 >>", kids));
  return with_catalog(b, pages);
}

// Pages are read in order, and the first one that cannot be read ends the whole read with its
// number: pages 1 and 2 read fine, page 3 fails, and nothing partial is returned.
TEST(Extract, FirstUnreadablePageFailsTheWholeRead) {
  EXPECT_EQ(failure_of(read_pdf(five_pages_counted_two_present())),
            "could not read PDF page 3: the page is missing from the page tree");
}

// Inputs that could make the PDF library print warnings (a cut-off object, a cross-reference table
// that must be rebuilt, both password failures and a missing page) are read while descriptor 2
// points at a file, which must stay empty.
TEST(Extract, WritesNothingToStandardError) {
  const std::string locked = encrypted(kStatement, "--encrypt user-pw owner-pw 256");
  std::string damaged = kStatement;
  // Renaming the xref keyword forces the reader to rebuild the cross-reference table; the repaired
  // file still gives the same pages.
  damaged.replace(damaged.find("xref"), 4, "xraf");

  TempDir dir;
  const std::string capture = (dir / "stderr.txt").string();
  // Flushing first keeps output buffered earlier out of the capture file.
  fflush(stderr);
  // A copy of the real standard error, restored after the reads.
  const int saved = dup(2);
  const int sink = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(sink, 0);
  // From here descriptor 2 writes to the capture file; the sink descriptor is closed because
  // descriptor 2 now holds the file open.
  dup2(sink, 2);
  close(sink);
  const auto garbage = read_pdf("%PDF-1.7\n1 0 obj << /Type /Catalog");
  const auto repaired = read_pdf(damaged);
  const auto no_password = read_pdf(locked);
  const auto wrong_password = read_pdf(locked, "nope");
  const auto missing_page = read_pdf(five_pages_counted_two_present());
  // Flushing again moves anything buffered during the reads into the capture file before the real
  // standard error returns.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);

  // The checks come only after standard error is restored, so gtest's own failure output is not
  // captured.
  EXPECT_FALSE(garbage.ok());
  EXPECT_EQ(pages_or_failure(repaired), kStatementPages);
  EXPECT_FALSE(no_password.ok());
  EXPECT_FALSE(wrong_password.ok());
  EXPECT_FALSE(missing_page.ok());
  auto written = fs::read_file(capture);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, "");
}

// Four threads each read 20 times, even-numbered threads the plain file and odd ones the encrypted
// copy, all with the user password; all 80 results must equal kStatementPages, so no read may
// disturb another running at the same time.
TEST(Extract, ConcurrentReadsGiveIdenticalTexts) {
  const std::string locked = encrypted(kStatement, "--encrypt user-pw owner-pw 256");
  // Per thread, the pages of every round.
  std::vector<std::vector<std::vector<std::string>>> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // Each thread appends only to its own results[i], so no lock is needed; i is copied into the
    // lambda.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round)
        results[i].push_back(
            pages_or_failure(read_pdf(i % 2 == 0 ? kStatement : locked, "user-pw")));
    });
  }
  // Every thread is joined before any result is checked.
  for (auto& t : threads) t.join();
  for (const auto& rounds : results)
    for (const auto& pages : rounds) EXPECT_EQ(pages, kStatementPages);
}

// For tables the extension only picks the spreadsheet branch, .xls and .xlsx alike, and the bytes
// decide the format: xlsx bytes under .XLS, the xls fixture under .xlsx and xlsb contents under
// .xlsx all read, while a .xlsb name is refused outright and a CSV ignores the sheet asked for.
TEST(Extract, TablesTakeTheirBranchFromTheExtensionAndTheirFormatFromTheBytes) {
  odk::testing::XlsxBook book;
  book.sheets = {
      {"First", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>1</v></c></row>"},
      {"Second", "<row r=\"2\"><c r=\"B2\"><v>2</v></c></row>"}};
  const std::string xlsx = odk::testing::xlsx_file(book);
  odk::testing::xlsb::Book binary;
  // A single sheet whose row 0 holds the real 4 in column 0, read back as "4".
  binary.sheets = {{"S", odk::testing::xlsb::row(0) + odk::testing::xlsb::real(0, 4)}};
  const std::string xlsb = odk::testing::xlsb::file(binary);
  // A workbook fixture expected to hold 3 on its sheet named "Last".
  auto xls = fs::read_file(std::string(ODK_FIXTURES_DIR) + "/parse/statement-book.xls");
  ASSERT_TRUE(xls.ok());

  struct Case {
    const char* name;
    const char* path;
    std::string bytes;
    std::optional<std::string> sheet;
    std::vector<std::vector<std::string>> rows;
    FileType type;
    const char* failure;
  } cases[] = {
      {"csv",
       "export.CSV",
       "Date,Amount\n2025-01-02,-3.50\n",
       std::nullopt,
       {{"Date", "Amount"}, {"2025-01-02", "-3.50"}},
       FileType::kCsv,
       nullptr},
      {"csv ignores the sheet", "export.csv", "a\n", "Second", {{"a"}}, FileType::kCsv, nullptr},
      {"empty csv", "export.csv", "", std::nullopt, {}, FileType::kCsv, nullptr},
      {"bad csv",
       "export.csv",
       "Caf\xE9\n",
       std::nullopt,
       {},
       FileType::kCsv,
       "could not read CSV: record 1 (line 1) is not valid UTF-8 in field 1"},
      {"xlsx", "statement.xlsx", xlsx, std::nullopt, {{"1", "true"}}, FileType::kExcel, nullptr},
      {"xlsx under an xls name",
       "statement.XLS",
       xlsx,
       "Second",
       {{"2"}},
       FileType::kExcel,
       nullptr},
      {"xls under an xlsx name",
       "statement.xlsx",
       *xls,
       "Last",
       {{"3"}},
       FileType::kExcel,
       nullptr},
      {"xlsb contents under an xlsx name",
       "statement.xlsx",
       xlsb,
       std::nullopt,
       {{"4"}},
       FileType::kExcel,
       nullptr},
      {"xlsb name",
       "statement.xlsb",
       xlsb,
       std::nullopt,
       {},
       FileType::kExcel,
       "not a PDF, CSV or Excel file"},
      {"random bytes",
       "statement.xls",
       "\x01\x02 not a workbook",
       std::nullopt,
       {},
       FileType::kExcel,
       "could not read Excel file: Cannot detect file format"},
      {"a PDF under an xlsx name",
       "statement.xlsx",
       kStatement,
       std::nullopt,
       {},
       FileType::kExcel,
       "could not read Excel file: Cannot detect file format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each table read is given a password to show that tables ignore it.
    auto result = read(c.path, c.bytes, std::string("ignored password"), c.sheet);
    if (c.failure) {
      EXPECT_EQ(failure_of(result), c.failure);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result->rows, c.rows);
    EXPECT_EQ(result->file_type, c.type);
    // A successful table read counts as exactly one page text, whatever its rows.
    ASSERT_EQ(result->page_texts().size(), 1u);
  }
}

// A statement file past the size limit is refused by name before it is read; one at the limit is
// read. Sparse files keep the test cheap on disk.
TEST(Extract, StatementFilesAboveTheSizeLimitAreRefusedByName) {
  TempDir dir;
  // Writes four bytes, then stretches the file with resize_file, which leaves the rest unwritten,
  // so even a file past the limit costs almost no disk.
  const auto sized = [&](const char* name, std::uint64_t size) {
    const std::filesystem::path path = dir / name;
    EXPECT_TRUE(fs::write_file(path, "a,b\n").ok());
    std::filesystem::resize_file(path, size);
    return path;
  };
  const std::string refused = "the statement file 'big.csv' is larger than the limit of 64 MiB";
  // One byte over kMaxStatementBytes fails, naming the file by its base name; exactly
  // kMaxStatementBytes reads in full.
  EXPECT_EQ(read_file(sized("big.csv", kMaxStatementBytes + 1)).error().display(), refused);
  auto at_limit = read_file(sized("at-limit.csv", kMaxStatementBytes));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().display();
  EXPECT_EQ(at_limit->size(), kMaxStatementBytes);
  EXPECT_EQ(read_file(dir / "missing.csv").ok(), false);

  // Bytes read some other way meet the same limit.
  std::string bytes = at_limit->str();
  // One byte over the limit; the full path "/statements/big.csv" is reported by its base name,
  // giving the same message as read_file.
  bytes += '\n';
  EXPECT_EQ(failure_of(read("/statements/big.csv", bytes, std::nullopt, std::nullopt)), refused);
}

}  // namespace
}  // namespace odk::parse::extract
