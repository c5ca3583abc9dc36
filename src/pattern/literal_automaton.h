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
// holds share class 0). The shallow states, where a scan spends most of its steps, are numbered
// breadth first and hold a row of a table small enough for the processor's caches: the successor
// for every class, failure links already followed. The deeper states, met when a text holds the
// beginning of an atom, are numbered depth first, so that the states along an atom lie one after
// the other, and keep their trie edges and a failure link.
class LiteralAutomaton {
 public:
  // Builds the automaton of the atoms (ASCII, non-empty), each known by its id. False when the
  // atoms need more states than an edge can name.
  bool build(const std::vector<std::string>& atoms, const std::vector<int>& ids);
  // Appends the ids of the atoms that occur in the text and that `marks` does not hold yet, each
  // once.
  void atoms_in(std::string_view text, std::vector<int>& found, AtomMarks& marks) const;

 private:
  // A state's code, as a scan carries it: a table state's first cell, or past the table's end
  // for the deeper states. A successor's code has kFound set when atoms end there.
  static constexpr uint32_t kFound = uint32_t{1} << 31;
  uint32_t code_of(int32_t state) const;
  int32_t step(int32_t state, size_t cls) const;
  // The successor's code, kFound included, of a deeper state.
  uint32_t deep_step(uint32_t code, size_t cls) const;
  void report(uint32_t code, std::vector<int>& found, AtomMarks& marks) const;

  std::array<uint8_t, 256> byte_class{};
  size_t classes = 1;
  std::vector<int32_t> root_next;    // class -> state
  std::vector<uint32_t> edge_begin;  // state -> its first edge; one past the last state
  std::vector<uint32_t> edges;       // target state << 8 | class, sorted by class per state
  std::vector<int32_t> fail;         // state -> longest proper suffix that is a state
  std::vector<uint32_t> out_at;      // state -> its atoms in `outs`, suffixes included
  std::vector<int> outs;             // the atoms of each state, each list ended by -1

  // Row of a table state: the successor's code for each class, then the state's out_at.
  static constexpr size_t kTableCells = size_t{1} << 16;
  std::vector<uint32_t> table;
  size_t stride = 1;
  size_t table_states = 0;
  uint32_t table_end = 0;  // table_states * stride

  // A deeper state, by its place after the table's states.
  struct Deep {
    static constexpr uint8_t kMoreChildren = 1;  // more edges than the one to the next state
    static constexpr uint8_t kAtoms = 2;         // atoms end here
    uint32_t fail = 0;                           // the failure state's code
    static constexpr uint8_t kNoChild = 0xFF;    // no class is
    uint8_t child = kNoChild;                    // the class that leads to the next state
    uint8_t flags = 0;
  };
  std::vector<Deep> deep;
};

}  // namespace odk::regex
