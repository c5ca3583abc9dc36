/*
 * Checks the Unicode text helpers. trim and is_blank treat White_Space characters beyond ASCII as
 * space, lossy_utf8 and path_text replace invalid bytes, to_lower lowers non-ASCII capitals, and
 * folded lowers a text and keeps only its letters and digits.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace odk::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  abc  ", "abc"},
      {"\xC2\xA0\xC2\xA0"
       "abc\xE3\x80\x80",
       "abc"},  // NBSP and ideographic space
      {"\t\n\r abc \x0B\x0C", "abc"},
      {"\xE2\x80\x83x y\xE2\x80\xA8", "x y"},  // em space, line separator
      {"\xC2\x85"
       "a"
       "\xE2\x80\xAF",
       "a"},  // NEL, narrow NBSP
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero-width space is not White_Space
      {"", ""},
      {"\xC2\xA0", ""},
      {"a\xff ", "a\xff"},
  };
  // The last case shows that trim removes only the space after an invalid byte and keeps the byte
  // itself, while a text of one no-break space trims to empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

TEST(Text, BlankMeansOnlyWhiteSpace) {
  // An empty text counts as blank, the same as a text of only white space.
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\xE3\x80\x80\n"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Text, LossyUtf8ReplacesEachInvalidSubpart) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"/tmp/a\xFF"
       "b",
       "/tmp/a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
  }
  // path_text gives the same replacement for a filesystem path whose bytes are not UTF-8.
  EXPECT_EQ(path_text(std::filesystem::path("/x/\xFF")), "/x/\xEF\xBF\xBD");
}

TEST(Text, ToLowerIsUnicodeAware) {
  EXPECT_EQ(to_lower("ÄBC Straße"), "äbc straße");
  EXPECT_EQ(to_lower("HDFC"), "hdfc");
}

TEST(Text, FoldedDropsCaseSpacingAndPunctuation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Shop, Main St.", "shopmainst"},
      {"SHOP  MAIN\tST", "shopmainst"},
      {"POS*1234 Café-Bar €5", "pos1234cafébar5"},
      {" \u00a0.,;", ""},
  };
  // For example, "POS*1234 Café-Bar €5" keeps its letters, digits and the accented é, drops the
  // asterisk, hyphen, spaces and euro sign, and gives "pos1234cafébar5".
  for (const Case& c : cases) EXPECT_EQ(folded(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace odk::text
