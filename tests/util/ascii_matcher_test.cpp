/*
 * Checks the ASCII-only matcher against the general regex engine. Every pattern the matcher builds
 * must give the same yes/no answer as Regex::find on every text. Patterns outside its subset must
 * come back from build as an empty result. expect_agreement drives the hand-written table. A
 * seeded random test builds patterns from words, separators and anchors, and texts from the same
 * pieces.
 */
#include "util/ascii_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/regex.h"

namespace odk::regex {
namespace {

// Each pattern is taken and agrees with the engines on every text.
void expect_agreement(const std::vector<std::string>& patterns,
                      const std::vector<std::string>& texts) {
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern);
    auto matcher = AsciiMatcher::build(pattern);
    // A failed ASSERT returns from this helper, so no later pattern is tried and an empty matcher
    // is never dereferenced.
    ASSERT_TRUE(matcher.has_value());
    auto re = Regex::compile(pattern);
    ASSERT_TRUE(re.ok());
    for (const auto& text : texts) {
      SCOPED_TRACE("text: " + text);
      // The reference answer comes from find, and is_match is compared with it too, so the
      // engine's two answers must also agree with each other.
      const bool expected = re->find(text).has_value();
      EXPECT_EQ(matcher->matches(text), expected);
      EXPECT_EQ(re->is_match(text), expected);
    }
  }
}

// Patterns are grouped by feature: case folding and its scope, word boundaries, alternatives and
// counts, and anchors, ending with the empty pattern.
TEST(AsciiMatcher, AgreesWithTheEnginesOnRulePatterns) {
  const std::vector<std::string> patterns = {
      // case folding and its scope
      "(?i)netflix", "netflix", "NETFLIX", "(?i:net)flix", "net(?i)flix", "a(?i)b|c", "(?i)a(?-i)b",
      "(?i)[a-c]x", "(?i)[^a]", "[^a]", "(?i)shell|(?-i:BP)",
      // word boundaries next to digits, underscore and punctuation
      "\\bnetflix\\b", "(?i)\\bnet\\b", "\\b12\\b", "\\b_x\\b", "\\Bflix", "net\\B", "\\b", "\\B",
      "\\b-\\b", "a\\b\\Bb", "(?i)\\b(?:pvt|ltd)\\b", "x\\b.*\\by",
      // alternatives, optional separators and gaps
      "(?i)\\bsushi[ -]?bar\\b", "(?i)kiosk.*mall", "(?i)big ?bazaar|more\\s*retail ?(?:pvt|ltd)",
      "(?i)shell\\s+fuel\\s+\\d{2}/\\d{2}", "a|ab|", "(?:a|b)+c", "(?:ab)*c", "(?:a?){3}b",
      "a{2,}", "a{1,3}b", "a{0}b", "x(?: [A-Z]+)*$", "(?: [A-Z]+)+", "a.b", "(?s)a.b", "a.*?b",
      "a+?b", "(a)(?P<n>b)(?<m>c)", "(?U)a+b", "[]a]", "[^]a]", "[a-]", "[-a]+", "[\\d.]+z",
      "[\\w-]+mart", "[^\\W\\d]+ltd", "\\W", "\\S+", "\\D\\d", "\\s", "\\.com\\/x", "\\t|\\v",
      // anchors
      "^(?:UPI|POS)/.*SWIGGY", "AMAZON(?: [A-Z]+)*$", "^$", "^", "$", "^a|b$", "\\Aab\\z", "a^b",
      "a$b", "(?:^|x)y", "y(?:$|x)", "^\\b", "\\b$", "(?:^)*a", "",
  };
  // The texts mix case, digits, underscore, hyphen, blank, newline, tab and vertical tab, so that
  // differences in folding, \b, \s and . between the matcher and the engine show up.
  const std::vector<std::string> texts = {
      "", "a", "b", "c", "ab", "abc", "aab", "aaab", "bbbc", "ababc", "ac", "Ab", "aB", "AB", "x",
      "k", "K", "-", "a-b", " - ", "a\nb", "a\tb", "\v", "AXbYb", "NETFLIX.COM 4587", "netflix",
      "Netflix", "NetFlix", "netFLIX", "xnetflix", "net_flix", "netflix_", "1netflix2", "net flix",
      "12", "x12 ", "a12b", "_x", "a_x", "_x_", "SUSHI-BAR 12", "sushibar", "sushi  bar", "KIOSK CITY MALL",
      "kiosk\nmall", "Big Bazaar", "MORERETAIL LTD", "more retailpvt", "SHELL FUEL 12/03",
      "shell  fuel\t01/02x", "shell fuel 1/02", "UPI/1234/SWIGGY/okaxis", "POS SWIGGY",
      "UPI/SWIGG", "xUPI/SWIGGY", "AMAZON", "AMAZON PAY INDIA", "AMAZON pay", "AMAZON PAY ",
      "x ABC", "x", "ab.com/x", "abcom/x", "]", "]a", "a-", "--a", "1.5z", "big-mart", "bigmart",
      "etltd", "9ltd", "abc_ltd", "y", "xy", "yx", "x-y", "xy y", "a^b", "a$b", "BP", "bp", "Shell",
  };
  expect_agreement(patterns, texts);
}

// Each pattern needs a feature the matcher does not take. The 26-letter group repeated three times
// needs 78 positions, over the 64 named in its comment.
TEST(AsciiMatcher, LeavesOtherPatternsToTheEngines) {
  const char* patterns[] = {
      "(?m)^a",         // lines
      "(?x)a b",        // extended mode
      "\\p{L}",         // properties
      "\\x41",          // codes
      "caf\xC3\xA9",    // characters outside ASCII
      "\\Qa.b\\E",      // quoted text
      "[[:alpha:]]",    // named classes
      "a{,3}",          // a brace the engines read as a literal
      "\\1",            // back-references
      "(?=a)",          // look-around
      "\\b+",           // a repeated condition
      "a**",            // a repeated repetition
      "(?:abcdefghijklmnopqrstuvwxyz){3}",  // more than 64 positions
      "((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))))",
  };
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    // Only the refusal is checked here; these patterns are never compared with the engine.
    EXPECT_FALSE(AsciiMatcher::build(pattern).has_value());
  }
}

// Random literal-like patterns (words, folding, alternatives, separators, gaps, boundaries,
// anchors, classes and counts) against texts made of their own pieces and of the bytes around
// them.
TEST(AsciiMatcher, AgreesWithTheEnginesOnRandomPatterns) {
  // A fixed seed makes every run generate the same 400 patterns and texts, so a failure repeats.
  std::mt19937 random(20261216);
  // Returns a value in [0, n) by taking the generator's output modulo n.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  // Six words, matching pick(6) in word().
  const char* words[] = {"ab", "ba", "a1", "x_", "AB", "b"};
  // Fifteen separators, matching pick(15); they include optional, gap, boundary and class
  // separators, not only literal bytes.
  const char* separators[] = {"", " ", "[ -]?", ".*", "\\s*", "\\s+", " ?", "\\b", "\\B", "-",
                              "\\W", "[^a]", ".", "\\d{1,2}", "_?"};
  // Thirteen pieces, matching pick(13). "aB" and the upper-case word test folding, and newline and
  // tab test . and \s.
  const char* pieces[] = {"ab", "ba", "a1", "x_", "AB", "b", " ", "-", "_", "1", "\n", "\t", "aB"};
  auto word = [&] {
    std::string w = words[pick(6)];
    // One word in five becomes a two-way non-capturing alternative.
    if (pick(5) == 0) w = "(?:" + w + "|" + words[pick(6)] + ")";
    // One word in eight is repeated with +.
    if (pick(8) == 0) w += "+";
    return w;
  };
  for (int round = 0; round < 400; ++round) {
    // Half of the patterns are case-insensitive for their whole length.
    std::string pattern = pick(2) ? "(?i)" : "";
    if (pick(4) == 0) pattern += "^";
    if (pick(3) == 0) pattern += "\\b";
    // One to three words; a separator goes only between words, never before the first.
    const size_t count = 1 + pick(3);
    for (size_t w = 0; w < count; ++w) {
      if (w) pattern += separators[pick(15)];
      pattern += word();
    }
    if (pick(3) == 0) pattern += "\\b";
    if (pick(4) == 0) pattern += "$";
    // The top-level alternative binds loosest, so the anchors and boundaries added above apply
    // only to the left branch.
    if (pick(4) == 0) pattern += "|" + word();
    auto matcher = AsciiMatcher::build(pattern);
    // Every generated pattern must fall inside the matcher's subset; a refusal fails the test.
    ASSERT_TRUE(matcher.has_value()) << pattern;
    auto re = Regex::compile(pattern);
    ASSERT_TRUE(re.ok()) << pattern;
    for (int t = 0; t < 30; ++t) {
      std::string text;
      // Zero to six pieces, so the empty text is among those tried.
      for (size_t k = pick(7); k > 0; --k) text += pieces[pick(13)];
      ASSERT_EQ(matcher->matches(text), re->find(text).has_value())
          << "pattern " << pattern << " text '" << text << "'";
    }
  }
}

}  // namespace
}  // namespace odk::regex
