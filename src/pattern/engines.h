// What a compiled pattern holds: its forms for each engine that may run it.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <optional>

#include "pattern/ascii_matcher.h"
#include "pattern/literals.h"
#include "pattern/regex.h"
#include "pattern/unicode_engine.h"

namespace odk::regex {

// RE2's options for every form: no logging, and the size limit of Regex.
re2::RE2::Options re2_options();

struct Regex::Engines {
  std::unique_ptr<re2::RE2> re;          // the Unicode form in RE2 syntax
  std::optional<UnicodeEngine> unicode;  // the same in PCRE2 syntax; none when it has none
  // True when RE2's form reads the pattern as PCRE2's does on every text: no \b or \B (ASCII in
  // RE2) and no ASCII \W inside a class. Only then may RE2 stand in for PCRE2.
  bool re2_exact = true;
  // What every match holds, read from the pattern's tree, for the prefilter.
  Pieces required;
  // Answers is_match on ASCII texts for the small patterns it takes, with nothing to build on a
  // first search.
  std::optional<AsciiMatcher> ascii;

  // Searches the text from `from`; fills `groups` (whole match first) with `wanted` entries.
  bool search(std::string_view text, size_t from, size_t wanted, Groups& groups) const;
};

}  // namespace odk::regex
