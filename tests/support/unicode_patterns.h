// Patterns of plugin authors against texts with accented letters, Indian digits, no-break spaces
// and plain ASCII: the Unicode meaning of \b \w \d \s and of case folding that both plugin kinds
// share.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace odk::testing {

// One case runs pattern over text in the dialect both plugin kinds share and compares the whole
// leftmost match with match; the name is what a failing test reports.
struct UnicodePatternCase {
  const char* name;
  // Pattern and text are UTF-8 bytes written as hex escapes, split into adjacent literals where a
  // letter follows, because a C++ \x escape takes every following hex digit: "\xC3\x89COLE" would
  // read \x89C as one escape and fail to compile.
  const char* pattern;
  const char* text;
  // std::nullopt means no match at all, which differs from an empty match: "(?m)^$" on a text
  // ending in a line feed expects "", the empty match after that final line feed.
  std::optional<std::string> match;  // the whole leftmost match, or none
};

// Returns the same vector on every call, built once on first use; C++ makes that first
// initialization thread-safe.
inline const std::vector<UnicodePatternCase>& unicode_pattern_cases() {
  // The table pins down choices that regex engines differ on: $ without (?m) does not match before
  // a final line feed, alternation is leftmost-first so "é|éb" on "éb" gives the shorter branch, a
  // vertical tab counts for \s and is left out of \S, \d takes Devanagari digits, \w takes marks
  // and accented letters, and case folding maps the Kelvin sign to k and the long s to s.
  static const std::vector<UnicodePatternCase> cases = {
      // accented letters are word characters, for \b, \B and \w alike
      {"folded word between boundaries", "(?i)\\bcaf\xC3\xA9\\b",
       "CAF\xC3\x89 LUMI\xC3\x88RE 12/03", "CAF\xC3\x89"},
      {"boundary before an accented capital",
       "\\b\xC3\x89"
       "COLE\\b",
       "L'\xC3\x89"
       "COLE",
       "\xC3\x89"
       "COLE"},
      {"no boundary inside a word", "\\bcaf\\b", "caf\xC3\xA9", std::nullopt},
      {"non-boundary before an accented letter", "caf\\B", "caf\xC3\xA9", "caf"},
      {"letters without digits", "[^\\W\\d]+",
       "12ab\xC3\xA9"
       "34",
       "ab\xC3\xA9"},
      {"non-word or digit", "[\\W\\d]+", "x\xC3\xA9-\xE0\xA5\xA7y", "-\xE0\xA5\xA7"},
      {"non-space or comma", "[\\S,]+", "\xC2\xA0\xC3\xA9,b\xC2\xA0", "\xC3\xA9,b"},
      {"not a space and not a digit", "[^\\S\\d]+", "a4\xC2\xA0 b", "\xC2\xA0 "},
      {"whole word of accented letters", "^\\w+$",
       "\xC3\x91"
       "and\xC3\xBA",
       "\xC3\x91"
       "and\xC3\xBA"},
      // Devanagari: vowel signs are marks and belong to the word; its digits are digits
      {"devanagari word with vowel signs",
       "\\b\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB0\xE0\xA4\xBE"
       "\xE0\xA4\xA8\xE0\xA4\xBE\\b",
       "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB0\xE0\xA4\xBE\xE0\xA4\xA8\xE0\xA4\xBE \xE0\xA4\xB8",
       "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB0\xE0\xA4\xBE\xE0\xA4\xA8\xE0\xA4\xBE"},
      {"devanagari digits", "\\d+", "\xE0\xA4\xB0 \xE0\xA5\xAA\xE0\xA5\xAB\xE0\xA5\xAC",
       "\xE0\xA5\xAA\xE0\xA5\xAB\xE0\xA5\xAC"},
      {"devanagari date", "\\b\\d{2}/\\d{2}\\b",
       "\xE0\xA4\xA4\xE0\xA4\xBE \xE0\xA5\xA7\xE0\xA5\xA8/"
       "\xE0\xA5\xA6\xE0\xA5\xA9",
       "\xE0\xA5\xA7\xE0\xA5\xA8/\xE0\xA5\xA6\xE0\xA5\xA9"},
      // no-break spaces are spaces
      {"no-break space", "CARD\\s+\\d{4}",
       "CARD\xC2\xA0"
       "1234 \xC3\xA9",
       "CARD\xC2\xA0"
       "1234"},
      {"narrow no-break space before a word", "\\s\\bEUR\\b",
       "5,00\xE2\x80\xAF"
       "EUR",
       "\xE2\x80\xAF"
       "EUR"},
      {"non-space stops at a no-break space", "\\S+",
       "\xC3\xA9"
       "a\xC2\xA0"
       "b",
       "\xC3\xA9"
       "a"},
      // the rest of the dialect holds on such texts too
      {"case folding of accented letters",
       "(?i)\xC3\xA9"
       "cole",
       "\xC3\x89"
       "COLE",
       "\xC3\x89"
       "COLE"},
      {"dollar only at the very end", "\xC3\xA9$", "\xC3\xA9\n", std::nullopt},
      {"multi-line dollar", "(?m)\xC3\xA9$", "\xC3\xA9\nx", "\xC3\xA9"},
      {"multi-line caret after a final line feed", "(?m)^$", "\xC3\xA9\n", ""},
      {"dot stops at a line feed", "\xC3\xA9.b", "\xC3\xA9\nb", std::nullopt},
      {"leftmost-first alternation",
       "\xC3\xA9|\xC3\xA9"
       "b",
       "\xC3\xA9"
       "b",
       "\xC3\xA9"},
      {"vertical tab escape", "\\v", "\xC3\xA9\n\x0B", "\x0B"},
      // plain ASCII texts
      {"ascii word boundaries", "(?i)\\bamazon\\b", "UPI/AMAZON PAY", "AMAZON"},
      {"ascii boundary inside a word", "\\bPAY\\b", "PAYMENT", std::nullopt},
      {"ascii letters without digits", "[^\\W\\d]+", "12ab34", "ab"},
      {"ascii vertical tab is a space", "a\\sb",
       "a\x0B"
       "b",
       "a\x0B"
       "b"},
      {"ascii boundary next to a digit", "\\bab\\d", "1ab2 ab3", "ab3"},
      {"ascii boundary next to an underscore", "\\bpay\\w*", "x_pay pay_ref", "pay_ref"},
      {"ascii word characters", "\\w+", "-a_1-", "a_1"},
      {"ascii non-boundary", "a\\Bb", "ab", "ab"},
      {"folded alternatives between boundaries", "(?i)\\b(?:amazon|flipkart)\\b", "FLIPKART-AMAZON",
       "FLIPKART"},
      {"folded optional separator", "(?i)\\bsushi[ -]?bar\\b", "SUSHI-BAR 12", "SUSHI-BAR"},
      {"non-word and underscore in a class", "[\\W_]+", "ab_-c", "_-"},
      {"non-digits in a class", "[\\D]+", "12ab3", "ab"},
      {"non-space in a class leaves out a vertical tab", "[\\S]+",
       "\x0B"
       "ab",
       "ab"},
      {"spaces in a class", "[\\s]+", "a\x0B\t b", "\x0B\t "},
      {"not a word character in a class", "[^\\w]+", "ab_c-+d", "-+"},
      {"characters named by code", "[\\x{41}-\\x{43}]+", "xABCD", "ABC"},
      {"a property on ascii", "\\p{Lu}+", "abCDe", "CD"},
      {"kelvin sign named by code folds to k", "(?i)o\\x{212A}", "OK", "OK"},
      {"kelvin sign folds to k",
       "(?i)\xE2\x84\xAA"
       "iosk",
       "KIOSK", "KIOSK"},
      {"long s folds to s",
       "(?i)\xC5\xBF"
       "ale",
       "SALE", "SALE"},
      {"an accented letter is not in an ascii text", "caf\xC3\xA9", "cafe", std::nullopt},
      {"a class without an accented letter", "[^\xC3\xA9]+", "cafe", "cafe"},
  };
  // Callers get a reference to the static vector, so it must not be copied per case to stay cheap.
  return cases;
}

}  // namespace odk::testing
