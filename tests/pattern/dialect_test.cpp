/*
 * Checks how translate() rewrites patterns in the dialect for the RE2 and PCRE2 targets. The first
 * test compares the rewritten text for each construct against expected text for both targets. The
 * second checks the boundary and ascii_class flags on the RE2 result. The third checks that some
 * patterns are refused for RE2 and gives the exact error detail for each.
 */
#include "pattern/dialect.h"

#include <gtest/gtest.h>

namespace odk::regex {
namespace {

// What each engine is given for a construct of the dialect: one reading decides its meaning.
TEST(Dialect, WritesEachConstructInEachEnginesSyntax) {
  // Whenever a PCRE2 rewrite uses a boundary, its look-arounds call the group w through (?&w), and
  // this definition is appended once at the end of the text.
  const std::string word_definition = "(?(DEFINE)(?<w>[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]))";
  // Expected texts are std::string so that the PCRE2 ones can be built by concatenation with
  // word_definition.
  struct Case {
    const char* name;
    const char* pattern;
    std::string re2;
    std::string pcre2;
  } cases[] = {
      {"extended mode keeps a class whole", "(?x)[a ]b # c", "[a ]b", "[a ]b"},
      {"extended mode in a scoped group", "(?x: a b ) c", "(?:ab) c", "(?:ab) c"},
      {"a count loses its leading zeros", "\\d{04}", "\\p{Nd}{4}", "\\p{Nd}{4}"},
      {"an open range loses its leading zeros", "a{02,}", "a{2,}", "a{2,}"},
      {"a brace that is no count stays", "a{x}", "a{x}", "a{x}"},
      {"a folded property is not folded", "(?i)\\p{Lu}", "(?i)(?-i:\\p{Lu})", "(?i)\\p{Lu}"},
      {"a folded class sets its properties apart", "(?i)[\\p{Lu}x]", "(?i)(?:[x]|(?-i:[\\p{Lu}]))",
       "(?i)[\\p{Lu}x]"},
      {"a folded negated property class", "(?i)[^\\p{Lu}]", "(?i)(?-i:[^\\p{Lu}])",
       "(?i)[^\\p{Lu}]"},
      {"a property without folding stays", "\\pL", "\\pL", "\\pL"},
      {"PCRE2 gets groups without names", "(?P<1st>a)(?<b>c)", "(?P<1st>a)(?P<b>c)", "(a)(c)"},
      {"boundaries", "\\b\xC3\xA9\\B", "\\b\xC3\xA9\\B",
       "(?(?<=(?&w))(?!(?&w))|(?=(?&w)))\xC3\xA9(?(?<=(?&w))(?=(?&w))|(?!(?&w)))" +
           word_definition},
      {"quoted text to the end after a boundary", "\\b\\Qa b", "\\b\\Qa b",
       "(?(?<=(?&w))(?!(?&w))|(?=(?&w)))\\Qa b\\E" + word_definition},
      {"a boundary after quoted text that ends", "\\Qa\\E\\b", "\\Qa\\E\\b",
       "\\Qa\\E(?(?<=(?&w))(?!(?&w))|(?=(?&w)))" + word_definition},
      {"letters read with and without folding", "b|(?i:b)", "b|(?i:(?:b{1}))", "b|(?i:b)"},
      {"letters read with folding only", "(?i)ab|cd", "(?i)ab|cd", "(?i)ab|cd"},
      {"POSIX classes are ASCII", "[[:digit:]]", "[[:digit:]]", "[\\x{30}-\\x{39}]"},
      {"negated POSIX classes", "[[:^alpha:]]", "[[:^alpha:]]",
       "[\\x{0}-\\x{40}\\x{5B}-\\x{60}\\x{7B}-\\x{10FFFF}]"},
      {"non-word in a class", "[\\W\\d]", "[\\W\\p{Nd}]",
       "(?:[\\p{Nd}]|[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}])"},
      {"vertical tab", "\\v", "\\v", "\\x{0B}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT_TRUE ends the test at the first refusal, before re2-> is dereferenced.
    auto re2 = translate(c.pattern, Target::kRe2);
    ASSERT_TRUE(re2.ok());
    EXPECT_EQ(re2->text, c.re2);
    auto pcre2 = translate(c.pattern, Target::kPcre2);
    ASSERT_TRUE(pcre2.ok());
    EXPECT_EQ(pcre2->text, c.pcre2);
  }
}

// The boundary flag is set for \b or \B outside a class, but not for [\b]. The ascii_class flag is
// set for a class that holds \W beside another member, but not for a lone \W.
TEST(Dialect, SaysWhatTheEnginesCannotTellApart) {
  struct Case {
    const char* pattern;
    bool boundary;
    bool ascii_class;
  } cases[] = {
      {"\\bab", true, false},  {"a\\Bb", true, false}, {"[\\b]", false, false},
      {"[\\Wa]", false, true}, {"\\W", false, false},  {"ab", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re2 = translate(c.pattern, Target::kRe2);
    ASSERT_TRUE(re2.ok());
    EXPECT_EQ(re2->boundary, c.boundary);
    EXPECT_EQ(re2->ascii_class, c.ascii_class);
  }
}

// Only the RE2 target is asked here, and the error detail must equal the expected message word for
// word.
TEST(Dialect, RefusesWhatNoEngineMayAnswer) {
  struct Case {
    const char* pattern;
    const char* description;
  } cases[] = {
      {"a(?=b)", "look-around, including look-ahead and look-behind, is not supported"},
      {"(a)\\1", "back-references are not supported"},
      {"(?i)[^\\p{Lu}x]",
       "a negated class that holds a property and other members cannot be case-insensitive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re2 = translate(c.pattern, Target::kRe2);
    ASSERT_FALSE(re2.ok());
    EXPECT_EQ(re2.error().detail(), c.description);
  }
}

}  // namespace
}  // namespace odk::regex
