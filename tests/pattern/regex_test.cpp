#include "pattern/regex.h"
#include "pattern/prefilter.h"
#include "pattern/syntax.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/unicode_patterns.h"

namespace odk::regex {
namespace {

Regex must_compile(std::string_view pattern) {
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re.ok()) << pattern << ": " << (re.ok() ? "" : re.error().display());
  return std::move(re).value();
}

// The whole match of the leftmost search, or none.
std::optional<std::string> first(std::string_view pattern, std::string_view text) {
  auto re = must_compile(pattern);
  auto match = re.find(text);
  if (!match) return std::nullopt;
  return std::string(match->text());
}

TEST(Regex, DialectAsPluginAuthorsWriteIt) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* text;
    std::optional<std::string> match;
  } cases[] = {
      {"unicode digit", "\\d", "\xD9\xA1", "\xD9\xA1"},  // ARABIC-INDIC DIGIT ONE
      {"unicode digits run", "\\d+",
       "total \xD9\xA1\xD9\xA2"
       "3",
       "\xD9\xA1\xD9\xA2"
       "3"},
      {"non-digit skips unicode digits", "\\D+", "\xD9\xA1x", "x"},
      {"unicode space", "a\\sb",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"ideographic space", "\\s", "\xE3\x80\x80", "\xE3\x80\x80"},
      {"non-space excludes nbsp", "\\S+",
       "\xC2\xA0"
       "ab",
       "ab"},
      {"unicode word", "\\w+", "caf\xC3\xA9!", "caf\xC3\xA9"},
      {"non-word", "\\W", "\xC3\xA9-", "-"},
      {"digit inside class", "[\\d.]+", "x\xD9\xA1.5", "\xD9\xA1.5"},
      {"space inside class", "[\\s,]+", "a\xC2\xA0,b", "\xC2\xA0,"},
      {"word inside class", "[\\w-]+", " \xC3\xA9-a ", "\xC3\xA9-a"},
      {"angle named group", "(?<d>x)", "ax", "x"},
      {"P named group", "(?P<d>x)", "ax", "x"},
      {"case-insensitive flag", "(?i)credit", "CREDIT", "CREDIT"},
      {"case-sensitive by default", "credit", "CREDIT", std::nullopt},
      {"caret anchors the whole text", "^b", "a\nb", std::nullopt},
      {"multi-line flag", "(?m)^b", "a\nb", "b"},
      {"dot stops at line feed", "a.b", "a\nb", std::nullopt},
      {"dot-all flag", "(?s)a.b", "a\nb", "a\nb"},
      {"leftmost-first alternation", "a|ab", "ab", "a"},
      {"lazy quantifier", "a.*?b", "aXbYb", "aXb"},
      {"extended mode drops blanks and comments", "(?x) a b  # the rest\n c", "abc", "abc"},
      {"extended mode with other flags", "(?xi) A B", "ab", "ab"},
      {"escaped blank stays in extended mode", "(?x)a\\ b", "a b", "a b"},
      {"scoped extended mode", "(?x: a b) c", "ab c", "ab c"},
      {"extended mode switched off", "(?x)a (?-x)b c", "ab c", "ab c"},
      {"quoted text is literal", "\\Q\\d\\E", "\\d", "\\d"},
      {"bracket first member", "[]a]+", "]a", "]a"},
      {"posix class", "[[:digit:]]+", "ab12", "12"},
      {"word boundary", "\\bab\\b", "x ab y", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first(c.pattern, c.text), c.match);
  }
}

TEST(Regex, UnicodeClassesBoundariesAndFolding) {
  for (const auto& c : odk::testing::unicode_pattern_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first(c.pattern, c.text), c.match);
    EXPECT_EQ(must_compile(c.pattern).is_match(c.text), c.match.has_value());
  }
}

TEST(Regex, RefusedPatternsSayWhy) {
  struct Case {
    std::string pattern;
    const char* description;
  } cases[] = {
      {"(?=a)", "look-around, including look-ahead and look-behind, is not supported"},
      {"a(?!b)", "look-around, including look-ahead and look-behind, is not supported"},
      {"(?<=a)b", "look-around, including look-ahead and look-behind, is not supported"},
      {"(?<!a)b", "look-around, including look-ahead and look-behind, is not supported"},
      {"(a)\\1", "back-references are not supported"},
      {"(?P<x>a)(?P=x)", "back-references are not supported"},
      {"(", "missing ): ("},
      {"\\d(", "missing ): \\d("},
      {"a**", "bad repetition operator: **"},
      {"[a", "missing ]: [a"},
      // in the author's terms, as RE2 spells them
      {"(?<d>x", "missing ): (?P<d>x"},
      {"(?x) a ( b # c", "missing ): a(b"},
      {"{02}", "no argument for repetition operator: {2}"},
      // faults that only RE2 finds
      {"(?i)a\\p{Foo}", "invalid character class range: \\p{Foo}"},
      {"(a{100}){100}", "invalid repetition size: {100}"},
      {"(?<ab", "invalid named capture group: (?P<ab"},
      // deeper than the dialect reads, though RE2 would
      {std::string(kMaxNesting + 1, '(') + std::string(kMaxNesting + 1, ')'),
       "expression nests too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = Regex::compile(c.pattern);
    ASSERT_FALSE(re.ok());
    EXPECT_EQ(re.error().kind(), AppError::Kind::kInvalid);
    EXPECT_EQ(re.error().detail(), c.description);
  }
}

TEST(Regex, OversizedPatternIsRefused) {
  EXPECT_TRUE(Regex::compile("\\w{300}").ok());
  auto big = Regex::compile("\\w{1000}\\w{1000}\\w{1000}");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().detail(), "pattern too large - compile failed");
}

TEST(Regex, NestedQuantifiersRunInLinearTime) {
  auto re = must_compile("(a+)+$");
  std::string text(100000, 'a');
  text += 'b';
  EXPECT_FALSE(re.is_match(text));
  EXPECT_FALSE(re.find(text).has_value());
  // The same on a text with other characters than ASCII, where backtracking is bounded.
  std::string accented = "\xC3\xA9" + text;
  EXPECT_FALSE(re.is_match(accented));
  EXPECT_FALSE(re.find(accented).has_value());
  auto words = must_compile("(\\w+\\s?)+$");
  std::string sentence;
  for (int i = 0; i < 2000; ++i) sentence += "caf\xC3\xA9 ";
  sentence += "!";
  EXPECT_FALSE(words.is_match(sentence));
}

TEST(Regex, GroupsByNameAndIndex) {
  auto re = must_compile("(?P<date>\\d+)/(?<month>\\d+)(?: (?P<note>x))?");
  EXPECT_EQ(re.group_count(), 3u);
  EXPECT_TRUE(re.has_group("month"));
  EXPECT_FALSE(re.has_group("amount"));
  auto match = re.find("on 31/08 ok");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group("date"), "31");
  EXPECT_EQ(match->group(2), "08");
  EXPECT_EQ(match->group("note"), std::nullopt);    // took no part
  EXPECT_EQ(match->group("amount"), std::nullopt);  // no such group
  EXPECT_EQ(match->begin(), 3u);
  EXPECT_EQ(match->end(), 8u);
}

TEST(Regex, FindAllIsLeftToRightWithoutOverlap) {
  auto re = must_compile("\\d{2}");
  std::vector<std::string> found;
  for (const auto& m : re.find_all("12345 6789")) found.emplace_back(m.text());
  EXPECT_EQ(found, (std::vector<std::string>{"12", "34", "67", "89"}));

  auto empty = must_compile("x*");
  std::vector<size_t> starts;
  for (const auto& m : empty.find_all("a\xC3\xA9xx")) starts.push_back(m.begin());
  EXPECT_EQ(starts, (std::vector<size_t>{0, 1, 3}));
}

TEST(Regex, SearchFromAnOffsetKeepsAnchorsOnTheWholeText) {
  auto re = must_compile("^a");
  EXPECT_FALSE(re.find("aa", 1).has_value());
  auto any = must_compile("a");
  auto match = any.find("aXa", 1);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->begin(), 2u);
  EXPECT_FALSE(any.find("a", 5).has_value());
  auto accented = must_compile("^\xC3\xA9");
  EXPECT_FALSE(accented.find("\xC3\xA9\xC3\xA9", 2).has_value());
  auto boundary = must_compile("\\b\xC3\xA9");
  EXPECT_FALSE(boundary.find("a\xC3\xA9", 1).has_value());
}

TEST(Regex, MatchesOnTextsWithOtherCharactersGiveTheirGroups) {
  auto re = must_compile("(?P<who>\\w+)\\s+(?P<sum>\\d+)(?: (?P<note>x))?");
  auto match = re.find(
      "\xC2\xA0"
      "Caf\xC3\xA9\xC2\xA0\xE0\xA5\xAA"
      "2 y");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group("who"), "Caf\xC3\xA9");
  EXPECT_EQ(match->group(2),
            "\xE0\xA5\xAA"
            "2");
  EXPECT_EQ(match->group("note"), std::nullopt);
  EXPECT_EQ(match->begin(), 2u);
  std::vector<std::string> words;
  for (const auto& m :
       must_compile("\\b\\w+\\b").find_all("\xC3\xA9t\xC3\xA9 \xC3\xA0 l'\xC3\xAEle"))
    words.emplace_back(m.text());
  EXPECT_EQ(words, (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "\xC3\xA0", "l", "\xC3\xAEle"}));
  // Bytes that are not UTF-8 are matched around, not refused.
  EXPECT_EQ(first("\\w+", "\xFF\xC3\xA9t\xC3\xA9\xFE"), "\xC3\xA9t\xC3\xA9");
}

// Which engine answers (the small matcher, RE2 on ASCII texts, PCRE2 on the others, or one in
// place of another when a search runs long or a pattern is large) never changes the answer.
TEST(Regex, AnswersNeverDependOnWhichEngineRuns) {
  const std::string many_a(40, 'a');
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    std::optional<std::string> match;
  } cases[] = {
      // long searches keep the Unicode \b and \w
      {"boundary after a long search", "(?i)(?:\\w+\\s?)+\\bcaf\xC3\xA9\\b",
       "PAIEMENT CB SUPERMARCHE, LE CAF\xC3\x89", "LE CAF\xC3\x89"},
      {"boundary beside an accented letter, short", "(?:a|a)*c|\\b\xC3\xA9\\b", "a \xC3\xA9",
       "\xC3\xA9"},
      {"boundary beside an accented letter, long", "(?:a|a)*c|\\b\xC3\xA9\\b", many_a + " \xC3\xA9",
       "\xC3\xA9"},
      {"no boundary inside a word, long", "(?:a|a)*c|\\b\xC3\xA9\\b", many_a + "\xC3\xA9",
       std::nullopt},
      {"word class after a long search", "(?:a|a)*c|x\\w", many_a + "x\xC3\xA9", "x\xC3\xA9"},
      // property classes are never case-folded, on any text
      {"folded upper-case property, ASCII", "(?i)\\p{Lu}", "abc", std::nullopt},
      {"folded upper-case property, accented", "(?i)\\p{Lu}", "abc\xC3\xA9", std::nullopt},
      {"folded upper-case property finds a capital", "(?i)\\p{Lu}", "abC", "C"},
      {"folded property in a class, ASCII", "(?i)[\\p{Lu}x]+", "aXxB", "XxB"},
      {"folded property in a class, accented", "(?i)[\\p{Lu}x]+", "\xC3\xA9XxB", "XxB"},
      {"folded negated property", "(?i)\\P{Lu}+", "ABcd", "cd"},
      {"folded negated property, accented", "(?i)\\P{Lu}+", "AB\xC3\xA9", "\xC3\xA9"},
      // letters read with and without folding in one pattern
      {"plain and folded alternatives", "b|(?i:b)", "B", "B"},
      {"plain and folded alternatives, accented", "b|(?i:b)",
       "\xC3\xA9"
       "B",
       "B"},
      {"folded alternative after a digit", "\\d(?P<n>b|(?i)b)", "1B", "1B"},
      {"quoted plain letter and folded alternative", "\\Qb\\E|(?i:b)", "B", "B"},
      {"quoted plain letter and folded alternative, accented", "\\Qb\\E|(?i:b)",
       "\xC3\xA9"
       "B",
       "B"},
      // POSIX classes hold ASCII characters, on any text
      {"POSIX digits, other digits", "[[:digit:]]+", "\xD9\xA3", std::nullopt},
      {"POSIX digits beside other digits", "[[:digit:]]+",
       "\xD9\xA3"
       "42",
       "42"},
      {"negated POSIX letters take accented ones", "[[:^alpha:]]+", "ab\xC3\xA9", "\xC3\xA9"},
      // an optional property before another that the same character can meet
      {"optional property before another", "\\P{Lu}?\\P{Nd}$", "\xC3\xA9", "\xC3\xA9"},
      // extended mode keeps white space and # inside a class
      {"blank in a class under extended mode", "(?x)[a ]b", " b", " b"},
      {"blank in a class under extended mode, accented", "(?x)[a ]b", "\xC3\xA9 b", " b"},
      // a count written with leading zeros is a count
      {"count with a leading zero", "ref (\\d{04})", "ref 4711", "ref 4711"},
      {"count with a leading zero, accented", "ref (\\d{04})", "Caf\xC3\xA9 ref 4711", "ref 4711"},
      {"count with a leading zero is no literal", "a\\d{04}", "a\\d{04}", std::nullopt},
      {"range with leading zeros", "^a{02,003}$", "aaa", "aaa"},
      {"open range with a leading zero", "^a{02,}$", "a", std::nullopt},
      {"open range with a leading zero, long", std::string("^a{02,}") + "(?:x|x)*$",
       "aa" + std::string(30, 'x'), "aa" + std::string(30, 'x')},
      {"hash in a class under extended mode", "(?x)[#]b # a comment", "#b", "#b"},
      {"hash in a class under extended mode, accented", "(?x)[#]b", "\xC3\xA9#b", "#b"},
      // extended mode drops white space inside a count, and a comment runs to the line's end
      {"count with white space under extended mode", "(?x)a{ 02}", "aa", "aa"},
      {"count with white space under extended mode, accented", "(?x)a{ 02}",
       "\xC3\xA9"
       "aa",
       "aa"},
      {"comment inside braces under extended mode", "(?x)a{#\n2}", "a{2}", "a{2}"},
      {"comment inside braces under extended mode, accented", "(?x)a{#\n2}",
       "\xC3\xA9"
       "a{2}",
       "a{2}"},
      {"comment inside braces opens no count", "(?x)a{#\n2}", "aa", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first(c.pattern, c.text), c.match);
    EXPECT_EQ(must_compile(c.pattern).is_match(c.text), c.match.has_value());
  }
}

// A pattern too large for the Unicode engine in its plain form still answers with Unicode
// meanings, and group names the Unicode engine would refuse are kept.
TEST(Regex, LargePatternsAndLongGroupNamesKeepTheirUnicodeMeaning) {
  std::string names;
  for (int i = 0; i < 400; ++i) names += fmt::format("\\bshop{:03}ab\\b|", i);
  const auto alternation = must_compile("(?i)" + names + "\\bcaf\xC3\xA9\\b");
  EXPECT_TRUE(alternation.is_match("LE CAF\xC3\x89"));
  EXPECT_TRUE(alternation.is_match("LE CAF\xC3\x89 \xC3\xA0 PARIS"));
  EXPECT_FALSE(alternation.is_match("LE CAF\xC3\x89S \xC3\xA0 PARIS"));
  EXPECT_TRUE(alternation.is_match("\xC3\xA0 SHOP012AB"));

  // Where no form fits, the pattern is refused when it is compiled, not answered otherwise.
  std::string more;
  for (int i = 0; i < 3000; ++i) more += fmt::format("\\bshop{:04}\\b|", i);
  auto too_large = Regex::compile(more + "\\bcaf\xC3\xA9\\b");
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().detail(), "pattern is too large for Unicode matching");
  // Without \b the other engine reads it alike, and takes it.
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain += fmt::format(" shop{:04} |", i);
  EXPECT_TRUE(must_compile(plain + "caf\xC3\xA9").is_match("\xC3\xA0 shop2999 x"));

  for (const char* name : {"a_group_name_longer_than_thirty_two_characters", "1st"}) {
    SCOPED_TRACE(name);
    const auto named = must_compile(fmt::format("(?P<{}>\\b\\w+\\b)$", name));
    auto match = named.find("LE CAF\xC3\x89");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group(name), "CAF\xC3\x89");
    EXPECT_FALSE(named.is_match("LE CAF\xC3\x89-"));
  }
}

// Compiled forms are kept by pattern text: texts that differ in a flag, a blank or an escape
// must each keep their own meaning, however often and in whatever order they are compiled, also
// after the kept forms were dropped, and a refused text stays refused.
TEST(Regex, KeptFormsAnswerForTheirOwnTextOnly) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"(?i)abc", "ABC", true}, {"abc", "ABC", false},     {"abc ", "abc", false},
      {"abc", "abc", true},     {"\\d", "7", true},        {"\\\\d", "7", false},
      {"\\\\d", "\\d", true},   {"\\bab", "cab", false},   {"ab", "cab", true},
      {"a.c", "a\nc", false},   {"(?s)a.c", "a\nc", true},
  };
  CompiledForms forms;
  for (int round = 0; round < 3; ++round) {
    if (round == 2) forms.drop_unheld();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.pattern);
      auto re = forms.compile(c.pattern);
      ASSERT_TRUE(re.ok());
      EXPECT_EQ(re->is_match(c.text), c.matches);
      EXPECT_FALSE(forms.compile(std::string(c.pattern) + "(").ok());
    }
  }
}

TEST(Regex, KeptFormsServeSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  CompiledForms forms;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&wrong, &forms, t] {
      for (int i = 0; i < 200; ++i) {
        const int n = (i + t * 37) % 50;
        auto re = forms.compile(fmt::format("(?i)\\bshop{}\\b", n));
        if (!re.ok() || !re->is_match(fmt::format("POS SHOP{} 12", n)) ||
            re->is_match(fmt::format("POS SHOP{}0 12", n)))
          ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// One prefilter over many patterns, and texts that do or do not hold their literal pieces: every
// pattern that matches a text must be among its candidates, whatever the classes, case folding,
// code-point escapes and characters outside ASCII; and a pattern whose literal is absent is left
// out, or the filter narrows nothing.
TEST(Prefilter, NeverRulesOutAPatternThatMatches) {
  std::vector<std::string> patterns = {
      "(?i)\\bnetflix\\b",
      "(?i)sushi[ -]?bar",
      "(?i)kiosk.*mall",
      "^(?:UPI|POS)/.*SWIGGY",
      "AMAZON(?: [A-Z]+)*$",
      "(?i)shell\\s+fuel\\s+\\d{2}/\\d{2}",
      "abc\\p{Zs}def",                // a property that holds characters outside Latin-1
      "abc[\\x{2000}-\\x{200A}]def",  // a class of such characters only
      "caf\\x{E9}|caf\\xE9 noir",     // a character named by its code
      "(?i)stra\\Q+\\Ese",
      "(?x) ola \\  cabs  # spaced out",
      "[\\w-]+mart\\b",
      "[^\\W\\d]+ltd",
      "(?i)istanbul",
      "\\d{4}",
      "",
      "caf\xC3\xA9 noir",          // a literal character outside ASCII
      "(?i)\\x{212A}iosk",         // the Kelvin sign, folded
      "\xC5\xBFushi",              // the long s, read as it is
      "(?i)sushi|",                // an alternative that takes nothing
      "(?:abcd)*xyz",              // a repeat that may take nothing
      "^\\bnetflix\\b$",           // anchors and boundaries
      "(?m)^upi$",                 // line anchors
      "(?i)\\bcaf[e\xC3\xA9]\\b",  // a class with a character outside ASCII
      "[\\x{212A}x]iosk",          // a class with a stand-in
  };
  for (const auto& c : odk::testing::unicode_pattern_cases()) patterns.emplace_back(c.pattern);
  std::vector<std::string> texts = {
      "NETFLIX.COM 4587",
      "\xC5\xBFushi-bar 12",
      "SUSHIBAR",
      "\xE2\x84\xAAIOSK CITY MALL",
      "kiosk mall",
      "UPI/12345/SWIGGY/okaxis",
      "POS SWIGGY",
      "AMAZON PAY INDIA",
      "AMAZON pay",
      "SHELL\xC2\xA0"
      "FUEL\xE2\x80\x83"
      "12/03",
      "shell fuel \xD9\xA1\xD9\xA2/03",
      "abc def",
      "abc\xE2\x80\x83"
      "def",
      "abc\xC2\xA0"
      "def",
      "caf\xC3\xA9",
      "cafe noir",
      "STRA+SE",
      "ola cabs",
      "big-mart",
      "\xC3\xA9t\xC3\xA9ltd",
      "\xC4\xB0STANBUL",
      "nothing to see",
      "",
      "caf\xC3\xA9 noir",
      "CAF\xC3\x89 NOIR",
      "KIOSK",
      "\xE2\x84\xAAIOSK",
      "\xC5\xBFushi",
      "sushi",
      "xyz",
      "NETFLIX",
      "pay\nupi\nx",
      "le caf\xC3\xA9",
      "LE CAF\xC3\x89!",
      "xiosk",
  };
  for (const auto& c : odk::testing::unicode_pattern_cases()) texts.emplace_back(c.text);

  std::vector<Regex> compiled;
  for (const auto& pattern : patterns) compiled.push_back(must_compile(pattern));
  std::vector<const Regex*> pointers;
  for (const auto& re : compiled) pointers.push_back(&re);
  const Prefilter prefilter(pointers);
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::vector<int> candidates = prefilter.candidates(text);
    EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
    for (size_t p = 0; p < compiled.size(); ++p) {
      if (!compiled[p].is_match(text)) continue;
      SCOPED_TRACE(patterns[p]);
      EXPECT_TRUE(std::binary_search(candidates.begin(), candidates.end(), static_cast<int>(p)));
    }
  }
  const std::vector<int> none_of_them = prefilter.candidates("nothing to see");
  EXPECT_FALSE(std::binary_search(none_of_them.begin(), none_of_them.end(), 0));  // netflix
  EXPECT_FALSE(std::binary_search(none_of_them.begin(), none_of_them.end(), 1));  // sushi bar
}

// A literal character outside ASCII cuts a pattern's pieces there: the ASCII pieces around it
// still narrow. (Such patterns were once always candidates.)
TEST(Prefilter, PatternsWithCharactersOutsideAsciiAreNarrowedByTheirAsciiPieces) {
  struct Case {
    const char* text;
    std::vector<int> candidates;
  } cases[] = {
      {"nothing to see", {}},
      {"caf\xC3\xA9 noir", {0}},
      {"CAF\xC3\x89 NOIR", {0}},  // the pieces are looked for in either case
      {"stra\xC3\x9F"
       "e 12",
       {1}},
      {"\xE2\x84\xAAIOSK", {2}},
      {"\xE2\x82\xAC 12 caf noir", {0}},
  };
  const std::vector<Regex> compiled = {must_compile("caf\xC3\xA9 noir"),
                                       must_compile("(?i)stra\xC3\x9F"
                                                    "e"),
                                       must_compile("(?i)\xE2\x84\xAAiosk")};
  std::vector<const Regex*> pointers;
  for (const auto& re : compiled) pointers.push_back(&re);
  const Prefilter prefilter(pointers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prefilter.candidates(c.text), c.candidates);
  }
}

// Prefilters are kept by the texts of their patterns in order: lists that differ in one pattern
// or in the order must each narrow by their own patterns.
TEST(Prefilter, KeptPrefiltersAnswerForTheirOwnPatternsOnly) {
  struct Case {
    std::vector<std::string> patterns;
    const char* text;
    std::vector<int> candidates;
  } cases[] = {
      {{"(?i)\\bnetflix\\b", "(?i)swiggy"}, "ZOMATO ORDER", {}},
      {{"(?i)\\bnetflix\\b", "(?i)zomato"}, "ZOMATO ORDER", {1}},
      {{"(?i)zomato", "(?i)\\bnetflix\\b"}, "ZOMATO ORDER", {0}},
      {{"(?i)\\bnetflix\\b", "(?i)swiggy"}, "SWIGGY", {1}},
      {{"(?i)zomato", "(?i)\\bnetflix\\b", "\\d+"}, "NETFLIX", {1, 2}},
  };
  KeptPrefilters kept;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      std::vector<Regex> compiled;
      for (const auto& pattern : c.patterns) compiled.push_back(must_compile(pattern));
      std::vector<const Regex*> pointers;
      for (const auto& re : compiled) pointers.push_back(&re);
      EXPECT_EQ(kept.prefilter(pointers).candidates(c.text), c.candidates);
    }
  }
}

}  // namespace
}  // namespace odk::regex
