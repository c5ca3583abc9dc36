/*
 * Checks the naming rules for saved statements. safe_name turns a raw name into a file name,
 * is_statement_file accepts only certain extensions, and file_prefix builds the "<account> -
 * <institution> - " start of a saved file's name. It also checks how a fetched-file record
 * serialises to JSON.
 */
#include "config/statement_layout.h"

#include <gtest/gtest.h>

#include "support/accounts.h"
#include "util/json.h"

namespace odk::config {
namespace {

using testing::account_with;
using testing::sender_with;

// safe_name replaces path and control characters (including NUL and C1 controls) with '_'. It
// trims spaces and dots from both ends and keeps inner ones, and it gives "unnamed" when nothing
// is left. Non-ASCII letters pass through unchanged. In "../x.pdf" the leading dots are trimmed
// and the slash becomes '_'.
TEST(StatementLayout, SafeName) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  Statement: Jan/Feb?  ", "Statement_ Jan_Feb_"},
      {" ..report.. ", "report"},
      {"a.b", "a.b"},
      {"x\ty", "x_y"},
      {"", "unnamed"},
      {"   ", "unnamed"},
      {"...", "unnamed"},
      {"..", "unnamed"},
      {"\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB6"
       "d\xC3\xA9",
       "\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB6"
       "d\xC3\xA9"},
      {"a\"*<>\\|b", "a______b"},
      {std::string("a\0b", 3), "a_b"},
      {"a\xC2\x85"
       "b",
       "a_b"},  // U+0085, a C1 control
      {"../x.pdf", "_x.pdf"},
      {". . x . .", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safe_name(c.in), c.out);
  }
}

// Only the part after the last dot counts, case-insensitively, and it must be pdf, xlsx, xls or
// csv. So ".pdf" qualifies, while "x.pdf.zip", "pdf" and "x." do not.
TEST(StatementLayout, IsStatementFile) {
  struct Case {
    const char* name;
    bool statement;
  };
  const Case cases[] = {
      {"REPORT.PDF", true}, {"x.Xlsx", true}, {"a.b.csv", true}, {".pdf", true},
      {"x.xls", true},      {"pdf", false},   {"x.", false},     {"x.pdf.zip", false},
      {"x.xlsb", false},    {"x.ods", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_statement_file(c.name), c.statement);
  }
}

// A blank account label falls back to the account's e-mail. A blank institution falls back to the
// sender address under safe_name's rules, so "a/b:c@bank" becomes "a_b_c@bank".
TEST(StatementLayout, FilePrefix) {
  struct Case {
    const char* name;
    config::EmailAccount account;
    config::WatchedSender sender;
    const char* prefix;
  };
  const Case cases[] = {
      {"labels", account_with("Personal", "me@x.org", ""), sender_with("First Bank", "b@bank"),
       "Personal - First Bank - "},
      {"blank label uses the e-mail", account_with("  ", "me@x.org", ""),
       sender_with("First Bank", "b@bank"), "me@x.org - First Bank - "},
      {"blank institution uses the address, made safe", account_with("Personal", "me@x.org", ""),
       sender_with(" ", "a/b:c@bank"), "Personal - a_b_c@bank - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_prefix(c.account, c.sender), c.prefix);
  }
}

// Keys are camelCase, the date is written as YYYY-MM-DD and the save status as a string.
TEST(StatementLayout, FetchedFileJson) {
  FetchedFile file;
  file.received = std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::month{3},
                                              std::chrono::day{7}};
  file.sender_id = "s1";
  file.sender = "b@bank";
  file.institution = "First Bank";
  file.subject = "Your statement";
  file.file_name = "P - First Bank - m.pdf";
  file.path = "/x/m.pdf";
  file.save = SaveStatus::kAlreadySaved;
  EXPECT_EQ(Json(file).dump(),
            R"({"received":"2024-03-07","senderId":"s1","sender":"b@bank","institution":)"
            R"("First Bank","subject":"Your statement","fileName":"P - First Bank - m.pdf",)"
            R"("path":"/x/m.pdf","save":"alreadySaved","message":null})");
  // A default record serialises with empty strings, null for received and path, and "failed" as
  // its save status.
  FetchedFile failed;
  failed.message = "Could not save: x";
  EXPECT_EQ(Json(failed).dump(),
            R"({"received":null,"senderId":"","sender":"","institution":"","subject":"",)"
            R"("fileName":"","path":null,"save":"failed","message":"Could not save: x"})");
}

}  // namespace
}  // namespace odk::config
