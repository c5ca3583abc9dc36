// The required literal pieces of each pattern, read from its syntax tree, looked for in one pass
// of the literal automaton.
#include "pattern/prefilter.h"

#include <algorithm>
#include <unordered_map>

#include "pattern/dialect.h"
#include "pattern/engines.h"
#include "pattern/literal_automaton.h"
#include "pattern/literals.h"
#include "util/mutex.h"

namespace odk::regex {

// A pattern is looked at only when one of its trigger atoms occurs (every match holds one of
// them) and passes when its formula holds; a pattern without a trigger always passes.
struct Prefilter::Engine {
  std::vector<int> always;              // positions of patterns that require no piece
  std::vector<int> own_position;        // narrowed pattern -> position in the patterns
  std::vector<uint32_t> own_code;       // narrowed pattern -> its formula in `code`
  std::vector<int32_t> code;            // an atom (>= 0), or kAnd / kOr, a count and the parts
  std::vector<uint32_t> trigger_begin;  // atom -> its first entry in `triggered`
  std::vector<int> triggered;           // narrowed patterns, by trigger atom
  size_t atom_count = 0;
  static constexpr int32_t kAnd = -1, kOr = -2;

  bool holds(size_t& at, const AtomMarks& found) const {
    const int32_t op = code[at++];
    if (op >= 0) return found.has(op);
    const int32_t count = code[at++];
    bool result = op == kAnd;
    for (int32_t k = 0; k < count; ++k) {
      const bool part = holds(at, found);
      result = op == kAnd ? result && part : result || part;
    }
    return result;
  }

  // When it could not be built, nothing is narrowed.
  LiteralAutomaton automaton;
  bool filtering = false;
};

struct KeptPrefilters::Kept {
  Mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const Prefilter::Engine>>> kept
      ODK_GUARDED_BY(mutex);
};

KeptPrefilters::KeptPrefilters() : kept_(std::make_unique<Kept>()) {}
KeptPrefilters::~KeptPrefilters() = default;

Prefilter KeptPrefilters::prefilter(const std::vector<const Regex*>& patterns) {
  std::string key;
  for (const Regex* pattern : patterns) {
    key += std::to_string(pattern->pattern().size());
    key += ':';
    key += pattern->pattern();
  }
  {
    MutexLock lock(kept_->mutex);
    auto& kept = kept_->kept;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->first != key) continue;
      std::rotate(kept.begin(), it, it + 1);  // most recently used first
      Prefilter out;
      out.engine_ = kept.front().second;
      out.size_ = patterns.size();
      return out;
    }
  }
  Prefilter built(patterns);
  MutexLock lock(kept_->mutex);
  auto& kept = kept_->kept;
  if (kept.size() >= kLimit) kept.pop_back();
  kept.emplace(kept.begin(), std::move(key), built.engine_);
  return built;
}

void KeptPrefilters::clear() {
  MutexLock lock(kept_->mutex);
  kept_->kept.clear();
}

namespace {

// Pieces of which every match holds at least one: all of an Or's, or those of the And's part
// with the longest shortest piece (the rarer in texts, as a rule).
std::vector<std::string> triggers(const Pieces& p) {
  if (p.op == Pieces::Op::kPiece) return {p.piece};
  std::vector<std::string> out;
  if (p.op == Pieces::Op::kOr) {
    for (const Pieces& part : p.parts) {
      auto more = triggers(part);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  size_t best = 0;
  for (const Pieces& part : p.parts) {
    auto these = triggers(part);
    size_t shortest = SIZE_MAX;
    for (const std::string& t : these) shortest = std::min(shortest, t.size());
    if (!these.empty() &&
        (out.empty() || shortest > best || (shortest == best && these.size() < out.size()))) {
      best = shortest;
      out = std::move(these);
    }
  }
  return out;
}

// Writes the formula into `code`, numbering its pieces as atoms in the order first met.
void write_formula(const Pieces& p, std::vector<int32_t>& code,
                   std::unordered_map<std::string, int32_t>& atoms) {
  if (p.op == Pieces::Op::kPiece) {
    auto [it, added] = atoms.emplace(p.piece, static_cast<int32_t>(atoms.size()));
    code.push_back(it->second);
    return;
  }
  code.push_back(p.op == Pieces::Op::kAnd ? Prefilter::Engine::kAnd : Prefilter::Engine::kOr);
  code.push_back(static_cast<int32_t>(p.parts.size()));
  for (const Pieces& part : p.parts) write_formula(part, code, atoms);
}

}  // namespace

Prefilter::Prefilter(const std::vector<const Regex*>& patterns) : size_(patterns.size()) {
  auto engine = std::make_shared<Engine>();
  std::vector<std::vector<std::string>> own_triggers;
  std::unordered_map<std::string, int32_t> atoms;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const Pieces& required = patterns[i]->engines_->required;
    auto these = triggers(required);
    if (these.empty()) {
      engine->always.push_back(static_cast<int>(i));
      continue;
    }
    engine->own_position.push_back(static_cast<int>(i));
    own_triggers.push_back(std::move(these));
    engine->own_code.push_back(static_cast<uint32_t>(engine->code.size()));
    write_formula(required, engine->code, atoms);
  }
  if (!engine->own_position.empty()) {
    std::vector<std::string> pieces(atoms.size());
    for (const auto& [piece, id] : atoms) pieces[static_cast<size_t>(id)] = piece;
    // Each narrowed pattern under each of its trigger atoms.
    std::vector<std::vector<int>> by_trigger(atoms.size());
    for (size_t k = 0; k < own_triggers.size(); ++k)
      for (const std::string& t : own_triggers[k]) {
        auto& list = by_trigger[static_cast<size_t>(atoms.at(t))];
        if (list.empty() || list.back() != static_cast<int>(k)) list.push_back(static_cast<int>(k));
      }
    for (const auto& list : by_trigger) {
      engine->trigger_begin.push_back(static_cast<uint32_t>(engine->triggered.size()));
      engine->triggered.insert(engine->triggered.end(), list.begin(), list.end());
    }
    engine->trigger_begin.push_back(static_cast<uint32_t>(engine->triggered.size()));
    engine->atom_count = pieces.size();
    std::vector<int> ids(pieces.size());
    for (size_t a = 0; a < ids.size(); ++a) ids[a] = static_cast<int>(a);
    engine->filtering = engine->automaton.build(pieces, ids);
    if (!engine->filtering) {
      engine->always.resize(patterns.size());
      for (size_t i = 0; i < patterns.size(); ++i) engine->always[i] = static_cast<int>(i);
    }
  }
  engine_ = std::move(engine);
}

std::vector<int> Prefilter::candidates(std::string_view text) const {
  std::vector<int> out;
  candidates(text, out);
  return out;
}

void Prefilter::candidates(std::string_view text, std::vector<int>& out) const {
  out.clear();
  if (!engine_) return;
  const Engine& e = *engine_;
  if (!e.filtering) {
    out = e.always;
    return;
  }
  // Reused from row to row, so that narrowing a text allocates nothing once warm.
  thread_local std::vector<int> atoms;
  thread_local AtomMarks marks;
  atoms.clear();
  marks.start(e.atom_count);
  if (is_ascii(text))
    e.automaton.atoms_in(text, atoms, marks);
  else
    e.automaton.atoms_in(with_ascii_stand_ins(text), atoms, marks);
  thread_local AtomMarks looked_at;
  looked_at.start(e.own_position.size());
  for (const int a : atoms) {
    const auto t = static_cast<size_t>(a);
    for (uint32_t k = e.trigger_begin[t]; k < e.trigger_begin[t + 1]; ++k) {
      const int pattern = e.triggered[k];
      if (!looked_at.mark(pattern)) continue;
      size_t at = e.own_code[static_cast<size_t>(pattern)];
      if (e.holds(at, marks)) out.push_back(e.own_position[static_cast<size_t>(pattern)]);
    }
  }
  out.insert(out.end(), e.always.begin(), e.always.end());
  std::sort(out.begin(), out.end());
}

}  // namespace odk::regex
