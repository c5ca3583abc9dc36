// Many patterns narrowed down, in one pass over a text, to those that can match it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "pattern/regex.h"

namespace odk::regex {

// Narrows many patterns down to those that can match a text, in one pass over the text: each
// pattern's required literal pieces (required_pieces, read from its syntax tree when it was
// compiled) are looked for, and a pattern whose formula of pieces does not hold cannot match. It
// never rules out a pattern that matches; a pattern without a required piece is always a
// candidate. The match itself is for the pattern to decide. Cheap to copy and safe to use from
// several threads at once; a search takes no lock.
class Prefilter {
 public:
  Prefilter() = default;
  explicit Prefilter(const std::vector<const Regex*>& patterns);

  // The positions (in `patterns`) of the patterns that may match the text, ascending.
  std::vector<int> candidates(std::string_view text) const;
  // The same into `out`, whose storage is reused from call to call.
  void candidates(std::string_view text, std::vector<int>& out) const;

  size_t size() const { return size_; }

  struct Engine;

 private:
  friend class KeptPrefilters;
  std::shared_ptr<const Engine> engine_;
  size_t size_ = 0;
};

// The last few prefilters built, kept by the texts of their patterns in order (the only input
// they depend on), for an owner that builds prefilters over the same patterns again and again:
// loading rule sets again after an edit that changed no pattern finds its prefilter built, with
// the answers it already gave. Safe to use from several threads at once.
class KeptPrefilters {
 public:
  static constexpr size_t kLimit = 4;

  KeptPrefilters();
  KeptPrefilters(const KeptPrefilters&) = delete;
  KeptPrefilters& operator=(const KeptPrefilters&) = delete;
  ~KeptPrefilters();

  // Prefilter(patterns), or the kept one over the same pattern texts.
  Prefilter prefilter(const std::vector<const Regex*>& patterns);
  // Drops every kept prefilter (for measuring a first build).
  void clear();

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace odk::regex
