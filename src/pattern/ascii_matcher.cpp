// The pattern is read into a small tree, and the tree into its position automaton: for each part
// the positions a match of it can begin and end with and whether it can take no character, each
// with the zero-width conditions passed on the way, and for each position the positions that can
// follow it.
#include "pattern/ascii_matcher.h"

#include <algorithm>
#include <string>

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

struct Node {
  enum class Kind { kBytes, kAssert, kConcat, kAlternate, kRepeat } kind;
  Bytes bytes;
  bool wide = false;  // on texts with other characters than ASCII, it takes some of them
  uint8_t label = 0;
  int min = 0, max = 0;  // max -1: no bound
  std::vector<Node> parts;
};

struct Flags {
  bool fold = false;
  bool dot_newline = false;
};

// Reads the pattern; none for anything outside the subset.
class Parser {
 public:
  explicit Parser(std::string_view pattern) : in_(pattern) {}

  std::optional<Node> run() {
    Flags flags;
    auto node = alternation(flags);
    if (!node || i_ != in_.size()) return std::nullopt;
    // Letters read with and without case folding in one pattern are left to the engines: RE2
    // merges alternatives such as `b|(?i:b)` into one of the two, and the searches that give the
    // matched text are RE2's, so both kinds of search must answer alike.
    if (folded_letters_ && plain_letters_) return std::nullopt;
    return node;
  }

 private:
  bool more() const { return i_ < in_.size(); }
  char peek() const { return in_[i_]; }

  std::optional<Node> alternation(Flags& flags) {
    Node alt{Node::Kind::kAlternate};
    for (;;) {
      auto branch = sequence(flags);
      if (!branch) return std::nullopt;
      alt.parts.push_back(std::move(*branch));
      if (!more() || peek() != '|') break;
      ++i_;
    }
    if (alt.parts.size() == 1) return std::move(alt.parts.front());
    return alt;
  }

  std::optional<Node> sequence(Flags& flags) {
    Node seq{Node::Kind::kConcat};
    while (more() && peek() != '|' && peek() != ')') {
      if (in_.substr(i_, 2) == "(?" && set_flags(flags)) continue;
      if (failed_) return std::nullopt;
      auto atom = this->atom(flags);
      if (!atom) return std::nullopt;
      if (!quantified(*atom)) return std::nullopt;
      seq.parts.push_back(std::move(*atom));
    }
    return seq;
  }

  // (?flags) on its own: true when read. A flag group that is not of that form is left for atom(),
  // and an unknown flag ends the reading.
  bool set_flags(Flags& flags) {
    size_t j = i_ + 2;
    Flags changed = flags;
    bool negate = false;
    for (; j < in_.size(); ++j) {
      const char c = in_[j];
      if (c == ')' || c == ':') break;
      if (c == '-') {
        negate = true;
      } else if (c == 'i') {
        changed.fold = !negate;
      } else if (c == 's') {
        changed.dot_newline = !negate;
      } else if (c != 'U') {  // ungreedy changes which match, never whether one exists
        if (c != 'P' && c != '<') failed_ = true;
        return false;
      }
    }
    if (j >= in_.size() || j == i_ + 2) return false;
    if (in_[j] == ':') return false;
    flags = changed;
    i_ = j + 1;
    return true;
  }

  std::optional<Node> group(Flags flags) {
    // at "(": capturing, (?:, (?P<name>, (?<name> and (?flags:
    if (++depth_ > kMaxDepth) return std::nullopt;
    ++i_;
    if (more() && peek() == '?') {
      ++i_;
      if (more() && peek() == 'P') ++i_;
      if (more() && peek() == '<') {
        const size_t close = in_.find('>', i_);
        if (close == std::string_view::npos) return std::nullopt;
        for (size_t k = i_ + 1; k < close; ++k)
          if (!is_word_byte(static_cast<unsigned char>(in_[k]))) return std::nullopt;
        if (close == i_ + 1) return std::nullopt;
        i_ = close + 1;
      } else {
        bool negate = false;
        for (; more() && peek() != ':'; ++i_) {
          const char c = peek();
          if (c == '-')
            negate = true;
          else if (c == 'i')
            flags.fold = !negate;
          else if (c == 's')
            flags.dot_newline = !negate;
          else if (c != 'U')
            return std::nullopt;
        }
        if (!more()) return std::nullopt;
        ++i_;
      }
    }
    auto inner = alternation(flags);
    if (!inner || !more() || peek() != ')') return std::nullopt;
    ++i_;
    --depth_;
    return inner;
  }

  static Node bytes_node(Bytes b, bool wide = false) {
    Node n{Node::Kind::kBytes};
    n.bytes = b;
    n.wide = wide;
    return n;
  }

  static Node assertion(uint8_t label) {
    Node n{Node::Kind::kAssert};
    n.label = label;
    return n;
  }

  // The bytes as the case flag reads them, noting whether that flag mattered to them.
  Bytes cased(Bytes b, const Flags& flags) {
    const Bytes with_fold = folded(b);
    if (with_fold.low == b.low && with_fold.high == b.high) return b;
    (flags.fold ? folded_letters_ : plain_letters_) = true;
    return flags.fold ? with_fold : b;
  }

  Node literal(int c, const Flags& flags) {
    Bytes b;
    b.add(c);
    return bytes_node(cased(b, flags));
  }

  // An escaped character that stands for one byte (punctuation and the control escapes); -1
  // otherwise.
  static int escaped_byte(char c) {
    switch (c) {
      case 't': return '\t';
      case 'n': return '\n';
      case 'r': return '\r';
      case 'f': return '\f';
      case 'v': return '\v';
    }
    const auto u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F && !is_word_byte(u)) return u;
    return -1;
  }

  std::optional<Node> atom(const Flags& flags) {
    const char c = peek();
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || u >= 0x80) return std::nullopt;
    switch (c) {
      case '(': return group(flags);
      case '[': return char_class(flags);
      case '.': {
        ++i_;
        Bytes b = Bytes{}.complement();
        return bytes_node(flags.dot_newline ? b : Bytes{b.low & ~(uint64_t{1} << '\n'), b.high},
                          true);
      }
      case '^': ++i_; return assertion(AsciiMatcher::kTextStart);
      case '$': ++i_; return assertion(AsciiMatcher::kTextEnd);
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ']': return std::nullopt;
      case '\\': break;
      default: ++i_; return literal(u, flags);
    }
    if (i_ + 1 >= in_.size()) return std::nullopt;
    const char e = in_[i_ + 1];
    i_ += 2;
    switch (e) {
      case 'b': return assertion(AsciiMatcher::kBoundary);
      case 'B': return assertion(AsciiMatcher::kNoBoundary);
      case 'A': return assertion(AsciiMatcher::kTextStart);
      case 'z': return assertion(AsciiMatcher::kTextEnd);
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S': return bytes_node(perl_class(e), true);
    }
    const int b = escaped_byte(e);
    if (b < 0) return std::nullopt;
    return literal(b, flags);
  }

  // One member of a class: a byte, or -1 after adding a Perl class to `set`, or none.
  std::optional<int> class_member(Bytes& set) {
    if (!more()) return std::nullopt;
    const auto u = static_cast<unsigned char>(peek());
    if (u == 0 || u >= 0x80) return std::nullopt;
    if (u == '[') return std::nullopt;  // [:alpha:] and the like
    if (u != '\\') {
      ++i_;
      return u;
    }
    if (i_ + 1 >= in_.size()) return std::nullopt;
    const char e = in_[i_ + 1];
    i_ += 2;
    if (e == 'd' || e == 'D' || e == 'w' || e == 'W' || e == 's' || e == 'S') {
      set.add_all(perl_class(e));
      return -1;
    }
    const int b = escaped_byte(e);
    if (b < 0) return std::nullopt;
    return b;
  }

  std::optional<Node> char_class(const Flags& flags) {
    ++i_;
    bool negated = false;
    if (more() && peek() == '^') {
      negated = true;
      ++i_;
    }
    Bytes set;
    bool first = true;
    bool perl = false;
    for (;;) {
      if (!more()) return std::nullopt;
      if (peek() == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      auto from = class_member(set);
      if (!from) return std::nullopt;
      if (*from >= 0 && in_.substr(i_, 1) == "-" && i_ + 1 < in_.size() && in_[i_ + 1] != ']') {
        ++i_;
        auto to = class_member(set);
        if (!to || *to < 0 || *to < *from) return std::nullopt;
        set.add_range(*from, *to);
      } else if (*from >= 0) {
        set.add(*from);
      } else {
        perl = true;
      }
    }
    set = cased(set, flags);
    return bytes_node(negated ? set.complement() : set, negated || perl);
  }

  // Reads a number of at most a few digits; none when there is none or it is too large.
  std::optional<int> number() {
    int value = 0;
    size_t digits = 0;
    while (more() && peek() >= '0' && peek() <= '9') {
      value = value * 10 + (peek() - '0');
      ++i_;
      if (++digits > 3) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  // Wraps the atom in its quantifier, when one follows. False for a quantifier outside the subset.
  bool quantified(Node& atom) {
    if (!more()) return true;
    int min = 0, max = -1;
    const char c = peek();
    if (c == '*') {
      ++i_;
    } else if (c == '+') {
      min = 1;
      ++i_;
    } else if (c == '?') {
      max = 1;
      ++i_;
    } else if (c == '{') {
      ++i_;
      auto from = number();
      if (!from || !more()) return false;
      min = *from;
      max = *from;
      if (peek() == ',') {
        ++i_;
        max = -1;
        if (more() && peek() != '}') {
          auto to = number();
          if (!to || *to < min) return false;
          max = *to;
        }
      }
      if (!more() || peek() != '}') return false;
      ++i_;
      if (min > kMaxRepeat || max > kMaxRepeat) return false;
    } else {
      return true;
    }
    if (more() && peek() == '?') ++i_;  // lazy: the same texts match
    if (more() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) return false;
    if (atom.kind == Node::Kind::kAssert) return false;
    Node repeat{Node::Kind::kRepeat};
    repeat.min = min;
    repeat.max = max;
    repeat.parts.push_back(std::move(atom));
    atom = std::move(repeat);
    return true;
  }

  std::string_view in_;
  size_t i_ = 0;
  int depth_ = 0;
  bool failed_ = false;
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

}  // namespace

class MatcherBuilder {
 public:
  struct Part {
    PerLabel first{};
    PerLabel last{};
    uint16_t empty = 0;  // labels of the paths through the part that take no character
  };

  std::optional<Part> part(const Node& node) {
    switch (node.kind) {
      case Node::Kind::kBytes: {
        if (bytes_.size() >= kMaxPositions) return std::nullopt;
        Part p;
        p.first[0] = p.last[0] = Positions{1} << bytes_.size();
        bytes_.push_back(node.bytes);
        return p;
      }
      case Node::Kind::kAssert: {
        Part p;
        p.empty = static_cast<uint16_t>(1u << node.label);
        return p;
      }
      case Node::Kind::kConcat: {
        Part p;
        p.empty = 1;
        for (const Node& n : node.parts) {
          auto next = part(n);
          if (!next) return std::nullopt;
          p = concat(p, *next);
        }
        return p;
      }
      case Node::Kind::kAlternate: {
        Part p;
        for (const Node& n : node.parts) {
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
      case Node::Kind::kRepeat: {
        Part p;
        p.empty = 1;
        const Node& inner = node.parts.front();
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
    m.first_ = whole.first;
    m.last_ = whole.last;
    m.empty_labels_ = whole.empty;
    for (int l = 0; l < kLabels; ++l) {
      if (whole.first[l]) m.first_labels_ |= static_cast<uint16_t>(1u << l);
      if (whole.last[l]) m.last_labels_ |= static_cast<uint16_t>(1u << l);
      if (!(l & AsciiMatcher::kTextStart) && (whole.first[l] || (whole.empty >> l & 1)))
        m.starts_later_ = true;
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
    uint8_t slots = 0;
    for (int l = 0; l < kLabels; ++l) {
      if (follow_[static_cast<size_t>(l)].empty()) continue;
      m.follow_labels_ |= static_cast<uint16_t>(1u << l);
      m.follow_slot_[static_cast<size_t>(l)] = slots++;
      const auto& from = follow_[static_cast<size_t>(l)];
      m.follow_.insert(m.follow_.end(), from.data(), from.data() + bytes_.size());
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

namespace {

using Pieces = AsciiMatcher::Pieces;

// The required pieces of a part: either every text it can match (lower-cased, when there are few
// of them), or a formula.
struct Info {
  std::optional<std::vector<std::string>> exact;
  Pieces match;
};

constexpr size_t kMaxExact = 16;
constexpr size_t kMaxExactBytes = 4;

bool always(const Pieces& p) { return p.op == Pieces::Op::kAnd && p.parts.empty(); }
bool never(const Pieces& p) { return p.op == Pieces::Op::kOr && p.parts.empty(); }

void distinct(std::vector<std::string>& strings) {
  std::sort(strings.begin(), strings.end());
  strings.erase(std::unique(strings.begin(), strings.end()), strings.end());
}

// One of the strings, as a formula: it always holds when one of them is too short to look for.
Pieces any_of(const std::vector<std::string>& strings) {
  Pieces out{Pieces::Op::kOr};
  for (const std::string& s : strings) {
    if (s.size() < AsciiMatcher::kMinPiece) return Pieces{};
    out.parts.push_back(Pieces{Pieces::Op::kPiece, s, {}});
  }
  if (out.parts.size() == 1) return std::move(out.parts.front());
  return out;
}

Pieces joined(Pieces::Op op, Pieces a, Pieces b) {
  const bool is_and = op == Pieces::Op::kAnd;
  // the neutral part drops out; the absorbing one decides
  if (is_and ? always(a) : never(a)) return b;
  if (is_and ? always(b) : never(b)) return a;
  if (is_and ? never(a) || never(b) : always(a) || always(b))
    return is_and ? Pieces{Pieces::Op::kOr} : Pieces{};
  Pieces out{op};
  for (Pieces* side : {&a, &b}) {
    if (side->op == op)
      for (Pieces& p : side->parts) out.parts.push_back(std::move(p));
    else
      out.parts.push_back(std::move(*side));
  }
  return out;
}

Pieces formula(Info info) { return info.exact ? any_of(*info.exact) : std::move(info.match); }

Info inexact(Pieces match) { return Info{std::nullopt, std::move(match)}; }

// The byte a set stands for, case aside, lower-cased; -1 when it holds no byte or several.
int single_byte(const Bytes& bytes) {
  const int count = __builtin_popcountll(bytes.low) + __builtin_popcountll(bytes.high);
  if (count == 0 || count > 2) return -1;
  const int c = bytes.low ? __builtin_ctzll(bytes.low) : 64 + __builtin_ctzll(bytes.high);
  const bool capital = c >= 'A' && c <= 'Z';
  if (count == 1) return capital ? c + 32 : c;
  return capital && bytes.has(c + 32) ? c + 32 : -1;  // a letter in both cases
}

Info info_of(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kBytes: {
      if (node.wide) return inexact({});
      std::vector<std::string> exact;
      for (int c = 0; c < 128; ++c) {
        if (!node.bytes.has(c)) continue;
        exact.emplace_back(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      }
      distinct(exact);
      if (exact.size() > kMaxExactBytes) return inexact({});
      return Info{std::move(exact), {}};
    }
    case Node::Kind::kAssert: return Info{std::vector<std::string>{""}, {}};
    case Node::Kind::kConcat: {
      std::vector<std::string> run{""};  // the exact texts of the parts since the last formula
      Pieces done;
      bool exact = true;
      for (const Node& part : node.parts) {
        // One character, as most parts are: it joins every text of the run as it stands.
        if (part.kind == Node::Kind::kBytes && !part.wide) {
          if (const int c = single_byte(part.bytes); c >= 0) {
            for (std::string& text : run) text += static_cast<char>(c);
            continue;
          }
        }
        if (part.kind == Node::Kind::kAssert) continue;
        Info next = info_of(part);
        if (next.exact) {
          if (run.size() * next.exact->size() <= kMaxExact) {
            std::vector<std::string> cross;
            for (const std::string& a : run)
              for (const std::string& b : *next.exact) cross.push_back(a + b);
            distinct(cross);
            run = std::move(cross);
            continue;
          }
          done = joined(Pieces::Op::kAnd, std::move(done), any_of(run));
          run = std::move(*next.exact);
        } else {
          done = joined(Pieces::Op::kAnd, std::move(done), any_of(run));
          done = joined(Pieces::Op::kAnd, std::move(done), std::move(next.match));
          run = {""};
        }
        exact = false;
      }
      if (exact) return Info{std::move(run), {}};
      return inexact(joined(Pieces::Op::kAnd, std::move(done), any_of(run)));
    }
    case Node::Kind::kAlternate: {
      std::vector<Info> infos;
      bool exact = true;
      size_t count = 0;
      for (const Node& part : node.parts) {
        infos.push_back(info_of(part));
        exact = exact && infos.back().exact;
        if (exact) count += infos.back().exact->size();
      }
      if (exact && count <= kMaxExact) {
        std::vector<std::string> all;
        for (Info& i : infos) all.insert(all.end(), i.exact->begin(), i.exact->end());
        distinct(all);
        return Info{std::move(all), {}};
      }
      Pieces any{Pieces::Op::kOr};
      for (Info& i : infos) any = joined(Pieces::Op::kOr, std::move(any), formula(std::move(i)));
      return inexact(std::move(any));
    }
    case Node::Kind::kRepeat: {
      Info inner = info_of(node.parts.front());
      if (node.min == 0) {
        if (node.max == 1 && inner.exact && inner.exact->size() < kMaxExact) {
          inner.exact->push_back("");
          distinct(*inner.exact);
          return inner;
        }
        return inexact({});
      }
      if (node.min == 1 && node.max == 1) return inner;
      return inexact(formula(std::move(inner)));
    }
  }
  return inexact({});
}

}  // namespace

std::optional<AsciiMatcher> AsciiMatcher::build(std::string_view pattern) {
  auto tree = Parser(pattern).run();
  if (!tree) return std::nullopt;
  MatcherBuilder builder;
  auto whole = builder.part(*tree);
  if (!whole) return std::nullopt;
  auto matcher = builder.finish(*whole);
  if (matcher) matcher->required_ = formula(info_of(*tree));
  return matcher;
}

namespace {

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

bool AsciiMatcher::matches(std::string_view text) const {
  const size_t n = text.size();
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  Positions reached = 0;  // positions whose byte a match has just taken
  for (size_t i = 0;; ++i) {
    if (reached == 0 && i > 0) {
      if (!starts_later_) return false;
      if (empty_labels_ == 0)
        while (i < n && !(starts_[byte(i) >> 6] >> (byte(i) & 63) & 1)) ++i;
    }
    const bool before = i > 0 && kWordByte[byte(i - 1)];
    const bool after = i < n && kWordByte[byte(i)];
    const uint16_t holding =
        kHolding[static_cast<size_t>((before != after) | (i == 0) << 1 | (i == n) << 2)];
    if (empty_labels_ & holding) return true;
    for (uint32_t ls = last_labels_ & holding; ls; ls &= ls - 1)
      if (reached & last_[static_cast<size_t>(__builtin_ctz(ls))]) return true;
    if (i == n) return false;
    Positions next = 0;
    for (uint32_t ls = first_labels_ & holding; ls; ls &= ls - 1)
      next |= first_[static_cast<size_t>(__builtin_ctz(ls))];
    if (reached) {
      for (uint32_t ls = follow_labels_ & holding; ls; ls &= ls - 1) {
        const Positions* follow =
            &follow_[follow_slot_[static_cast<size_t>(__builtin_ctz(ls))] * positions_];
        each_bit(reached, [&](int p) { next |= follow[p]; });
      }
    }
    reached = next & class_positions_[class_of_[byte(i)]];
  }
}

}  // namespace odk::regex
