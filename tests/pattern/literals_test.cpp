/*
 * Checks required_pieces, which gives the literal pieces that any match of a parsed pattern must
 * contain, as a formula of And and Or over lowered ASCII runs. Each case parses a pattern, writes
 * the formula with written(), and compares it with the expected text.
 */
#include "pattern/literals.h"

#include <gtest/gtest.h>

#include <string>

#include "pattern/syntax.h"

namespace odk::regex {
namespace {

// The formula written compactly: a piece as itself, (a & b), (a | b), * for the And of nothing
// (no piece required) and - for the Or of nothing.
std::string written(const Pieces& p) {
  // A leaf is written as its own text, for example "netflix".
  if (p.op == Pieces::Op::kPiece) return p.piece;
  // An And with no parts requires nothing, so any text passes; "\d{4}" and the empty pattern both
  // give "*". An Or with no parts is written "-".
  if (p.parts.empty()) return p.op == Pieces::Op::kAnd ? "*" : "-";
  std::string out = "(";
  // The parts are joined by the operator and nested formulas recurse. For example, "sushi[ -]?bar"
  // gives an Or of three leaves, written "(sushibar | sushi bar | sushi-bar)".
  for (size_t k = 0; k < p.parts.size(); ++k)
    out += (k ? (p.op == Pieces::Op::kAnd ? " & " : " | ") : "") + written(p.parts[k]);
  return out + ")";
}

TEST(Literals, EveryMatchHoldsTheRequiredPieces) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* pieces;
  } cases[] = {
      {"a literal, lower-cased", "NETFLIX", "netflix"},
      {"case folding", "(?i)NetFlix", "netflix"},
      {"word boundaries and anchors take nothing", "^\\bnetflix\\b$", "netflix"},
      {"line anchors take nothing", "(?m)^upi$", "upi"},
      {"a run cut at a character outside ASCII", "caf\xC3\xA9 noir", "(caf &  noir)"},
      {"the same named by its code", "caf\\x{E9} noir", "(caf &  noir)"},
      {"a NUL cuts a run too", "abc\\x00def", "(abc & def)"},
      {"short runs between them hold nothing", "\xC3\xA9t\xC3\xA9", "*"},
      {"the Kelvin sign reads as k", "\xE2\x84\xAAiosk", "kiosk"},
      {"the Kelvin sign folded", "(?i)\\x{212A}IOSK", "kiosk"},
      {"the long s reads as s", "\xC5\xBFushi", "sushi"},
      {"the capital I with a dot reads as i", "\xC4\xB0stanbul", "istanbul"},
      {"a class of a few characters", "sushi[ -]?bar", "(sushibar | sushi bar | sushi-bar)"},
      {"a class with a stand-in", "[\\x{212A}k]iosk", "kiosk"},
      {"a class with another character outside ASCII", "\\bcaf[e\xC3\xA9]\\b", "caf"},
      {"a wide class", "[a-z]+shop", "shop"},
      {"a negated class", "[^x]yzw", "yzw"},
      {"a property", "\\p{Lu}+mart", "mart"},
      {"a Perl class", "(?i)shell\\s+fuel", "(shell & fuel)"},
      {"any character", "kiosk.*mall", "(kiosk & mall)"},
      {"any byte", "abc\\Cdef", "(abc & def)"},
      {"alternatives", "amazon|flipkart", "(amazon | flipkart)"},
      {"an alternative that takes nothing", "amazon|", "*"},
      {"an empty group", "()abc", "abc"},
      {"an optional part", "(?:abc)?def", "(def | abcdef)"},
      {"a repeat that may take nothing", "(?:abcd)*xyz", "xyz"},
      {"a count of nothing", "x{0}abc", "abc"},
      {"a repeat that takes one at least", "(?:abc)+x", "abc"},
      {"a counted short part", "(?i)a{2}bcd", "bcd"},
      {"extended mode", "(?x) ola \\  cabs  # spaced", "ola cabs"},
      {"nothing to look for", "\\d{4}", "*"},
      {"the empty pattern", "", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT_TRUE stops the test if a pattern fails to parse, before syntax->root is read.
    auto syntax = parse_pattern(c.pattern);
    ASSERT_TRUE(syntax.ok());
    EXPECT_EQ(written(required_pieces(syntax->root)), c.pieces);
  }
}

}  // namespace
}  // namespace odk::regex
