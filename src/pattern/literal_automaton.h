// The literal pieces of many patterns found in one pass over a text: a multi-string automaton
// (Aho-Corasick) over ASCII pieces, which ASCII letters of either case reach alike.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace odk::regex {

// Which atoms one search has found so far: an entry equal to the search's own mark is found, so
// that nothing needs clearing from one search to the next.
struct AtomMarks {
  std::vector<uint32_t> marks;
  uint32_t current = 0;

  void start(size_t atoms) {
    if (marks.size() < atoms) marks.resize(atoms, 0);
    if (++current == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      current = 1;
    }
  }
  bool has(int atom) const { return marks[static_cast<size_t>(atom)] == current; }
  // True when the atom was not found before in this search.
  bool mark(int atom) {
    uint32_t& m = marks[static_cast<size_t>(atom)];
    if (m == current) return false;
    m = current;
    return true;
  }
};

// The text with the characters outside ASCII that a lower-cased ASCII piece can stand for (the
// capital I with a dot, the Kelvin sign, the long s) replaced by that letter; every other byte
// stays.
std::string with_ascii_stand_ins(std::string_view text);

// Bytes map to classes (lower-case ASCII letters and upper-case ones share a class; bytes no atom
// holds share class 0). The root has a successor for every class; every other state keeps only
// its trie edges and a failure link, so that the whole automaton stays small enough for the
// processor's caches. States are numbered breadth first: the shallow states, where a scan spends
// most of its steps, lie together.
class LiteralAutomaton {
 public:
  // Builds the automaton of the atoms (ASCII, non-empty), each known by its id. False when the
  // atoms need more states than an edge can name.
  bool build(const std::vector<std::string>& atoms, const std::vector<int>& ids);
  // Appends the ids of the atoms that occur in the text and that `marks` does not hold yet, each
  // once.
  void atoms_in(std::string_view text, std::vector<int>& found, AtomMarks& marks) const;

 private:
  int32_t step(int32_t state, size_t cls) const;

  std::array<uint16_t, 256> byte_class{};
  size_t classes = 1;
  std::vector<int32_t> root_next;    // class -> state
  std::vector<uint32_t> edge_begin;  // state -> its first edge; one past the last state
  std::vector<uint32_t> edges;       // target state << 8 | class, sorted by class per state
  std::vector<int32_t> fail;         // state -> longest proper suffix that is a state
  std::vector<uint32_t> out_begin;   // state -> first of its atoms in `outs`; one past the last
  std::vector<int> outs;             // the atoms that end at each state, suffixes included

  // The successors of the first states in full, failure links followed (the root's among them):
  // a scan spends most of its steps there.
  static constexpr size_t kDenseCells = 1 << 15;
  std::vector<int32_t> dense;  // state * classes + class -> state
  size_t dense_states = 0;
};

}  // namespace odk::regex
