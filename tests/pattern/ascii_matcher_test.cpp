#include "pattern/ascii_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pattern/prefilter.h"
#include "pattern/regex.h"

namespace odk::regex {
namespace {

// Patterns that read letters both with and without case folding: left to the engines.
bool mixes_case_folding(const std::string& pattern) {
  return pattern == "(?i:net)flix" || pattern == "net(?i)flix" || pattern == "a(?i)b|c" ||
         pattern == "(?i)a(?-i)b" || pattern == "(?i)shell|(?-i:BP)";
}

// Each pattern is taken (unless it mixes case folding) and agrees with the engines on every text.
void expect_agreement(const std::vector<std::string>& patterns,
                      const std::vector<std::string>& texts) {
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern);
    auto re = Regex::compile(pattern);
    ASSERT_TRUE(re.ok());
    auto matcher = AsciiMatcher::build(pattern);
    ASSERT_EQ(matcher.has_value(), !mixes_case_folding(pattern));
    if (!matcher) {
      for (const auto& text : texts) EXPECT_EQ(re->is_match(text), re->find(text).has_value());
      continue;
    }
    for (const auto& text : texts) {
      SCOPED_TRACE("text: " + text);
      const bool expected = re->find(text).has_value();
      EXPECT_EQ(matcher->matches(text), expected);
      EXPECT_EQ(re->is_match(text), expected);
    }
  }
}

TEST(AsciiMatcher, AgreesWithTheEnginesOnRulePatterns) {
  const std::vector<std::string> patterns = {
      // case folding and its scope
      "(?i)netflix",
      "netflix",
      "NETFLIX",
      "(?i:net)flix",
      "net(?i)flix",
      "a(?i)b|c",
      "(?i)a(?-i)b",
      "(?i)[a-c]x",
      "(?i)[^a]",
      "[^a]",
      "(?i)shell|(?-i:BP)",
      // word boundaries next to digits, underscore and punctuation
      "\\bnetflix\\b",
      "(?i)\\bnet\\b",
      "\\b12\\b",
      "\\b_x\\b",
      "\\Bflix",
      "net\\B",
      "\\b",
      "\\B",
      "\\b-\\b",
      "a\\b\\Bb",
      "(?i)\\b(?:pvt|ltd)\\b",
      "x\\b.*\\by",
      // alternatives, optional separators and gaps
      "(?i)\\bsushi[ -]?bar\\b",
      "(?i)kiosk.*mall",
      "(?i)big ?bazaar|more\\s*retail ?(?:pvt|ltd)",
      "(?i)shell\\s+fuel\\s+\\d{2}/\\d{2}",
      "a|ab|",
      "(?:a|b)+c",
      "(?:ab)*c",
      "(?:a?){3}b",
      "a{2,}",
      "a{1,3}b",
      "a{0}b",
      "x(?: [A-Z]+)*$",
      "(?: [A-Z]+)+",
      "a.b",
      "(?s)a.b",
      "a.*?b",
      "a+?b",
      "(a)(?P<n>b)(?<m>c)",
      "(?U)a+b",
      "[]a]",
      "[^]a]",
      "[a-]",
      "[-a]+",
      "[\\d.]+z",
      "[\\w-]+mart",
      "[^\\W\\d]+ltd",
      "\\W",
      "\\S+",
      "\\D\\d",
      "\\s",
      "\\.com\\/x",
      "\\t|\\v",
      // anchors
      "^(?:UPI|POS)/.*SWIGGY",
      "AMAZON(?: [A-Z]+)*$",
      "^$",
      "^",
      "$",
      "^a|b$",
      "\\Aab\\z",
      "a^b",
      "a$b",
      "(?:^|x)y",
      "y(?:$|x)",
      "^\\b",
      "\\b$",
      "(?:^)*a",
      "",
      // codes, quoted text, a brace the engines read as a literal, lines without anchors
      "\\x41",
      "\\Qa.b\\E",
      "a{,3}",
      "(?m)ab",
      // extended mode: white space and comments gone, but in classes; counts with white space
      "(?x)a b",
      "(?x) net flix # the rest",
      "(?xi) \\b net \\s* flix \\b",
      "(?x)[a ]b",
      "(?x)a{ 02}b|x{ 1 , 2 }y",
      "(?x)a{#\n2}",
      "(?x: a b ) c",
  };
  const std::vector<std::string> texts = {
      "",
      "a",
      "b",
      "c",
      "ab",
      "abc",
      "aab",
      "aaab",
      "bbbc",
      "ababc",
      "ac",
      "Ab",
      "aB",
      "AB",
      "x",
      "k",
      "K",
      "-",
      "a-b",
      " - ",
      "a\nb",
      "a\tb",
      "\v",
      "AXbYb",
      "NETFLIX.COM 4587",
      "netflix",
      "Netflix",
      "NetFlix",
      "netFLIX",
      "xnetflix",
      "net_flix",
      "netflix_",
      "1netflix2",
      "net flix",
      "12",
      "x12 ",
      "a12b",
      "_x",
      "a_x",
      "_x_",
      "SUSHI-BAR 12",
      "sushibar",
      "sushi  bar",
      "KIOSK CITY MALL",
      "kiosk\nmall",
      "Big Bazaar",
      "MORERETAIL LTD",
      "more retailpvt",
      "SHELL FUEL 12/03",
      "shell  fuel\t01/02x",
      "shell fuel 1/02",
      "UPI/1234/SWIGGY/okaxis",
      "POS SWIGGY",
      "UPI/SWIGG",
      "xUPI/SWIGGY",
      "AMAZON",
      "AMAZON PAY INDIA",
      "AMAZON pay",
      "AMAZON PAY ",
      "x ABC",
      "x",
      "ab.com/x",
      "abcom/x",
      "]",
      "]a",
      "a-",
      "--a",
      "1.5z",
      "big-mart",
      "bigmart",
      "etltd",
      "9ltd",
      "abc_ltd",
      "y",
      "xy",
      "yx",
      "x-y",
      "xy y",
      "a^b",
      "a$b",
      "BP",
      "bp",
      "Shell",
      "A",
      "a.b",
      "axb",
      "a{,3}",
      "aaa",
      "a b",
      "a{2}",
      "xxy",
      "ab c",
  };
  expect_agreement(patterns, texts);
}

TEST(AsciiMatcher, LeavesOtherPatternsToTheEngines) {
  const char* patterns[] = {
      "(?m)^a",       // lines
      "\\p{L}",       // properties
      "caf\xC3\xA9",  // characters outside ASCII
      "[[:alpha:]]",  // named classes
      "\\1",          // back-references
      "(?=a)",        // look-around
      "\\b+",         // a repeated condition
      "a**",          // a repeated repetition
      "b|(?i:b)",     // letters with and without case folding
      "\\d(?P<n>b|(?i)b)",
      "(?-i)a(?i)|A",
      "(?:abcdefghijklmnopqrstuvwxyz){3}",  // more than 64 positions
      "((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))))",
  };
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(AsciiMatcher::build(pattern).has_value());
  }
}

// Random literal-like patterns (words, folding, alternatives, separators, gaps, boundaries,
// anchors, classes and counts), and texts made of their own pieces and of the bytes around them.
class RandomPatterns {
 public:
  explicit RandomPatterns(unsigned seed) : random_(seed) {}

  std::string pattern() {
    std::string pattern = pick(2) ? "(?i)" : "";
    if (pick(4) == 0) pattern += "^";
    if (pick(3) == 0) pattern += "\\b";
    const size_t count = 1 + pick(3);
    for (size_t w = 0; w < count; ++w) {
      if (w) pattern += kSeparators[pick(std::size(kSeparators))];
      pattern += word();
    }
    if (pick(3) == 0) pattern += "\\b";
    if (pick(4) == 0) pattern += "$";
    if (pick(4) == 0) pattern += "|" + word();
    return pattern;
  }

  // Words of the patterns with their letters' case changed at random, between gaps. With `other`
  // set, characters outside ASCII join in: some fold to ASCII letters, some are white space.
  std::string text(bool other = false) {
    std::string text;
    for (size_t k = pick(5); k > 0; --k) {
      for (const char* c = kWords[pick(std::size(kWords))]; *c; ++c) {
        const char lower = static_cast<char>(*c | 0x20);
        if (other && lower == 'k' && pick(2) == 0)
          text += "\xE2\x84\xAA";  // the Kelvin sign
        else if (other && lower == 's' && pick(2) == 0)
          text += "\xC5\xBF";  // the long s
        else
          text += (*c >= 'a' && *c <= 'z' && pick(2) == 0) ? static_cast<char>(*c - 32) : *c;
      }
      const size_t gaps = std::size(kGaps) - (other ? 0 : kOtherGaps);
      for (size_t g = pick(3); g > 0; --g) text += kGaps[pick(gaps)];
    }
    return text;
  }

 private:
  static constexpr const char* kWords[] = {"ab", "ba", "a1", "x_", "AB", "b", "ski", "Kis"};
  static constexpr const char* kSeparators[] = {"",   " ",        "[ -]?", ".*",  "\\s*",  "\\s+",
                                                " ?", "\\b",      "\\B",   "-",   "\\W",   "[^a]",
                                                ".",  "\\d{1,2}", "_?",    "\\s", "[\\s-]"};
  static constexpr size_t kOtherGaps = 3;
  static constexpr const char* kGaps[] = {
      " ", "-", "_", "1", "12", "\n", "\t", "/",
      // outside ASCII: a no-break space, e acute, a capital I with a dot
      "\xC2\xA0", "\xC3\xA9", "\xC4\xB0"};

  size_t pick(size_t n) { return static_cast<size_t>(random_() % n); }
  std::string word() {
    std::string w = kWords[pick(std::size(kWords))];
    if (pick(5) == 0) w = "(?:" + w + "|" + kWords[pick(std::size(kWords))] + ")";
    if (pick(8) == 0) w += "+";
    return w;
  }
  std::mt19937 random_;
};

TEST(AsciiMatcher, AgreesWithTheEnginesOnRandomPatterns) {
  RandomPatterns random(20261216);
  for (int round = 0; round < 400; ++round) {
    const std::string pattern = random.pattern();
    auto matcher = AsciiMatcher::build(pattern);
    ASSERT_TRUE(matcher.has_value()) << pattern;
    auto re = Regex::compile(pattern);
    ASSERT_TRUE(re.ok()) << pattern;
    for (int t = 0; t < 30; ++t) {
      const std::string text = random.text();
      ASSERT_EQ(matcher->matches(text), re->find(text).has_value())
          << "pattern " << pattern << " text '" << text << "'";
    }
  }
}

// Random patterns over the whole of what the matcher takes, nested, against short texts of the
// bytes those patterns name.
std::string random_pattern(std::mt19937& random, int depth) {
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  static const char* atoms[] = {"a",   "b",   "A",      "_",      "1",     " ",    "-",
                                "\\.", ".",   "[ab]",   "[^a]",   "[a-c]", "\\d",  "\\w",
                                "\\s", "\\W", "\\S",    "\\D",    "\\b",   "\\B",  "^",
                                "$",   "\\n", "[\\w-]", "[^\\s]", "(?i)",  "(?s)", "(?-i)"};
  static const char* counts[] = {"?", "*", "+", "{0,2}", "{1}", "{2,}", "??", "*?"};
  std::string out;
  for (size_t k = 1 + pick(3); k > 0; --k) {
    std::string part;
    if (depth < 3 && pick(4) == 0) {
      static const char* opens[] = {"(?:", "(", "(?i:", "(?P<n>"};
      part = std::string(opens[pick(4)]) + random_pattern(random, depth + 1);
      if (pick(2)) part += "|" + random_pattern(random, depth + 1);
      part += ")";
    } else {
      part = atoms[pick(std::size(atoms))];
    }
    const bool condition = part == "\\b" || part == "\\B" || part == "^" || part == "$" ||
                           part.starts_with("(?i)") || part.starts_with("(?s)") ||
                           part.starts_with("(?-");
    if (!condition && pick(3) == 0) part += counts[pick(std::size(counts))];
    out += part;
  }
  if (pick(6) == 0) out += "|" + random_pattern(random, depth + 1);
  return out;
}

TEST(AsciiMatcher, AgreesWithTheEnginesOnNestedRandomPatterns) {
  std::mt19937 random(42);
  const char bytes[] = {'a', 'b', 'A', 'B', 'c', '_', '1', ' ', '-', '.', '\n'};
  size_t taken = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string pattern = random_pattern(random, 0);
    auto re = Regex::compile(pattern);
    if (!re.ok()) continue;  // the engines refuse it too
    auto matcher = AsciiMatcher::build(pattern);
    if (!matcher) continue;  // mixed case folding, or too many positions
    ++taken;
    for (int t = 0; t < 40; ++t) {
      std::string text;
      for (size_t k = random() % 6; k > 0; --k) text += bytes[random() % std::size(bytes)];
      ASSERT_EQ(matcher->matches(text), re->find(text).has_value())
          << "pattern " << pattern << " text '" << text << "'";
    }
  }
  EXPECT_GT(taken, 750u);  // most of them
}

// The pieces such patterns require narrow the prefilter's candidates, on texts of any characters:
// no pattern that matches may be left out.
TEST(AsciiMatcher, RequiredPiecesNeverRuleOutAMatch) {
  RandomPatterns random(1612);
  std::vector<Regex> compiled;
  for (int p = 0; p < 300; ++p) {
    auto re = Regex::compile(random.pattern());
    ASSERT_TRUE(re.ok());
    compiled.push_back(*re);
  }
  std::vector<const Regex*> pointers;
  for (const auto& re : compiled) pointers.push_back(&re);
  const Prefilter prefilter(pointers);
  size_t narrowed = 0;
  for (int t = 0; t < 3000; ++t) {
    const std::string text = random.text(t % 2 == 1);
    const std::vector<int> candidates = prefilter.candidates(text);
    narrowed += candidates.size() < compiled.size();
    for (size_t p = 0; p < compiled.size(); ++p) {
      if (!compiled[p].is_match(text)) continue;
      EXPECT_TRUE(std::binary_search(candidates.begin(), candidates.end(), static_cast<int>(p)))
          << "pattern " << compiled[p].pattern() << " text '" << text << "'";
    }
  }
  EXPECT_GT(narrowed, 0u);  // the pieces do narrow
}

}  // namespace
}  // namespace odk::regex
