/*
 * Tests AppError's text forms and the Result and Status helpers. to_command_error yields the
 * display text as a JSON string literal, and fs read errors carry the OS error number.
 * invalid(cause) keeps the cause's display text, and debug names the variant. The ODK_ macros
 * return the first error they meet.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include "util/fs.h"

namespace odk {
namespace {

TEST(AppError, CommandErrorIsTheDisplayTextAsOneJsonString) {
  struct Case {
    const char* name;
    AppError error;
    const char* json;
  } cases[] = {
      {"invalid has no prefix", AppError::invalid("Email account not found"),
       "\"Email account not found\""},
      {"mail has one blank after the colon", AppError::mail("x"), "\"mail error: x\""},
      {"empty invalid", AppError::invalid(""), "\"\""},
      {"yaml read", AppError::yaml_read("line 2 column 3: bad"),
       "\"could not read YAML: line 2 column 3: bad\""},
      {"yaml write", AppError::yaml_write("w"), "\"could not write YAML: w\""},
      {"keyring", AppError::keyring("locked"), "\"keyring error: locked\""},
      {"quotes are escaped", AppError::invalid("say \"hi\""), "\"say \\\"hi\\\"\""},
      {"invalid utf-8 is replaced", AppError::invalid("a\xff"), "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text includes the surrounding quotes, escaped inner quotes, and U+FFFD in place
    // of a byte that is not valid UTF-8.
    EXPECT_EQ(c.error.to_command_error(), c.json);
  }
}

TEST(AppError, ReadingAMissingFileIsAnOsError) {
  auto result = fs::read_file("/nonexistent");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), AppError::Kind::kIo);
  // The display joins the system's message with "(os error N)"; on Linux, 2 is ENOENT.
  EXPECT_EQ(result.error().display(), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(result.error().os_error(), 2);
}

TEST(AppError, InvalidFromACauseCarriesItsDisplayText) {
  const AppError cases[] = {AppError::io_message("disk full"), AppError::mail("x"),
                            AppError::invalid("as it is")};
  for (const AppError& cause : cases) {
    SCOPED_TRACE(cause.debug());
    // The wrapped error becomes kInvalid, yet it shows exactly the cause's text, whatever prefix
    // that text carries.
    const AppError wrapped = AppError::invalid(cause);
    EXPECT_EQ(wrapped.kind(), AppError::Kind::kInvalid);
    EXPECT_EQ(wrapped.display(), cause.display());
  }
}

TEST(AppError, DebugFormNamesTheVariant) {
  EXPECT_EQ(AppError::mail("x").debug(), "Mail(\"x\")");
  EXPECT_EQ(AppError::invalid("").debug(), "Invalid(\"\")");
}

// An AppError converts to a failed Result<int>, and a plain int to a successful one.
Result<int> half(int n) {
  if (n % 2 != 0) return AppError::invalid("odd");
  return n / 2;
}

Result<int> quarter(int n) {
  // If half fails, quarter returns that error at once. For quarter(6), half gives 3, and the
  // second half fails with "odd".
  ODK_ASSIGN_OR_RETURN(int h, half(n));
  ODK_ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

Status check_even(int n) {
  // ODK_TRY drops the value and returns only the error.
  ODK_TRY(half(n));
  // An empty Status is success.
  return {};
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  ASSERT_FALSE(quarter(6).ok());
  EXPECT_EQ(quarter(6).error().display(), "odd");
  EXPECT_TRUE(check_even(4).ok());
  EXPECT_EQ(check_even(3).error().display(), "odd");
}

}  // namespace
}  // namespace odk
