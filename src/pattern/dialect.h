// The plugin dialect, as plugin authors write it (see Regex), read into the syntax of each engine
// that runs it. One reading decides what every construct means; the engines' own readings of
// their texts never add a meaning of their own.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace odk::regex {

// The syntax a pattern is written into: RE2's with ASCII classes (only to describe a fault in the
// author's own terms), RE2's with Unicode classes, PCRE2's, or RE2's in Latin-1 for the literal
// prefilter, where \d \w \s and their negations, and any class holding them, stand for every
// byte (the prefilter reads only literal pieces, and a class as wide as that is never one).
enum class Target { kRe2Ascii, kRe2, kPcre2, kFilter };

struct Translation {
  std::string text;
  // The RE2 form kept an ASCII \W inside a class.
  bool ascii_class = false;
  // The pattern holds \b or \B, which RE2 reads as ASCII.
  bool boundary = false;
  // The PCRE2 form ends with the definition of the word class, a group of its own.
  bool word_class_group = false;
};

// Writes a pattern of the plugin dialect in an engine's syntax: (?<name> becomes (?P<name> (for
// PCRE2 a group without a name), extended-mode white space and comments are dropped and the x
// flag removed, counts lose their leading zeros, property classes stay out of case folding, and
// (unless the target is kRe2Ascii) \d \w \s and their negations become Unicode classes. For
// PCRE2, \b and \B become tests of the neighbouring characters, \v the vertical tab it is in RE2,
// and a class holding \W or \S a group that PCRE2 can express. Look-arounds and back-references
// fail here with our own description, since RE2's would only say "invalid perl operator" or
// "invalid escape sequence"; other faults are left for RE2 to describe.
Result<Translation> translate(std::string_view pattern, Target target);

// True when the text holds ASCII characters only.
bool is_ascii(std::string_view text);

// Length in bytes of the UTF-8 sequence that starts at `pos` (1 for invalid bytes).
size_t char_length(std::string_view s, size_t pos);

}  // namespace odk::regex
