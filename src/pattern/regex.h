// Regular expressions of plugins and scans behind a small API. Patterns come from downloaded
// plugins, so no search is left to run away: see Regex for how texts are searched.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::regex {

class Regex;

// One match: the spans of the whole match and of every capture group.
// The views point into the searched text, which must outlive the Match, and so must one copy
// of the Regex that found it.
class Match {
 public:
  // Group 0 is the whole match. None when the group took no part or does not exist.
  std::optional<std::string_view> group(size_t index) const;
  // A named group; none when the pattern has no group of that name or it took no part.
  std::optional<std::string_view> group(std::string_view name) const;
  // The whole match.
  std::string_view text() const { return *groups_[0]; }
  // Byte offsets of the whole match in the searched text.
  size_t begin() const { return begin_; }
  size_t end() const { return begin_ + groups_[0]->size(); }

 private:
  friend class Regex;
  const std::map<std::string, int>* names_ = nullptr;  // owned by the shared compiled form
  std::vector<std::optional<std::string_view>> groups_;
  size_t begin_ = 0;
};

// A compiled pattern. Cheap to copy (the compiled form is shared) and safe to use from several
// threads at once.
//
// Dialect: Perl-style, as plugin authors write it. Named groups may be written (?P<name>…) or
// (?<name>…); inline flags i, m, s, U and x (extended mode: white space and #-comments are
// dropped) in (?flags) and (?flags:…) groups. \d, \w, \s, the word boundaries \b and \B and their
// negations follow Unicode (decimal digits; letters, marks, decimal digits and connectors;
// White_Space), and so does case folding. Look-arounds and back-references are refused. Matching
// is case-sensitive unless the pattern says otherwise, ^ and $ anchor at the ends of the whole
// text unless (?m) is set, and . does not match a line feed unless (?s) is set. A search finds
// the leftmost match, preferring earlier alternatives (leftmost-first).
//
// A text of ASCII characters only, where the ASCII and the Unicode meanings coincide, is searched
// by an automaton in time linear in the text. A text with other characters is searched by a
// backtracking engine that knows Unicode properties, under a bound on its steps; a search that
// reaches the bound is done again by the automaton, so that no text makes a search run away.
// is_match on an ASCII text is answered, for the small patterns it takes, by AsciiMatcher, which
// has no automaton states to build on a pattern's first searches.
class Regex {
 public:
  // The compiled form may use at most this much memory; a larger pattern fails to compile.
  static constexpr long long kSizeLimit = 10LL << 20;

  // Compiles a pattern. The error is Invalid, its text the engine's description of the fault
  // (for example "missing ): (ab"). Nothing is kept: see CompiledForms for that.
  static Result<Regex> compile(std::string_view pattern);

  // True when a match exists anywhere in the text.
  bool is_match(std::string_view text) const;
  // The leftmost match starting at or after byte offset `from` (anchors still see the whole
  // text: ^ does not match at `from` > 0 unless (?m) and a line break precede it).
  std::optional<Match> find(std::string_view text, size_t from = 0) const;
  // Every non-overlapping match, left to right; an empty match moves the search on by one
  // character.
  std::vector<Match> find_all(std::string_view text) const;

  // The pattern as written.
  const std::string& pattern() const { return pattern_; }
  // Number of capture groups, not counting the whole match.
  size_t group_count() const;
  // The index of a named group, or none.
  std::optional<size_t> group_index(std::string_view name) const;
  bool has_group(std::string_view name) const { return group_index(name).has_value(); }

  struct Engines;

 private:
  friend class Prefilter;
  friend class CompiledForms;
  Regex() = default;
  std::string pattern_;
  std::shared_ptr<const Engines> engines_;
};

// Compiled forms kept by pattern text (the only input they depend on), for an owner that
// compiles the same patterns again and again: compiling a text again gives the form already
// built, with the automaton states its earlier searches built, so that reloading rule sets after
// one file changed costs only that file's new patterns. Bounded by count; when full, the forms no
// Regex holds any more are dropped. Safe to use from several threads at once.
class CompiledForms {
 public:
  // A form holds a few kilobytes of program plus the automaton states its searches built.
  static constexpr size_t kLimit = 20000;

  CompiledForms();
  CompiledForms(const CompiledForms&) = delete;
  CompiledForms& operator=(const CompiledForms&) = delete;
  ~CompiledForms();

  // Regex::compile, or the kept form of the same text. A refused text is not kept.
  Result<Regex> compile(std::string_view pattern);
  // Drops every kept form that no Regex holds (for measuring a first compile and search).
  void drop_unheld();

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace odk::regex
