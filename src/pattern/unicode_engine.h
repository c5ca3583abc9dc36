// PCRE2 with Unicode properties: the engine of texts with other characters than ASCII.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::regex {

using Groups = std::vector<std::optional<std::string_view>>;

enum class Outcome { kMatch, kNoMatch, kUndecided };

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// A pattern in PCRE2's syntax (see writer.h), compiled on first use. Safe to use from several
// threads at once.
class UnicodeEngine {
 public:
  // `groups`: the capture groups PCRE2 must count in it, or it is not taken.
  UnicodeEngine(std::string pattern, uint32_t groups)
      : pattern_(std::move(pattern)), groups_(groups) {}

  // Compiles now, for a pattern that nothing could stand in for: the reason when PCRE2 refuses
  // it ("pattern is too large for Unicode matching" when it exceeds PCRE2's bounds).
  Status compile_now();
  // False when PCRE2 refused the pattern.
  bool available() const { return code() != nullptr; }

  // The backtracking search from `from`, under a bound on its steps; undecided when the bound
  // is reached. Fills `groups` (whole match first) with `wanted` entries.
  Outcome search(std::string_view text, size_t from, size_t wanted, Groups& groups) const;
  // A search that cannot run away, for when the bounded one was undecided: the automaton
  // search decides whether a match exists and where the leftmost begins; the backtracking
  // search anchored there, with more steps, gives the match and its groups. Where even that
  // runs out, the longest match at that place is given, without its groups. Undecided on a text
  // that is not UTF-8.
  Outcome search_by_automaton(std::string_view text, size_t from, size_t wanted,
                              Groups& groups) const;

 private:
  const pcre2_code* code() const;

  std::string pattern_;
  uint32_t groups_;
  mutable std::once_flag compiled_;
  mutable Code code_;
  mutable std::once_flag automaton_compiled_;
  mutable Code automaton_code_;  // the same without invalid UTF-8 texts, for the automaton
};

}  // namespace odk::regex
