// A yes/no search for small patterns over texts of ASCII characters, without an automaton to build
// on first use: rule patterns are mostly merchant names written with case folding, alternatives,
// optional separators, gaps and word boundaries, and most of them are searched only a few times.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace odk::regex {

struct Syntax;

// Decides whether a pattern of the plugin dialect (see Regex) matches somewhere in a text of ASCII
// characters, exactly as Regex::is_match does there. It takes only patterns made of ASCII
// characters: literals and escaped punctuation; . [...] classes of ASCII members, ranges and \d \w
// \s \D \W \S; groups of any kind, alternatives and the quantifiers ? * + {n} {n,} {n,m} (lazy or
// not); the word boundaries \b \B; ^ $ \A \z; and the flags i, s and U, and m where no ^ or $
// reads it, and x. Anything else, or a pattern of more than 64 character positions, is left to the
// engines.
//
// The pattern becomes its position automaton, whose states are the pattern's character positions;
// a search keeps the set of positions a match can have reached as one 64-bit word, so its cost is
// a few operations per text byte. Immutable once built; safe to use from several threads.
class AsciiMatcher {
 public:
  // None when the pattern is outside what this matcher takes.
  static std::optional<AsciiMatcher> build(std::string_view pattern);
  // The same from the pattern's syntax tree.
  static std::optional<AsciiMatcher> build(const Syntax& syntax);

  // True when the pattern matches somewhere in the text, which must hold ASCII characters only.
  bool matches(std::string_view text) const;

  // Zero-width conditions on a place between two characters, as bits of a label: a path of the
  // automaton carries the conditions it passes.
  static constexpr uint8_t kBoundary = 1;    // \b
  static constexpr uint8_t kNoBoundary = 2;  // \B
  static constexpr uint8_t kTextStart = 4;   // ^ or \A
  static constexpr uint8_t kTextEnd = 8;     // $ or \z
  static constexpr int kLabels = 16;
  using Positions = uint64_t;
  using PerLabel = std::array<Positions, kLabels>;

 private:
  friend class MatcherBuilder;
  AsciiMatcher() = default;

  std::array<uint8_t, 256> class_of_{};     // byte -> its class; 0: no position takes it
  std::vector<Positions> class_positions_;  // class -> the positions that take its bytes
  std::array<uint64_t, 4> starts_{};        // bytes that some first position takes
  bool starts_later_ = false;               // a match can begin after the first byte
  // By a place's context: bit 0 a word boundary there, bit 1 the start of the text, bit 2 its
  // end.
  std::array<Positions, 8> first_at_{};  // positions a match can begin with
  std::array<Positions, 8> last_at_{};   // positions a match can end with
  uint8_t empty_at_ = 0;                 // the contexts where a match can take no character
  // Between two characters, by whether a word boundary lies there: the positions that the next
  // position can follow, the positions with other followers, and those other followers (boundary
  // * positions + p -> positions).
  std::array<Positions, 2> shifts_{};
  std::array<Positions, 2> jumping_{};
  std::vector<Positions> jumps_;
  size_t positions_ = 0;
};

}  // namespace odk::regex
