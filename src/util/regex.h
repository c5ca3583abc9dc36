// Regular expressions of plugins and scans: one linear-time engine behind a small API.
// Patterns come from downloaded plugins, so matching never backtracks: time is linear in the text.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace re2 {
class RE2;
}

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
// dropped) in (?flags) and (?flags:…) groups. \d, \w, \s and their negations follow Unicode
// (decimal digits, letters/marks/digits/connectors, White_Space); \b and \B use ASCII word
// characters. Look-arounds and back-references are refused. Matching is case-sensitive unless
// the pattern says otherwise, ^ and $ anchor at the ends of the whole text unless (?m) is set,
// and . does not match a line feed unless (?s) is set. A search finds the leftmost match,
// preferring earlier alternatives (leftmost-first).
class Regex {
 public:
  // The compiled form may use at most this much memory; a larger pattern fails to compile.
  static constexpr long long kSizeLimit = 10LL << 20;

  // Compiles a pattern. The error is Invalid, its text the engine's description of the fault
  // (for example "missing ): (ab").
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

 private:
  friend class RegexSet;
  Regex() = default;
  std::string pattern_;
  std::shared_ptr<const re2::RE2> re_;
};

// Many compiled patterns searched together in one pass over a text, to find quickly which of them
// match it. Cheap to copy and safe to use from several threads at once.
class RegexSet {
 public:
  // An empty set when `patterns` is empty. Fails (none) only when the engine cannot build the
  // combined form; callers then search each pattern on its own.
  static std::optional<RegexSet> build(const std::vector<const Regex*>& patterns);

  // The positions (in `patterns`) of every pattern that matches somewhere in the text, ascending.
  // None when the engine ran out of its memory budget for this text: the caller must then search
  // each pattern itself.
  std::optional<std::vector<int>> matching(std::string_view text) const;

  size_t size() const { return size_; }

 private:
  struct Engine;
  std::shared_ptr<const Engine> engine_;
  size_t size_ = 0;
};

}  // namespace odk::regex
