// The personal-data scan of a text before it is shared: a fixed table of patterns for account,
// card and phone numbers, e-mail addresses, identity numbers and names, with masked findings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/regex.h"

namespace odk::library {

struct ScanPattern {
  std::string_view label;       // what the pattern finds, as the finding's message shows it
  std::string_view expression;  // the pattern as written, with \b meaning a Unicode word boundary
  // The compiled search. RE2's \b knows only ASCII word characters, so a \b at either end of the
  // expression is searched as a non-word character (or the end of the line) around capture group
  // 1, which holds the match proper.
  regex::Regex search;
  bool (*check)(std::string_view match);  // a match counts only when this returns true
};

// The ten patterns in their fixed order (the order decides which label a text gets). Built on
// the first call under a once-only initialisation, then shared read-only by every thread.
std::span<const ScanPattern> scan_patterns();

// True for every text.
bool always(std::string_view match);
// True when the text, white space removed, is an IBAN of at least 15 characters whose check
// digits are right (ISO 7064 MOD 97-10); lower-case letters make it no IBAN.
bool iban_ok(std::string_view match);

struct Finding {
  uint32_t line = 0;       // from 1
  std::string_view label;  // the pattern's label
  std::string excerpt;  // the first two characters and one '*' per further character (at most 12)
  bool operator==(const Finding&) const = default;
};

// Every finding of the text, ordered by line, then by pattern, then by position in the line. A
// match that overlaps an earlier finding of the same line is skipped; a match refused by its
// check leaves its text to later patterns. Lines are split at line feeds (a carriage return
// before one is dropped). Never fails.
std::vector<Finding> personal_data_findings(std::string_view text);

// "Line {}: looks like personal data ({label}: {excerpt}). Remove it, or use a pattern like \d+
// instead."
std::string finding_message(const Finding& finding);

}  // namespace odk::library
