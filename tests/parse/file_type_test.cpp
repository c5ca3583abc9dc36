#include "parse/file_type.h"

#include <gtest/gtest.h>

namespace odk::parse {
namespace {

TEST(FileType, KindComesFromTheLastExtensionOnly) {
  struct Case {
    const char* path;
    std::optional<FileType> kind;
  } cases[] = {
      {"Statement.PDF", FileType::kPdf},
      {"statement.Pdf", FileType::kPdf},
      {"/home/u/Statements/2025-01/statement.pdf", FileType::kPdf},
      {"export.CSV", FileType::kCsv},
      {"report.tar.csv", FileType::kCsv},
      {"accounts.XLS", FileType::kExcel},
      {"accounts.xlsx", FileType::kExcel},
      {"archive.pdf.zip", std::nullopt},
      {".pdf", std::nullopt},
      {"statement.", std::nullopt},
      {"statement", std::nullopt},
      {"..", std::nullopt},
      {"/tmp/dir/", std::nullopt},
      {"accounts.xlsb", std::nullopt},
      {"accounts.ods", std::nullopt},
      {"accounts.xlsm", std::nullopt},
      {"data.tsv", std::nullopt},
      {"notes.txt", std::nullopt},
      {"bad.\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_type_of(c.path), c.kind);
  }
}

TEST(FileType, WordsAreExactAndLowerCase) {
  for (auto type : {FileType::kPdf, FileType::kCsv, FileType::kExcel})
    EXPECT_EQ(file_type_from_word(file_type_word(type)), type);
  EXPECT_EQ(file_type_from_word("PDF"), std::nullopt);
  EXPECT_EQ(file_type_from_word("Excel"), std::nullopt);
  EXPECT_EQ(file_type_from_word("xlsx"), std::nullopt);
}

}  // namespace
}  // namespace odk::parse
