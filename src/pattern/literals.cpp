// Each part of the tree gives either every text it can match (lower-cased, when there are few of
// them), which joins its neighbours' texts into longer pieces, or a formula over the pieces its
// matches hold.
#include "pattern/literals.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "pattern/literal_automaton.h"
#include "pattern/syntax.h"
#include "util/text.h"

namespace odk::regex {
namespace {

struct Info {
  std::optional<std::vector<std::string>> exact;
  Pieces match;
};

constexpr size_t kMaxExact = 16;
constexpr size_t kMaxExactBytes = 4;
// A class range wider than this holds too many characters to be one of a few texts.
constexpr char32_t kMaxClassSpan = 128;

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
    if (s.size() < kMinPiece) return Pieces{};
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

Info exactly(std::vector<std::string> texts) { return Info{std::move(texts), {}}; }

// The ASCII byte, lower-cased, that a character of a match reads as in the searched text: itself
// for ASCII, the letter a stand-in gives for the few characters outside ASCII that have one;
// -1 for any other character and for NUL, which no piece holds. Case folding adds nothing here:
// the only characters outside ASCII whose case folds with an ASCII letter (the Kelvin sign with
// k, the long s with s) are stood in for by that letter.
int read_as(char32_t c) {
  if (c == 0) return -1;
  if (c >= 0x80) {
    std::string bytes;
    text::append_utf8(bytes, c);
    bytes = with_ascii_stand_ins(bytes);
    if (bytes.size() != 1 || static_cast<unsigned char>(bytes[0]) >= 0x80) return -1;
    c = static_cast<unsigned char>(bytes[0]);
  }
  return c >= 'A' && c <= 'Z' ? static_cast<int>(c) + 32 : static_cast<int>(c);
}

// The single characters a class can match, when they are few and each reads as an ASCII byte.
Info class_info(const Node& node) {
  if (node.negated) return inexact({});
  std::vector<std::string> exact;
  for (const ClassItem& item : node.items) {
    if (item.kind != ClassItem::Kind::kRange || item.to - item.from > kMaxClassSpan)
      return inexact({});
    for (char32_t c = item.from; c <= item.to; ++c) {
      const int b = read_as(c);
      if (b < 0) return inexact({});
      exact.emplace_back(1, static_cast<char>(b));
    }
  }
  distinct(exact);
  if (exact.size() > kMaxExactBytes) return inexact({});
  return exactly(std::move(exact));
}

Info info_of(const Node& node);

Info concat_info(const Node& node) {
  std::vector<std::string> run{""};  // the exact texts of the parts since the last formula
  Pieces done;
  bool exact = true;
  for (const Node& part : node.parts) {
    // One character, as most parts are: it joins every text of the run as it stands.
    if (part.kind == Node::Kind::kLiteral) {
      if (const int c = read_as(part.literal); c >= 0) {
        for (std::string& text : run) text += static_cast<char>(c);
        continue;
      }
    }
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
  if (exact) return exactly(std::move(run));
  return inexact(joined(Pieces::Op::kAnd, std::move(done), any_of(run)));
}

Info alternate_info(const Node& node) {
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
    return exactly(std::move(all));
  }
  Pieces any{Pieces::Op::kOr};
  for (Info& i : infos) any = joined(Pieces::Op::kOr, std::move(any), formula(std::move(i)));
  return inexact(std::move(any));
}

Info repeat_info(const Node& node) {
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

Info info_of(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kEmpty:
    case Node::Kind::kTextStart:
    case Node::Kind::kTextEnd:
    case Node::Kind::kLineStart:
    case Node::Kind::kLineEnd:
    case Node::Kind::kBoundary:
    case Node::Kind::kNoBoundary: return exactly({""});
    case Node::Kind::kLiteral: {
      const int c = read_as(node.literal);
      if (c < 0) return inexact({});
      return exactly({std::string(1, static_cast<char>(c))});
    }
    case Node::Kind::kClass: return class_info(node);
    case Node::Kind::kAnyChar:
    case Node::Kind::kAnyByte: return inexact({});
    case Node::Kind::kGroup: return info_of(node.parts.front());
    case Node::Kind::kConcat: return concat_info(node);
    case Node::Kind::kAlternate: return alternate_info(node);
    case Node::Kind::kRepeat: return repeat_info(node);
  }
  return inexact({});
}

}  // namespace

Pieces required_pieces(const Node& root) { return formula(info_of(root)); }

}  // namespace odk::regex
