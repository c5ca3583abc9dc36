// A pattern's syntax tree written in the syntax of each engine that runs it: the texts RE2 and
// PCRE2 compile come from the one reading of the pattern (syntax.h), never from its text again.
#pragma once

#include <string>

#include "util/error.h"

namespace odk::regex {

struct Syntax;

// The syntax a tree is written in: RE2's with the dialect's Unicode classes, or PCRE2's.
enum class Target { kRe2, kPcre2 };

struct Translation {
  std::string text;
  // The RE2 form kept an ASCII \W inside a class.
  bool ascii_class = false;
  // The pattern holds \b or \B, which RE2 reads as ASCII.
  bool boundary = false;
  // The PCRE2 form ends with the definition of the word class, a group of its own.
  bool word_class_group = false;
};

// Writes the tree in an engine's syntax, with the meanings the tree gives each node: the flags in
// force become the engine's own flag groups (case folding only where a node reads letters;
// laziness, dot-all and line anchors on the nodes themselves), named groups are (?P<name> for RE2
// and plain groups for PCRE2, \d \w \s and their negations the Unicode classes, and properties
// stay out of case folding. For PCRE2, \b and \B become tests of the neighbouring characters
// (PCRE2's own leave marks out of words) and a class holding \W or \S a group PCRE2 can express;
// for RE2, a class holding \W keeps it ASCII (see ascii_class). Where a pattern reads letters both
// with and without case folding, the RE2 forms write each folded letter as a repetition of one,
// which RE2 does not merge with a plain letter. Fails (Invalid) on a negated class that holds a
// property and letters read with case folding, which RE2 cannot express.
Result<Translation> write_pattern(const Syntax& syntax, Target target);

}  // namespace odk::regex
