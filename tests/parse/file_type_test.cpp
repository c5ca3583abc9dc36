/*
 * Tests the mapping between paths, FileType values, their words and their JSON form. file_type_of
 * decides by the last extension only, in any letter case, and gives no type for names without an
 * extension or with an unsupported one. file_type_word and kFileTypeWords give one exact
 * lower-case word per type, and file_type_json puts that word, or null when there is no type, into
 * a reply.
 */
#include "parse/file_type.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string_view>

#include "util/json.h"

namespace odk::parse {
namespace {

// The type whose word in kFileTypeWords is exactly `word` (letter case included), none for any
// other: the list the plugin reader takes the words from.
std::optional<FileType> file_type_from_word(std::string_view word) {
  // The index in kFileTypeWords is cast to FileType, so the list has to follow the enum's order.
  for (size_t i = 0; i < std::size(kFileTypeWords); ++i)
    if (kFileTypeWords[i] == word) return static_cast<FileType>(i);
  return std::nullopt;
}

// Letter case is ignored and earlier extensions don't count ("report.tar.csv" is CSV,
// "archive.pdf.zip" is nothing); a name that starts with its only dot, a trailing dot, a directory
// path and invalid UTF-8 after the dot give no type, and so do xlsb, ods, xlsm, tsv and txt.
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

// Each type's word maps back to that type, while capitalised words or an extension such as "xlsx"
// map to none.
TEST(FileType, WordsAreExactAndLowerCase) {
  for (auto type : {FileType::kPdf, FileType::kCsv, FileType::kExcel})
    EXPECT_EQ(file_type_from_word(file_type_word(type)), type);
  EXPECT_EQ(file_type_from_word("PDF"), std::nullopt);
  EXPECT_EQ(file_type_from_word("Excel"), std::nullopt);
  EXPECT_EQ(file_type_from_word("xlsx"), std::nullopt);
}

// The dumped reply keeps "fileType" after "path", holding the type's word as a string or null when
// there is none.
TEST(FileType, JsonMemberOfAReply) {
  struct Case {
    std::optional<FileType> type;
    const char* json;
  } cases[] = {
      {FileType::kPdf, R"({"path":"a","fileType":"pdf"})"},
      {FileType::kCsv, R"({"path":"a","fileType":"csv"})"},
      {FileType::kExcel, R"({"path":"a","fileType":"excel"})"},
      {std::nullopt, R"({"path":"a","fileType":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Json reply = {{"path", "a"}};
    reply["fileType"] = file_type_json(c.type);
    EXPECT_EQ(json::dump(reply), c.json);
  }
}

}  // namespace
}  // namespace odk::parse
