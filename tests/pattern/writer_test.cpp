/*
 * Tests write_pattern, which turns a parsed tree into pattern text for a Target, either RE2 or
 * PCRE2, and reports flags on the resulting Translation. The helper written parses first and hands
 * any parse error back unchanged, so the results can come from either stage. The tests compare the
 * text for both engines, check the flags that mark boundaries and mixed \W classes, and check the
 * refusals the writer adds to the parser's own.
 */
#include "pattern/writer.h"

#include <gtest/gtest.h>

#include "pattern/syntax.h"

namespace odk::regex {
namespace {

// The pattern read into its tree and written for a target.
Result<Translation> written(std::string_view pattern, Target target) {
  auto syntax = parse_pattern(pattern);
  // A failed parse returns its error as the result, so the text of a parser refusal reaches the
  // caller just as a writer refusal would.
  if (!syntax.ok()) return std::move(syntax).error();
  return write_pattern(*syntax, target);
}

// What each engine is given for a construct of the dialect: one reading decides its meaning.
TEST(Writer, WritesEachConstructInEachEnginesSyntax) {
  // PCRE2 output gets a definition of the subroutine w, one word character: a letter, a mark, a
  // decimal digit or connector punctuation. From the cases, it is appended once at the end of any
  // pattern that holds \b or \B.
  const std::string word_definition = "(?(DEFINE)(?<w>[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]))";
  // \b spelled on w: if the character before is a word character, the next must not be one;
  // otherwise the next must be one. \B swaps the two look-aheads, as the boundaries case shows.
  const std::string at_boundary = "(?(?<=(?&w))(?!(?&w))|(?=(?&w)))";
  // The expected strings are std::string so the PCRE2 ones can be built from the two pieces above.
  // In the RE2 column, a folded letter is wrapped as (?:b{1}) only where the same pattern also
  // reads letters without folding, as in "b|(?i:b)"; "(?i)ab|cd" stays as written.
  struct Case {
    const char* name;
    const char* pattern;
    std::string re2;
    std::string pcre2;
  } cases[] = {
      {"extended mode keeps a class whole", "(?x)[a ]b # c", "[a ]b", "[a ]b"},
      {"extended mode keeps # in a class", "(?x)[#]b", "[#]b", "[#]b"},
      {"extended mode in a scoped group", "(?x: a b ) c", "(?:ab) c", "(?:ab) c"},
      {"a count loses its leading zeros", "\\d{04}", "\\p{Nd}{4}", "\\p{Nd}{4}"},
      {"an open range loses its leading zeros", "a{02,}", "a{2,}", "a{2,}"},
      // RE2 would read "a{02}" as text, PCRE2 as a count: the tree reads a count.
      {"extended mode drops white space inside a count", "(?x)a{ 02}", "a{2}", "a{2}"},
      // The comment runs to the line's end, so the brace opens no count.
      {"a comment inside braces", "(?x)a{#\n2}", "a\\{2\\}", "a\\{2\\}"},
      {"a brace that is no count stays", "a{x}", "a\\{x\\}", "a\\{x\\}"},
      {"a folded property is not folded", "(?i)\\p{Lu}", "\\p{Lu}", "\\p{Lu}"},
      {"a property after folded letters", "(?i)a\\p{Lu}", "(?i)a(?-i:\\p{Lu})", "(?i)a\\p{Lu}"},
      {"a folded class sets its properties apart", "(?i)[\\p{Lu}x]", "(?i)(?:[x]|(?-i:[\\p{Lu}]))",
       "(?i)[\\p{Lu}x]"},
      {"a folded negated property class", "(?i)[^\\p{Lu}]", "\\P{Lu}", "\\P{Lu}"},
      {"a folded negated class without letters", "(?i)a[^\\p{Lu}0-9]", "(?i)a(?-i:[^0-9\\p{Lu}])",
       "(?i)a[^\\p{Lu}0-9]"},
      {"a property without folding stays", "\\pL", "\\pL", "\\pL"},
      {"PCRE2 gets groups without names", "(?P<1st>a)(?<b>c)", "(?P<1st>a)(?P<b>c)", "(a)(c)"},
      {"boundaries", "\\b\xC3\xA9\\B", "\\b\xC3\xA9\\B",
       at_boundary + "\xC3\xA9(?(?<=(?&w))(?=(?&w))|(?!(?&w)))" + word_definition},
      {"a repeated boundary", "\\b+", "(?:\\b)+", "(?:" + at_boundary + ")+" + word_definition},
      {"quoted text to the end after a boundary", "\\b\\Qa b", "\\ba b",
       at_boundary + "a b" + word_definition},
      {"a boundary after quoted text that ends", "\\Qa\\E\\b", "a\\b",
       "a" + at_boundary + word_definition},
      {"quoted metacharacters", "\\Q.*[\\E", "\\.\\*\\[", "\\.\\*\\["},
      {"letters read with and without folding", "b|(?i:b)", "b|(?i:(?:b{1}))", "b|(?i:b)"},
      {"quoted letters read without folding", "\\Qb\\E|(?i:b)", "b|(?i:(?:b{1}))", "b|(?i:b)"},
      {"letters read with folding only", "(?i)ab|cd", "(?i)ab|cd", "(?i)ab|cd"},
      {"folding to the end of the group", "a(?i)b|c", "a(?i)(?:b{1})|(?:c{1})", "a(?i)b|c"},
      {"folding switched off", "(?i)a(?-i)b1", "(?i)(?:a{1})(?-i)b1", "(?i)a(?-i)b1"},
      {"folding only where letters are read", "(?i)1\\.(?-i)2", "1\\.2", "1\\.2"},
      {"folding ends with its group", "((?i)a)a", "((?i)(?:a{1}))a", "((?i)a)a"},
      {"dot-all, lines and ungreedy on the nodes", "(?sU)a.*(?m)^$", "a(?s:.)*?(?m:^)(?m:$)",
       "a(?s:.)*?(?m:^)(?m:$)"},
      {"anchors of the whole text", "\\Aa\\z", "^a$", "^a$"},
      {"POSIX classes are ASCII", "[[:digit:]]", "[[:digit:]]", "[\\x{30}-\\x{39}]"},
      {"negated POSIX classes", "[[:^alpha:]]", "[[:^alpha:]]",
       "[\\x{0}-\\x{40}\\x{5B}-\\x{60}\\x{7B}-\\x{10FFFF}]"},
      {"non-word in a class", "[\\W\\d]", "[\\W\\p{Nd}]",
       "(?:[\\p{Nd}]|[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}])"},
      {"non-space in a negated class", "[^\\Sa]",
       "[^\\x00-\\x08\\x0E-\\x1F!-\\x{84}\\x{86}-\\x{9F}"
       "\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-"
       "\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}a]",
       "(?:(?![a])[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
       "\\x{205F}\\x{3000}])"},
      {"a class of one Perl class is that class", "[\\W][^\\d]",
       "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]\\P{Nd}", "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]\\P{Nd}"},
      {"class members that need escaping", "[]\\^a-][\\\\]", "[\\]\\^a\\-][\\\\]",
       "[\\]\\^a\\-][\\\\]"},
      {"control characters and the vertical tab", "\\t\\v", "\\x{9}\\x{B}", "\\x{9}\\x{B}"},
      {"a code point that is no character", "\\x{D800}", "\\x{D800}", "\\x{D800}"},
  };
  // Each pattern is parsed and written once for each target, and both must succeed before their
  // texts are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto re2 = written(c.pattern, Target::kRe2);
    ASSERT_TRUE(re2.ok()) << re2.error().detail();
    EXPECT_EQ(re2->text, c.re2);
    auto pcre2 = written(c.pattern, Target::kPcre2);
    ASSERT_TRUE(pcre2.ok()) << pcre2.error().detail();
    EXPECT_EQ(pcre2->text, c.pcre2);
  }
}

// From the cases, the RE2 boundary flag and the PCRE2 word_class_group flag are set together, and
// only for patterns with \b or \B. ascii_class is set only on RE2, and only for a class that mixes
// \W with other members: \W alone and [\W] leave it false.
TEST(Writer, SaysWhatTheEnginesCannotTellApart) {
  struct Case {
    const char* pattern;
    bool boundary;
    bool ascii_class;
  } cases[] = {
      {"\\bab", true, false}, {"a\\Bb", true, false},  {"[\\Wa]", false, true},
      {"\\W", false, false},  {"[\\W]", false, false}, {"ab", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re2 = written(c.pattern, Target::kRe2);
    ASSERT_TRUE(re2.ok());
    EXPECT_EQ(re2->boundary, c.boundary);
    EXPECT_EQ(re2->ascii_class, c.ascii_class);
    auto pcre2 = written(c.pattern, Target::kPcre2);
    ASSERT_TRUE(pcre2.ok());
    EXPECT_EQ(pcre2->word_class_group, c.boundary);
    EXPECT_FALSE(pcre2->ascii_class);
  }
}

// Only the RE2 target is checked here. The first two refusals come from the parser through
// written, while the folded negated class with a property and another member parses and is refused
// by the writer.
TEST(Writer, RefusesWhatNoEngineMayAnswer) {
  struct Case {
    const char* pattern;
    const char* description;
  } cases[] = {
      {"a(?=b)", "look-around, including look-ahead and look-behind, is not supported"},
      {"(a)\\1", "back-references are not supported"},
      {"(?i)[^\\p{Lu}x]",
       "a negated class that holds a property and other members cannot be case-insensitive"},
  };
  // ASSERT_FALSE stops the test if a pattern is accepted, before error() would be read from a
  // successful result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re2 = written(c.pattern, Target::kRe2);
    ASSERT_FALSE(re2.ok());
    EXPECT_EQ(re2.error().detail(), c.description);
  }
}

}  // namespace
}  // namespace odk::regex
