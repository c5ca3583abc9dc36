// The required literal pieces of each pattern, from RE2's FilteredRE2 or from the small matcher's
// reading, looked for in one pass of the literal automaton.
#include "pattern/prefilter.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>

#include "pattern/dialect.h"
#include "pattern/engines.h"
#include "pattern/literal_automaton.h"
#include "util/mutex.h"

namespace odk::regex {
namespace {

// Atoms shorter than this narrow too little to be worth looking for.
constexpr int kMinAtomLength = 3;

}  // namespace

// Adds a pattern to the filter, which reads only its required literal pieces. A pattern that
// names only ASCII characters is given in its Latin-1 prefilter form: its pieces are those of the
// Unicode form or narrower ones that a match still holds (the characters outside ASCII that fold
// to ASCII letters are stood in for on both sides), and that form compiles many times faster than
// the Unicode one the matcher needs. Any other pattern, or one that form refuses, goes in as the
// matcher has it.
bool add_to_filter(re2::FilteredRE2& filter, const Regex& regex, const Regex::Engines& engines,
                   int* id) {
  if (engines.latin1_filter) {
    if (auto ascii = translate(regex.pattern(), Target::kFilter); ascii.ok()) {
      re2::RE2::Options options = re2_options();
      options.set_encoding(re2::RE2::Options::EncodingLatin1);
      if (filter.Add(ascii->text, options, id) == re2::RE2::NoError) return true;
    }
  }
  return filter.Add(engines.re->pattern(), re2_options(), id) == re2::RE2::NoError;
}

struct Prefilter::Engine {
  re2::FilteredRE2 filter{kMinAtomLength};
  std::vector<int> position_of;    // filter id -> position in the patterns
  std::vector<int> always;         // positions of patterns the filter could not take
  std::vector<int> present_atoms;  // atoms with characters outside ASCII: taken as always present
  size_t atom_count = 0;

  // The patterns that the small matcher takes are narrowed by the pieces it finds they require,
  // whose atoms follow the filter's. Such a pattern is looked at only when one of its trigger
  // atoms occurs (every match holds one of them) and passes when its formula holds.
  size_t filter_atoms = 0;              // the atoms below this are the filter's
  std::vector<int> own_position;        // own pattern -> position in the patterns
  std::vector<uint32_t> own_code;       // own pattern -> its formula in `code`
  std::vector<int32_t> code;            // an atom (>= 0), or kAnd / kOr, a count and the parts
  std::vector<uint32_t> trigger_begin;  // own atom -> its first entry in `triggered`
  std::vector<int> triggered;           // own patterns, by trigger atom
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

  // The ASCII atoms; when it could not be built, nothing is narrowed.
  LiteralAutomaton automaton;
  bool filtering = false;

  // The filter's answer for atom sets seen before. The same merchants come back row after row,
  // and the filter's own evaluation sets up work arrays as large as its whole tree on each call.
  static constexpr size_t kMemoLimit = 1 << 16;
  mutable Mutex memo_mutex;
  mutable std::unordered_map<std::string, std::vector<int>> memo ODK_GUARDED_BY(memo_mutex);

  // The filter ids of the patterns that pass with these atoms (sorted, distinct) present, in
  // ascending order; `scratch` holds them when the memo does not. The memo's entries stay where
  // they are until the engine goes.
  const std::vector<int>& potentials(const std::vector<int>& atoms,
                                     std::vector<int>& scratch) const {
    thread_local std::string key;
    key.assign(reinterpret_cast<const char*>(atoms.data()), atoms.size() * sizeof(int));
    {
      MutexLock lock(memo_mutex);
      if (auto it = memo.find(key); it != memo.end()) return it->second;
    }
    filter.AllPotentials(atoms, &scratch);
    MutexLock lock(memo_mutex);
    if (memo.size() < kMemoLimit) return memo.emplace(key, scratch).first->second;
    return scratch;
  }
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

using Pieces = AsciiMatcher::Pieces;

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

// Writes the formula into `code`, numbering its pieces as atoms from `first_atom` on.
void write_formula(const Pieces& p, std::vector<int32_t>& code,
                   std::unordered_map<std::string, int32_t>& atoms, int32_t first_atom) {
  if (p.op == Pieces::Op::kPiece) {
    auto [it, added] = atoms.emplace(p.piece, first_atom + static_cast<int32_t>(atoms.size()));
    code.push_back(it->second);
    return;
  }
  code.push_back(p.op == Pieces::Op::kAnd ? Prefilter::Engine::kAnd : Prefilter::Engine::kOr);
  code.push_back(static_cast<int32_t>(p.parts.size()));
  for (const Pieces& part : p.parts) write_formula(part, code, atoms, first_atom);
}

}  // namespace

Prefilter::Prefilter(const std::vector<const Regex*>& patterns) : size_(patterns.size()) {
  auto engine = std::make_shared<Engine>();
  std::vector<std::vector<std::string>> own_triggers;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (const auto& small = patterns[i]->engines_->ascii) {
      auto these = triggers(small->required());
      if (!these.empty()) {
        engine->own_position.push_back(static_cast<int>(i));
        own_triggers.push_back(std::move(these));
        continue;
      }
    }
    int id = -1;
    if (patterns[i]->engines_->filterable &&
        add_to_filter(engine->filter, *patterns[i], *patterns[i]->engines_, &id) &&
        id == static_cast<int>(engine->position_of.size()))
      engine->position_of.push_back(static_cast<int>(i));
    else
      engine->always.push_back(static_cast<int>(i));
  }
  if (!engine->position_of.empty() || !engine->own_position.empty()) {
    std::vector<std::string> atoms;
    if (!engine->position_of.empty()) engine->filter.Compile(&atoms);
    engine->filter_atoms = atoms.size();
    std::unordered_map<std::string, int32_t> own_atoms;
    const auto first_own = static_cast<int32_t>(atoms.size());
    for (size_t k = 0; k < engine->own_position.size(); ++k) {
      engine->own_code.push_back(static_cast<uint32_t>(engine->code.size()));
      const auto& small = patterns[static_cast<size_t>(engine->own_position[k])]->engines_->ascii;
      write_formula(small->required(), engine->code, own_atoms, first_own);
    }
    atoms.resize(atoms.size() + own_atoms.size());
    for (const auto& [piece, id] : own_atoms) atoms[static_cast<size_t>(id)] = piece;
    // Each own pattern under each of its trigger atoms.
    std::vector<std::vector<int>> by_trigger(own_atoms.size());
    for (size_t k = 0; k < own_triggers.size(); ++k)
      for (const std::string& t : own_triggers[k]) {
        auto& list = by_trigger[static_cast<size_t>(own_atoms.at(t) - first_own)];
        if (list.empty() || list.back() != static_cast<int>(k)) list.push_back(static_cast<int>(k));
      }
    for (const auto& list : by_trigger) {
      engine->trigger_begin.push_back(static_cast<uint32_t>(engine->triggered.size()));
      engine->triggered.insert(engine->triggered.end(), list.begin(), list.end());
    }
    engine->trigger_begin.push_back(static_cast<uint32_t>(engine->triggered.size()));
    engine->atom_count = atoms.size();
    std::vector<std::string> ascii_atoms;
    std::vector<int> ascii_ids;
    for (size_t a = 0; a < atoms.size(); ++a) {
      std::string atom = with_ascii_stand_ins(atoms[a]);
      if (is_ascii(atom) && !atom.empty()) {
        ascii_atoms.push_back(std::move(atom));
        ascii_ids.push_back(static_cast<int>(a));
      } else {
        engine->present_atoms.push_back(static_cast<int>(a));
      }
    }
    engine->filtering = engine->automaton.build(ascii_atoms, ascii_ids);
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
  thread_local std::vector<int> scratch;
  thread_local AtomMarks marks;
  marks.start(e.atom_count);
  atoms.assign(e.present_atoms.begin(), e.present_atoms.end());
  for (int atom : atoms) marks.mark(atom);
  if (is_ascii(text))
    e.automaton.atoms_in(text, atoms, marks);
  else
    e.automaton.atoms_in(with_ascii_stand_ins(text), atoms, marks);
  std::sort(atoms.begin(), atoms.end());
  // The filter's atoms come first.
  const auto own = std::lower_bound(atoms.begin(), atoms.end(), static_cast<int>(e.filter_atoms));
  if (!e.position_of.empty()) {
    thread_local std::vector<int> filter_atoms;
    filter_atoms.assign(atoms.begin(), own);
    for (int id : e.potentials(filter_atoms, scratch))
      out.push_back(e.position_of[static_cast<size_t>(id)]);
  }
  thread_local AtomMarks looked_at;
  looked_at.start(e.own_position.size());
  const auto first_own = static_cast<int>(e.filter_atoms);
  for (auto a = own; a != atoms.end(); ++a) {
    const auto t = static_cast<size_t>(*a - first_own);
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
