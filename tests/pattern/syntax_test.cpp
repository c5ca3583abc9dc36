/*
 * Tests the pattern parser: parse_pattern turns a pattern into a tree of Node values, and the
 * helper written renders that tree as one compact string, so each case compares a single line of
 * text. Other tests check the count of capturing groups, the exact error detail for patterns
 * outside the dialect, the text re2_spelling gives, and the bound kMaxNesting on nesting depth.
 */
#include "pattern/syntax.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace odk::regex {
namespace {

// Only printable ASCII other than space (0x21 to 0x7E) appears as itself. Every other code point,
// space included, becomes U+ with at least four hex digits: 0xE9 gives "U+00E9" and 0x20 gives
// "U+0020", which is why the extended-mode cases show 'U+0020'.
std::string character(char32_t c) {
  if (c > 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  return fmt::format("U+{:04X}", static_cast<uint32_t>(c));
}

// The tree written compactly: 'a' a literal (i: folded), [..] a class, (1<name> ..) a group,
// cat(..) and alt(..), rep{min,max}(..) with ? when lazy.
std::string written(const Node& n) {
  // Renders each child through written, recursively, and joins them with sep, with no separator
  // before the first child, so nested trees are written out in full.
  auto parts = [&](const char* sep) {
    std::string out;
    for (size_t k = 0; k < n.parts.size(); ++k) out += (k ? sep : "") + written(n.parts[k]);
    return out;
  };
  // The fold suffix is appended only to literals and classes; the other kinds ignore the flag.
  const std::string fold = n.fold ? "i" : "";
  switch (n.kind) {
    case Node::Kind::kEmpty: return "empty";
    case Node::Kind::kLiteral: return "'" + character(n.literal) + "'" + fold;
    case Node::Kind::kClass: {
      std::string out = n.negated ? "[^" : "[";
      for (const ClassItem& item : n.items) {
        switch (item.kind) {
          case ClassItem::Kind::kRange:
            out += character(item.from);
            // A range of one character prints once ("a"); a wider range prints as from-to ("a-c").
            if (item.to != item.from) out += "-" + character(item.to);
            break;
          // A Perl item holds only its letter, so the backslash is added here.
          case ClassItem::Kind::kPerl: out += std::string("\\") + item.perl; break;
          case ClassItem::Kind::kProperty:
            out += (item.negated ? "\\P{" : "\\p{") + item.name + "}";
            break;
          case ClassItem::Kind::kPosix:
            out += (item.negated ? "[:^" : "[:") + item.name + ":]";
            break;
        }
      }
      return out + "]" + fold;
    }
    // ".s" marks a dot that also matches a newline, as set by the s flag.
    case Node::Kind::kAnyChar: return n.dot_newline ? ".s" : ".";
    case Node::Kind::kAnyByte: return "\\C";
    case Node::Kind::kTextStart: return "\\A";
    case Node::Kind::kTextEnd: return "\\z";
    case Node::Kind::kLineStart: return "^m";
    case Node::Kind::kLineEnd: return "$m";
    case Node::Kind::kBoundary: return "\\b";
    case Node::Kind::kNoBoundary: return "\\B";
    case Node::Kind::kGroup: {
      // Index 0 marks a group that captures nothing, written "?:"; a named group writes <name>
      // after its number, as in "(2<x> 'b')".
      std::string head = n.index ? std::to_string(n.index) : "?:";
      if (!n.name.empty()) head += "<" + n.name + ">";
      return "(" + head + " " + parts(" ") + ")";
    }
    case Node::Kind::kConcat: return "cat(" + parts(" ") + ")";
    case Node::Kind::kAlternate: return "alt(" + parts(" ") + ")";
    case Node::Kind::kRepeat:
      // Doubled braces are literal braces in fmt. Going by the cases, a max of -1 stands for no
      // upper bound: "a{1,}" reads as rep{1,-1}.
      return fmt::format("rep{{{},{}}}{}({})", n.min, n.max, n.lazy ? "?" : "", parts(""));
  }
  // Reached only when kind holds no listed enumerator; "?" then fails the comparison visibly.
  return "?";
}

// One reading of each construct, with the flags in force resolved onto the nodes they govern.
TEST(Syntax, ReadsEachConstructOnce) {
  // Each case has a label for the failure trace, the pattern to read, and its expected rendering.
  struct Case {
    const char* name;
    const char* pattern;
    const char* tree;
  } cases[] = {
      {"empty pattern", "", "empty"},
      {"literals", "ab", "cat('a' 'b')"},
      {"a character outside ASCII", "\xC3\xA9", "'U+00E9'"},
      {"alternatives, one empty", "a|", "alt('a' empty)"},
      {"folding to the end of the group", "a(?i)b|c", "alt(cat('a' 'b'i) 'c'i)"},
      {"folding in its own group", "(?i:a)b", "cat((?: 'a'i) 'b')"},
      {"folding switched off", "(?i)a(?-i)b", "cat('a'i 'b')"},
      {"flags end with their group", "((?i)a)a", "cat((1 'a'i) 'a')"},
      {"groups are numbered as opened", "(a(?P<x>b))(?<y>c)",
       "cat((1 cat('a' (2<x> 'b'))) (3<y> 'c'))"},
      {"counts", "a{2}b{1,}c{0,3}", "cat(rep{2,2}('a') rep{1,-1}('b') rep{0,3}('c'))"},
      {"a count with leading zeros", "\\d{04}", "rep{4,4}([\\d])"},
      {"quantifiers", "a*b+?c?", "cat(rep{0,-1}('a') rep{1,-1}?('b') rep{0,1}('c'))"},
      {"ungreedy flips laziness", "(?U)a*b*?", "cat(rep{0,-1}?('a') rep{0,-1}('b'))"},
      {"a brace that is no count", "a{,3}", "cat('a' '{' ',' '3' '}')"},
      {"anchors without lines", "^a$", "cat(\\A 'a' \\z)"},
      {"anchors of lines", "(?m)^a$\\z", "cat(^m 'a' $m \\z)"},
      {"dot", "(?s:.).", "cat((?: .s) .)"},
      {"boundaries and a byte", "\\b\\B\\C\\A", "cat(\\b \\B \\C \\A)"},
      {"escapes", "\\.\\_\\t\\x41\\x{E9}\\012\\v",
       "cat('.' '_' 'U+0009' 'A' 'U+00E9' 'U+000A' "
       "'U+000B')"},
      {"quoted text", "\\Qa.\\\\\\Eb", "cat('a' '.' '\\' '\\' 'b')"},
      {"quoted text to the end", "\\Qa|", "cat('a' '|')"},
      {"a quantifier takes the last quoted character", "\\Qab\\E+", "cat('a' rep{1,-1}('b'))"},
      {"classes", "[a-c_\\d\\pL\\P{Greek}\\p{^Lu}[:alpha:][:^digit:]]",
       "[a-c_\\d\\p{L}\\P{Greek}\\P{Lu}[:alpha:][:^digit:]]"},
      {"a folded negated class", "(?i)[^a]", "[^a]i"},
      {"a ] first is a member", "[]a][^]]", "cat([]a] [^]])"},
      {"a - at either end or after a range", "[-a][a-][a-c-e]", "cat([-a] [a-] [a-c-e])"},
      {"a [ alone is a member", "[[]", "[[]"},
      {"perl classes on their own", "(?i)\\w\\S", "cat([\\w]i [\\S]i)"},
      {"extended mode drops white space and comments", "(?x) a b # c\n c", "cat('a' 'b' 'c')"},
      {"extended mode keeps a class whole", "(?x)[a #]b", "cat([aU+0020#] 'b')"},
      {"extended mode keeps escaped white space", "(?x)a\\ b", "cat('a' 'U+0020' 'b')"},
      {"extended mode before a quantifier", "(?x)a *", "rep{0,-1}('a')"},
      {"extended mode ends with its group", "(?x:a b) c", "cat((?: cat('a' 'b')) 'U+0020' 'c')"},
      {"nothing governs a flag group", "(?i)", "empty"},
  };
  // SCOPED_TRACE tags any failure with the case name, and the ASSERT stops at the first pattern
  // that fails to parse, printing the parser's detail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto syntax = parse_pattern(c.pattern);
    ASSERT_TRUE(syntax.ok()) << syntax.error().detail();
    EXPECT_EQ(written(syntax->root), c.tree);
  }
}

// Only capturing groups count: (a) and (?P<c>c) make 2, and (?:b) adds nothing. A group that only
// sets flags, like (?x: b), gives 0.
TEST(Syntax, CountsGroups) {
  auto plain = parse_pattern("(a)(?:b)(?P<c>c)");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->groups, 2);
  auto extended = parse_pattern("a(?x: b)");
  ASSERT_TRUE(extended.ok());
  EXPECT_EQ(extended->groups, 0);
}

// The detail text of a refusal is part of the contract: each pattern must fail, and its message
// must match exactly.
TEST(Syntax, RefusesWhatIsOutsideTheDialect) {
  struct Case {
    const char* pattern;
    const char* description;
  } cases[] = {
      {"a(?=b)", "look-around, including look-ahead and look-behind, is not supported"},
      {"(?<!a)b", "look-around, including look-ahead and look-behind, is not supported"},
      {"(a)\\1", "back-references are not supported"},
      {"(?P<a>x)(?P=a)", "back-references are not supported"},
      {"[\\2]", "back-references are not supported"},
      {"(ab", "missing )"},
      {"ab)", "unexpected )"},
      {"[ab", "missing ]"},
      {"[b-a]", "bad character class range"},
      {"[a-\\d]", "bad character class range"},
      {"[[:nope:]]", "invalid character class range"},
      {"a**", "bad repetition operator"},
      {"a{2}{3}", "bad repetition operator"},
      {"a{1001}", "bad repetition operator"},
      {"a{3,2}", "bad repetition operator"},
      {"*a", "missing argument to repetition operator"},
      {"{2}", "missing argument to repetition operator"},
      {"a\\", "trailing \\"},
      {"\\q", "invalid escape sequence"},
      {"[\\b]", "invalid escape sequence"},
      {"\\x{110000}", "invalid escape sequence"},
      {"(?i-)a", "invalid or unsupported Perl syntax"},
      {"(?q)a", "invalid or unsupported Perl syntax"},
      {"(?P<a-b>x)", "invalid named capture group"},
      {"a\xFF", "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto syntax = parse_pattern(c.pattern);
    ASSERT_FALSE(syntax.ok());
    EXPECT_EQ(syntax.error().detail(), c.description);
  }
}

// The author's pattern as RE2 reads it, for RE2 to describe its faults in the author's terms.
TEST(Syntax, SpellsThePatternAsRe2Does) {
  // Going by the cases, the x flag is applied before the spelling is produced. White space and
  // comments outside classes are dropped, while a class keeps them. x is removed from flag groups,
  // and a group that sets only x vanishes. (?<name> becomes (?P<name>, and counts lose their
  // leading zeros.
  struct Case {
    const char* pattern;
    const char* spelled;
  } cases[] = {
      {"(a", "(a"},
      {"(?<d>x", "(?P<d>x"},
      {"(?P<d>x)(?<e>", "(?P<d>x)(?P<e>"},
      {"(?x) a ( b # c", "a(b"},
      {"(?xi) A (", "(?i)A("},
      {"(?i-x)a b(", "(?i)a b("},
      {"(?x: a b (", "(?:ab("},
      {"(?ix-s: a)b (", "(?i-s:a)b ("},
      {"(?x)a (?-x) b (", "a b ("},
      {"\\d{04}(", "\\d{4}("},
      {"a{02}{03}", "a{2}{3}"},
      {"a{010,0}{00}", "a{10,0}{00}"},
      {"(?x)a{ 02 , 3 } (", "a{2,3}("},
      {"{02}", "{2}"},
      {"[ab", "[ab"},
      {"(?x)[a #]b (", "[a #]b("},
      {"(?x)a (?= b", "a(?= b"},
  };
  // re2_spelling yields text directly, with no result to check for failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(re2_spelling(c.pattern), c.spelled);
  }
}

TEST(Syntax, RefusesNestingDeeperThanItsBound) {
  // Each group is read by a call of its own: a bound keeps the stack small.
  std::string deep(kMaxNesting + 1, '(');
  deep += std::string(kMaxNesting + 1, ')');
  auto syntax = parse_pattern(deep);
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().detail(), "expression nests too deeply");
  std::string fine(100, '(');
  fine += std::string(100, ')');
  EXPECT_TRUE(parse_pattern(fine).ok());
}

}  // namespace
}  // namespace odk::regex
