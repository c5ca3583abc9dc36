// The pattern's syntax tree is lowered to sets of bytes, and those into the position automaton: for
// each part the positions a match of it can begin and end with and whether it can take no
// character, each with the zero-width conditions passed on the way, and for each position the
// positions that can follow it.
#include "pattern/ascii_matcher.h"

#include <algorithm>
#include <string>

#include "pattern/syntax.h"

namespace odk::regex {
namespace {

using Positions = AsciiMatcher::Positions;
using PerLabel = AsciiMatcher::PerLabel;
constexpr int kLabels = AsciiMatcher::kLabels;
constexpr size_t kMaxPositions = 64;
constexpr int kMaxRepeat = 64;
constexpr int kMaxDepth = 32;  // groups inside groups

// A set of ASCII bytes.
struct Bytes {
  uint64_t low = 0, high = 0;
  void add(int c) { (c < 64 ? low : high) |= uint64_t{1} << (c & 63); }
  bool has(int c) const { return ((c < 64 ? low : high) >> (c & 63)) & 1; }
  void add_range(int from, int to) {
    for (int c = from; c <= to; ++c) add(c);
  }
  void add_all(const Bytes& other) {
    low |= other.low;
    high |= other.high;
  }
  Bytes complement() const { return {~low, ~high}; }
};

constexpr bool is_word_byte(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// On ASCII texts the Unicode classes of the dialect hold exactly these bytes.
Bytes perl_class(char letter) {
  Bytes b;
  switch (letter | 0x20) {
    case 'd': b.add_range('0', '9'); break;
    case 'w':
      for (int c = 0; c < 128; ++c)
        if (is_word_byte(c)) b.add(c);
      break;
    case 's':
      b.add_range('\t', '\r');
      b.add(' ');
      break;
  }
  return (letter >= 'A' && letter <= 'Z') ? b.complement() : b;
}

Bytes folded(Bytes b) {
  for (int c = 'a'; c <= 'z'; ++c) {
    if (b.has(c)) b.add(c - 32);
    if (b.has(c - 32)) b.add(c);
  }
  return b;
}

struct Lowered {
  enum class Kind { kBytes, kAssert, kConcat, kAlternate, kRepeat } kind;
  Bytes bytes;
  uint8_t label = 0;
  int min = 0, max = 0;  // max -1: no bound
  std::vector<Lowered> parts;
};

// The tree lowered to byte sets; none for anything outside what this matcher takes.
class Lowering {
 public:
  std::optional<Lowered> run(const Syntax& syntax) {
    auto node = lower(syntax.root, 0);
    // Letters read with and without case folding in one pattern are left to the engines: RE2
    // merges alternatives such as `b|(?i:b)` into one of the two, and the searches that give the
    // matched text are RE2's, so both kinds of search must answer alike.
    if (!node || (folded_letters_ && plain_letters_)) return std::nullopt;
    return node;
  }

 private:
  using Tree = regex::Node;

  std::optional<Lowered> lower(const Tree& tree, int depth) {
    switch (tree.kind) {
      case Tree::Kind::kEmpty: return Lowered{Lowered::Kind::kConcat};
      case Tree::Kind::kLiteral: {
        if (tree.literal == 0 || tree.literal >= 0x80) return std::nullopt;
        Bytes b;
        b.add(static_cast<int>(tree.literal));
        return bytes_node(cased(b, tree.fold));
      }
      case Tree::Kind::kClass: return char_class(tree);
      case Tree::Kind::kAnyChar: {
        const Bytes b = Bytes{}.complement();
        return bytes_node(tree.dot_newline ? b : Bytes{b.low & ~(uint64_t{1} << '\n'), b.high});
      }
      case Tree::Kind::kTextStart: return assertion(AsciiMatcher::kTextStart);
      case Tree::Kind::kTextEnd: return assertion(AsciiMatcher::kTextEnd);
      case Tree::Kind::kBoundary: return assertion(AsciiMatcher::kBoundary);
      case Tree::Kind::kNoBoundary: return assertion(AsciiMatcher::kNoBoundary);
      case Tree::Kind::kAnyByte:
      case Tree::Kind::kLineStart:
      case Tree::Kind::kLineEnd: return std::nullopt;
      case Tree::Kind::kGroup:
        if (depth >= kMaxDepth) return std::nullopt;
        return lower(tree.parts.front(), depth + 1);
      case Tree::Kind::kConcat:
      case Tree::Kind::kAlternate: {
        Lowered out{tree.kind == Tree::Kind::kConcat ? Lowered::Kind::kConcat
                                                     : Lowered::Kind::kAlternate};
        for (const Tree& part : tree.parts) {
          auto lowered = lower(part, depth);
          if (!lowered) return std::nullopt;
          out.parts.push_back(std::move(*lowered));
        }
        return out;
      }
      case Tree::Kind::kRepeat: {
        // lazy or not, the same texts match
        if (tree.min > kMaxRepeat || tree.max > kMaxRepeat) return std::nullopt;
        const Tree& repeated = tree.parts.front();
        if (repeated.kind == Tree::Kind::kTextStart || repeated.kind == Tree::Kind::kTextEnd ||
            repeated.kind == Tree::Kind::kBoundary || repeated.kind == Tree::Kind::kNoBoundary)
          return std::nullopt;
        auto inner = lower(repeated, depth);
        if (!inner) return std::nullopt;
        Lowered repeat{Lowered::Kind::kRepeat};
        repeat.min = tree.min;
        repeat.max = tree.max;
        repeat.parts.push_back(std::move(*inner));
        return repeat;
      }
    }
    return std::nullopt;
  }

  static Lowered bytes_node(Bytes b) {
    Lowered n{Lowered::Kind::kBytes};
    n.bytes = b;
    return n;
  }

  static Lowered assertion(uint8_t label) {
    Lowered n{Lowered::Kind::kAssert};
    n.label = label;
    return n;
  }

  // The bytes as the case flag reads them, noting whether that flag mattered to them.
  Bytes cased(Bytes b, bool fold) {
    const Bytes with_fold = folded(b);
    if (with_fold.low == b.low && with_fold.high == b.high) return b;
    (fold ? folded_letters_ : plain_letters_) = true;
    return fold ? with_fold : b;
  }

  std::optional<Lowered> char_class(const Tree& tree) {
    Bytes set;
    for (const ClassItem& item : tree.items) {
      switch (item.kind) {
        case ClassItem::Kind::kRange:
          if (item.from == 0 || item.to >= 0x80) return std::nullopt;
          set.add_range(static_cast<int>(item.from), static_cast<int>(item.to));
          break;
        case ClassItem::Kind::kPerl: set.add_all(perl_class(item.perl)); break;
        case ClassItem::Kind::kProperty:
        case ClassItem::Kind::kPosix: return std::nullopt;
      }
    }
    set = cased(set, tree.fold);
    return bytes_node(tree.negated ? set.complement() : set);
  }

  bool folded_letters_ = false;  // a letter or class read case-insensitively
  bool plain_letters_ = false;   // one read case-sensitively
};

bool impossible(int label) {
  return (label & AsciiMatcher::kBoundary) && (label & AsciiMatcher::kNoBoundary);
}

template <typename F>
void each_bit(uint64_t bits, F&& f) {
  while (bits) {
    f(__builtin_ctzll(bits));
    bits &= bits - 1;
  }
}

// The labels whose conditions hold at a place, by (boundary, start of text, end of text).
constexpr std::array<uint16_t, 8> kHolding = [] {
  std::array<uint16_t, 8> table{};
  for (int at = 0; at < 8; ++at) {
    const bool boundary = at & 1, start = at & 2, end = at & 4;
    for (int l = 0; l < kLabels; ++l) {
      if ((l & AsciiMatcher::kBoundary) && !boundary) continue;
      if ((l & AsciiMatcher::kNoBoundary) && boundary) continue;
      if ((l & AsciiMatcher::kTextStart) && !start) continue;
      if ((l & AsciiMatcher::kTextEnd) && !end) continue;
      table[static_cast<size_t>(at)] |= static_cast<uint16_t>(1u << l);
    }
  }
  return table;
}();

constexpr std::array<bool, 256> kWordByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = is_word_byte(c);
  return table;
}();

}  // namespace

class MatcherBuilder {
 public:
  struct Part {
    PerLabel first{};
    PerLabel last{};
    uint16_t empty = 0;  // labels of the paths through the part that take no character
  };

  std::optional<Part> part(const Lowered& node) {
    switch (node.kind) {
      case Lowered::Kind::kBytes: {
        if (bytes_.size() >= kMaxPositions) return std::nullopt;
        Part p;
        p.first[0] = p.last[0] = Positions{1} << bytes_.size();
        bytes_.push_back(node.bytes);
        return p;
      }
      case Lowered::Kind::kAssert: {
        Part p;
        p.empty = static_cast<uint16_t>(1u << node.label);
        return p;
      }
      case Lowered::Kind::kConcat: {
        Part p;
        p.empty = 1;
        for (const Lowered& n : node.parts) {
          auto next = part(n);
          if (!next) return std::nullopt;
          p = concat(p, *next);
        }
        return p;
      }
      case Lowered::Kind::kAlternate: {
        Part p;
        for (const Lowered& n : node.parts) {
          auto next = part(n);
          if (!next) return std::nullopt;
          for (int l = 0; l < kLabels; ++l) {
            p.first[l] |= next->first[l];
            p.last[l] |= next->last[l];
          }
          p.empty |= next->empty;
        }
        return p;
      }
      case Lowered::Kind::kRepeat: {
        Part p;
        p.empty = 1;
        const Lowered& inner = node.parts.front();
        const int copies = node.max < 0 ? std::max(node.min, 1) : node.max;
        for (int k = 0; k < copies; ++k) {
          auto next = part(inner);
          if (!next) return std::nullopt;
          if (node.max < 0 && k == copies - 1) {
            loop(*next);
            if (node.min == 0) next->empty |= 1;
          }
          if (k >= node.min) next->empty |= 1;
          p = concat(p, *next);
        }
        return p;
      }
    }
    return std::nullopt;
  }

  std::optional<AsciiMatcher> finish(const Part& whole) {
    AsciiMatcher m;
    m.positions_ = bytes_.size();
    for (int l = 0; l < kLabels; ++l)
      if (!(l & AsciiMatcher::kTextStart) && (whole.first[l] || (whole.empty >> l & 1)))
        m.starts_later_ = true;
    // What holds at a place depends only on its context: the labels' parts are joined for each.
    for (size_t context = 0; context < kHolding.size(); ++context) {
      for (uint32_t ls = kHolding[context]; ls; ls &= ls - 1) {
        const auto l = static_cast<size_t>(__builtin_ctz(ls));
        m.first_at_[context] |= whole.first[l];
        m.last_at_[context] |= whole.last[l];
        if (whole.empty >> l & 1) m.empty_at_ |= static_cast<uint8_t>(1u << context);
      }
    }
    // Between two characters only the boundary counts. Most positions are followed by the next
    // one, which a shift of all of them gives at once; the other followers are looked up.
    m.jumps_.assign(2 * bytes_.size(), 0);
    for (size_t boundary = 0; boundary < 2; ++boundary) {
      for (uint32_t ls = kHolding[boundary]; ls; ls &= ls - 1) {
        const auto& follow = follow_[static_cast<size_t>(__builtin_ctz(ls))];
        if (follow.empty()) continue;
        for (size_t p = 0; p < bytes_.size(); ++p)
          m.jumps_[boundary * bytes_.size() + p] |= follow[p];
      }
      for (size_t p = 0; p < bytes_.size(); ++p) {
        Positions& followers = m.jumps_[boundary * bytes_.size() + p];
        const Positions next = p + 1 < kMaxPositions ? Positions{1} << (p + 1) : 0;
        if (followers & next) m.shifts_[boundary] |= Positions{1} << p;
        followers &= ~next;
        if (followers) m.jumping_[boundary] |= Positions{1} << p;
      }
    }
    // Bytes with the same positions share a class.
    std::array<Positions, 128> at{};
    for (size_t p = 0; p < bytes_.size(); ++p) {
      each_bit(bytes_[p].low, [&](int c) { at[static_cast<size_t>(c)] |= Positions{1} << p; });
      each_bit(bytes_[p].high,
               [&](int c) { at[static_cast<size_t>(c) + 64] |= Positions{1} << p; });
    }
    Positions firsts = 0;
    for (Positions f : whole.first) firsts |= f;
    m.class_positions_.push_back(0);
    for (size_t c = 0; c < at.size(); ++c) {
      if (at[c] == 0) continue;
      size_t k = 1;
      while (k < m.class_positions_.size() && m.class_positions_[k] != at[c]) ++k;
      if (k == m.class_positions_.size()) m.class_positions_.push_back(at[c]);
      m.class_of_[c] = static_cast<uint8_t>(k);
      if (at[c] & firsts) m.starts_[c >> 6] |= uint64_t{1} << (c & 63);
    }
    return m;
  }

 private:
  // Edges from the ends of `a` to the beginnings of `b`. A condition on the start or the end of
  // the text can never hold between two characters, so such edges are left out.
  void link(const PerLabel& ends, const PerLabel& begins) {
    for (int la = 0; la < kLabels; ++la) {
      if (!ends[la]) continue;
      for (int lb = 0; lb < kLabels; ++lb) {
        const int l = la | lb;
        if (!begins[lb] || impossible(l) ||
            (l & (AsciiMatcher::kTextStart | AsciiMatcher::kTextEnd)))
          continue;
        auto& follow = follow_[static_cast<size_t>(l)];
        if (follow.empty()) follow.resize(kMaxPositions);
        each_bit(ends[la], [&](int p) { follow[static_cast<size_t>(p)] |= begins[lb]; });
      }
    }
  }

  void loop(const Part& p) { link(p.last, p.first); }

  Part concat(const Part& a, const Part& b) {
    link(a.last, b.first);
    Part out;
    out.first = a.first;
    out.last = b.last;
    for (int la = 0; la < kLabels; ++la) {
      if (!(a.empty >> la & 1)) continue;
      for (int lb = 0; lb < kLabels; ++lb) {
        const int l = la | lb;
        if (impossible(l)) continue;
        // a beginning after the end of the text, or an end before its start, never happens
        if (b.first[lb] && !(l & AsciiMatcher::kTextEnd)) out.first[l] |= b.first[lb];
        if (b.empty >> lb & 1) out.empty |= static_cast<uint16_t>(1u << l);
      }
    }
    for (int lb = 0; lb < kLabels; ++lb) {
      if (!(b.empty >> lb & 1)) continue;
      for (int la = 0; la < kLabels; ++la) {
        const int l = la | lb;
        if (a.last[la] && !impossible(l) && !(l & AsciiMatcher::kTextStart))
          out.last[l] |= a.last[la];
      }
    }
    return out;
  }

  std::vector<Bytes> bytes_;
  std::array<std::vector<Positions>, kLabels> follow_;  // label -> p -> following positions
};

std::optional<AsciiMatcher> AsciiMatcher::build(std::string_view pattern) {
  auto syntax = parse_pattern(pattern);
  if (!syntax.ok()) return std::nullopt;
  return build(*syntax);
}

std::optional<AsciiMatcher> AsciiMatcher::build(const Syntax& syntax) {
  auto tree = Lowering().run(syntax);
  if (!tree) return std::nullopt;
  MatcherBuilder builder;
  auto whole = builder.part(*tree);
  if (!whole) return std::nullopt;
  return builder.finish(*whole);
}

bool AsciiMatcher::matches(std::string_view text) const {
  const size_t n = text.size();
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  Positions reached = 0;  // positions whose byte a match has just taken
  for (size_t i = 0;; ++i) {
    if (reached == 0 && i > 0) {
      if (!starts_later_) return false;
      if (empty_at_ == 0)
        while (i < n && !(starts_[byte(i) >> 6] >> (byte(i) & 63) & 1)) ++i;
    }
    const bool before = i > 0 && kWordByte[byte(i - 1)];
    const bool after = i < n && kWordByte[byte(i)];
    const auto context = static_cast<size_t>((before != after) | (i == 0) << 1 | (i == n) << 2);
    if ((empty_at_ >> context & 1) || (reached & last_at_[context])) return true;
    if (i == n) return false;
    Positions next = first_at_[context];
    if (reached) {
      // inside the text: the context is the boundary alone
      next |= (reached & shifts_[context]) << 1;
      const Positions* jumps = &jumps_[context * positions_];
      each_bit(reached & jumping_[context], [&](int p) { next |= jumps[p]; });
    }
    reached = next & class_positions_[class_of_[byte(i)]];
  }
}

}  // namespace odk::regex
