// A pattern of the plugin dialect (see Regex) read once into a syntax tree, where every construct's
// meaning is decided and the flags in force are resolved onto each node: what runs the pattern is
// built from the tree, never from the pattern text again.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::regex {

// One member of a class.
struct ClassItem {
  enum class Kind {
    kRange,     // the code points from..to
    kPerl,      // \d \D \w \W \s \S, with their Unicode meanings
    kProperty,  // \p{name}, \pL and their negations
    kPosix,     // [:name:] and [:^name:], ASCII only
  };
  Kind kind = Kind::kRange;
  char32_t from = 0, to = 0;  // kRange
  char perl = 0;              // kPerl: the escape's letter
  std::string name;           // kProperty, kPosix: the name as written, without ^
  bool negated = false;       // kProperty, kPosix
};

// A node of the tree. Extended-mode white space and comments are gone; (?flags) groups leave no
// node of their own: their flags are resolved onto the nodes they govern.
struct Node {
  enum class Kind {
    kEmpty,       // matches the empty text
    kLiteral,     // one character
    kClass,       // one character of a set: [...], or \d \w \s and the like on its own
    kAnyChar,     // .
    kAnyByte,     // \C
    kTextStart,   // \A, or ^ without (?m)
    kTextEnd,     // \z, or $ without (?m)
    kLineStart,   // ^ with (?m)
    kLineEnd,     // $ with (?m)
    kBoundary,    // \b
    kNoBoundary,  // \B
    kGroup,       // (...), (?:...), (?P<name>...), (?<name>...), (?flags:...)
    kConcat,
    kAlternate,
    kRepeat,  // ? * + {n} {n,} {n,m}, greedy or lazy
  };
  Kind kind = Kind::kEmpty;
  char32_t literal = 0;      // kLiteral
  bool fold = false;         // kLiteral, kClass: read with case folding
  bool dot_newline = false;  // kAnyChar: takes a line feed too (?s)
  std::vector<ClassItem> items;
  bool negated = false;     // kClass
  int index = 0;            // kGroup: the capture group's number from 1; 0 when it captures nothing
  std::string name;         // kGroup: the capture group's name, when it has one
  int min = 0, max = -1;    // kRepeat: counts, max -1 for no bound
  bool lazy = false;        // kRepeat: prefers fewer repetitions ((?U) flips it)
  std::vector<Node> parts;  // kGroup and kRepeat: the one inner node; kConcat, kAlternate: each
};

// The most repetitions a count may ask for (RE2's bound), and the deepest nesting of groups and
// repeats: each level is read by calls of its own, and far fewer than RE2's thousand keep the
// stack of a worker thread safe, sanitizers included.
constexpr int kMaxCount = 1000;
constexpr int kMaxNesting = 200;

// A pattern's tree and what is known of the whole.
struct Syntax {
  Node root;
  int groups = 0;  // capture groups
};

// The descriptions of the refusals that are the dialect's own: RE2's would only say "invalid perl
// operator" or "invalid escape sequence".
inline constexpr std::string_view kLookAround =
    "look-around, including look-ahead and look-behind, is not supported";
inline constexpr std::string_view kBackReference = "back-references are not supported";

// Reads a pattern into its tree. Fails (Invalid) on a pattern outside the dialect: look-arounds
// and back-references with our own description, the other faults with a short one (RE2 describes
// those to authors in its own terms, from re2_spelling).
Result<Syntax> parse_pattern(std::string_view pattern);

// The ASCII members of a POSIX class such as [:digit:] (RE2's names: [:word:] is [A-Za-z0-9_]);
// none for a name outside them.
std::optional<std::array<bool, 128>> posix_members(std::string_view name);

// The pattern as written, but for what RE2 spells otherwise: extended-mode white space and
// comments dropped with the x flag, (?<name> written (?P<name>, counts without leading zeros or
// white space. For RE2 to describe a fault in the author's terms; the text after a fault that
// parse_pattern refuses stays as written.
std::string re2_spelling(std::string_view pattern);

}  // namespace odk::regex
