#include "pattern/literal_automaton.h"

#include <algorithm>
#include <utility>

namespace odk::regex {
namespace {

// The characters outside ASCII that a pattern's lower-cased literal can stand for in ASCII: the
// capital I with a dot lower-cases to i, the Kelvin sign to k, and the long s folds with s. The
// search text and the atoms both take the ASCII letter in their place.
constexpr std::array<std::pair<std::string_view, char>, 3> kAsciiStandIns = {
    {{"\xC4\xB0", 'i'}, {"\xE2\x84\xAA", 'k'}, {"\xC5\xBF", 's'}}};

}  // namespace

std::string with_ascii_stand_ins(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      for (const auto& [bytes, letter] : kAsciiStandIns) {
        if (text.substr(i).starts_with(bytes)) {
          out += letter;
          i += bytes.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

namespace {

char lower_ascii(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

}  // namespace

uint32_t LiteralAutomaton::code_of(int32_t state) const {
  const auto s = static_cast<size_t>(state);
  return s < table_states ? static_cast<uint32_t>(s * stride)
                          : table_end + static_cast<uint32_t>(s - table_states);
}

// Only while the automaton is built: by the trie's edges and the failure links found so far.
int32_t LiteralAutomaton::step(int32_t state, size_t cls) const {
  for (;;) {
    if (state == 0) return root_next[cls];
    const auto s = static_cast<size_t>(state);
    for (uint32_t e = edge_begin[s]; e < edge_begin[s + 1]; ++e) {
      const uint32_t edge = edges[e];
      const uint32_t c = edge & 0xFF;
      if (c == cls) return static_cast<int32_t>(edge >> 8);
      if (c > cls) break;
    }
    state = fail[s];
  }
}

bool LiteralAutomaton::build(const std::vector<std::string>& atoms, const std::vector<int>& ids) {
  for (const std::string& atom : atoms)
    for (char c : atom) {
      auto b = static_cast<unsigned char>(lower_ascii(static_cast<unsigned char>(c)));
      if (byte_class[b] == 0) byte_class[b] = static_cast<uint8_t>(classes++);
    }
  for (int b = 'A'; b <= 'Z'; ++b) byte_class[b] = byte_class[b + 32];
  // The trie, built from the atoms in the order of their classes: each atom shares the states
  // of its common beginning with the one before it, and the children of a state arise in the
  // order of their classes. A state is known by its parent and the class that leads to it.
  std::vector<std::string> mapped(atoms.size());
  for (size_t a = 0; a < atoms.size(); ++a)
    for (char c : atoms[a])
      mapped[a] += static_cast<char>(byte_class[static_cast<unsigned char>(c)]);
  std::vector<size_t> sorted(atoms.size());
  for (size_t a = 0; a < sorted.size(); ++a) sorted[a] = a;
  std::sort(sorted.begin(), sorted.end(),
            [&](size_t x, size_t y) { return mapped[x] < mapped[y]; });
  std::vector<int32_t> parent{-1};
  std::vector<uint8_t> via{0};
  std::vector<std::pair<int32_t, int>> atom_ends;  // state, atom id
  std::vector<int32_t> path{0};                    // the states of the previous atom, by depth
  std::string_view previous;
  for (size_t a : sorted) {
    const std::string& m = mapped[a];
    size_t common = 0;
    while (common < m.size() && common < previous.size() && m[common] == previous[common]) ++common;
    path.resize(common + 1);
    for (size_t d = common; d < m.size(); ++d) {
      path.push_back(static_cast<int32_t>(parent.size()));
      parent.push_back(path[d]);
      via.push_back(static_cast<uint8_t>(m[d]));
    }
    atom_ends.emplace_back(path[m.size()], ids[a]);
    previous = m;
  }
  const size_t count = parent.size();
  if (count >= (size_t{1} << 24)) return false;
  std::vector<uint32_t> child_begin(count + 1, 0);
  for (size_t t = 1; t < count; ++t) ++child_begin[static_cast<size_t>(parent[t]) + 1];
  for (size_t t = 0; t < count; ++t) child_begin[t + 1] += child_begin[t];
  std::vector<int32_t> children(count > 0 ? count - 1 : 0);
  {
    std::vector<uint32_t> next(child_begin.begin(), child_begin.end() - 1);
    for (size_t t = 1; t < count; ++t)
      children[next[static_cast<size_t>(parent[t])]++] = static_cast<int32_t>(t);
  }
  std::vector<std::vector<int>> ends(count);
  for (const auto& [state, id] : atom_ends) ends[static_cast<size_t>(state)].push_back(id);
  // The first states in breadth-first order hold a row of the table each; the rest keep the
  // trie's own numbering, which is depth first (the atoms were added in order), so that a state's
  // first child comes right after it.
  stride = classes + 1;
  std::vector<int32_t> breadth_first{0};  // trie states
  for (size_t q = 0; q < breadth_first.size(); ++q) {
    const auto state = static_cast<size_t>(breadth_first[q]);
    for (uint32_t k = child_begin[state]; k < child_begin[state + 1]; ++k)
      breadth_first.push_back(children[k]);
  }
  table_states = std::min(count, kTableCells / stride);
  table_end = static_cast<uint32_t>(table_states * stride);
  std::vector<int32_t> order;  // number -> trie state
  std::vector<int32_t> number(count, -1);
  for (size_t q = 0; q < table_states; ++q) {
    number[static_cast<size_t>(breadth_first[q])] = static_cast<int32_t>(q);
    order.push_back(breadth_first[q]);
  }
  for (size_t t = 0; t < count; ++t) {
    if (number[t] >= 0) continue;
    number[t] = static_cast<int32_t>(order.size());
    order.push_back(static_cast<int32_t>(t));
  }
  root_next.assign(classes, 0);
  edge_begin.reserve(count + 1);
  for (size_t n = 0; n < count; ++n) {
    edge_begin.push_back(static_cast<uint32_t>(edges.size()));
    const auto state = static_cast<size_t>(order[n]);
    for (uint32_t k = child_begin[state]; k < child_begin[state + 1]; ++k) {
      const auto t = static_cast<size_t>(children[k]);
      const auto target = static_cast<uint32_t>(number[t]);
      if (n == 0)
        root_next[via[t]] = static_cast<int32_t>(target);
      else
        edges.push_back(target << 8 | via[t]);
    }
  }
  edge_begin.push_back(static_cast<uint32_t>(edges.size()));
  // Failure links and outputs, in breadth-first order so that shallower states come first.
  fail.assign(count, 0);
  std::vector<std::vector<int>> all(count);
  for (const int32_t trie_state : breadth_first) {
    const auto n = static_cast<size_t>(number[static_cast<size_t>(trie_state)]);
    all[n] = ends[static_cast<size_t>(trie_state)];
    if (n != 0) {
      const auto& inherited = all[static_cast<size_t>(fail[n])];
      all[n].insert(all[n].end(), inherited.begin(), inherited.end());
    }
    auto link = [&](uint32_t target, size_t cls) {
      fail[target] = n == 0 ? 0 : step(fail[n], cls);
    };
    if (n == 0) {
      for (size_t k = 0; k < classes; ++k)
        if (root_next[k] != 0) link(static_cast<uint32_t>(root_next[k]), k);
    } else {
      for (uint32_t e = edge_begin[n]; e < edge_begin[n + 1]; ++e)
        link(edges[e] >> 8, edges[e] & 0xFF);
    }
  }
  outs.push_back(-1);  // the list of the states where no atom ends
  out_at.reserve(count);
  for (const auto& list : all) {
    if (list.empty()) {
      out_at.push_back(0);
      continue;
    }
    out_at.push_back(static_cast<uint32_t>(outs.size()));
    outs.insert(outs.end(), list.begin(), list.end());
    outs.push_back(-1);
  }
  // The table, row by row in breadth-first order: a state's failure link leads to a shallower
  // state, whose row is complete, and the state's own edges replace that row's cells.
  auto cell = [&](uint32_t target) {
    return code_of(static_cast<int32_t>(target)) | (out_at[target] != 0 ? kFound : 0);
  };
  table.assign(table_end, 0);
  for (size_t n = 0; n < table_states; ++n) {
    uint32_t* row = &table[n * stride];
    if (n == 0) {
      for (size_t k = 0; k < classes; ++k) row[k] = cell(static_cast<uint32_t>(root_next[k]));
    } else {
      const uint32_t* failed = &table[static_cast<size_t>(fail[n]) * stride];
      std::copy(failed, failed + classes, row);
      for (uint32_t e = edge_begin[n]; e < edge_begin[n + 1]; ++e)
        row[edges[e] & 0xFF] = cell(edges[e] >> 8);
    }
    row[classes] = out_at[n];
  }
  deep.resize(count - table_states);
  for (size_t n = table_states; n < count; ++n) {
    Deep& d = deep[n - table_states];
    d.fail = code_of(fail[n]);
    // the first edge, by class, leads to the next state
    if (edge_begin[n] < edge_begin[n + 1])
      d.child = static_cast<uint8_t>(edges[edge_begin[n]] & 0xFF);
    if (edge_begin[n + 1] - edge_begin[n] > 1) d.flags |= Deep::kMoreChildren;
    if (out_at[n] != 0) d.flags |= Deep::kAtoms;
  }
  return true;
}

uint32_t LiteralAutomaton::deep_step(uint32_t code, size_t cls) const {
  for (;;) {
    const size_t at = code - table_end;
    const Deep& d = deep[at];
    if (d.child == cls) {
      const uint32_t next = code + 1;
      return next | (deep[at + 1].flags & Deep::kAtoms ? kFound : 0);
    }
    if (d.flags & Deep::kMoreChildren) {
      const size_t s = table_states + at;
      for (uint32_t e = edge_begin[s] + 1; e < edge_begin[s + 1]; ++e) {
        const uint32_t c = edges[e] & 0xFF;
        if (c == cls) {
          const uint32_t target = edges[e] >> 8;
          return code_of(static_cast<int32_t>(target)) | (out_at[target] != 0 ? kFound : 0);
        }
        if (c > cls) break;
      }
    }
    if (d.fail < table_end) return table[d.fail + cls];
    code = d.fail;
  }
}

void LiteralAutomaton::report(uint32_t code, std::vector<int>& found, AtomMarks& marks) const {
  const uint32_t first =
      code < table_end ? table[code + classes] : out_at[table_states + (code - table_end)];
  for (const int* atom = &outs[first]; *atom >= 0; ++atom)
    if (marks.mark(*atom)) found.push_back(*atom);
}

void LiteralAutomaton::atoms_in(std::string_view text, std::vector<int>& found,
                                AtomMarks& marks) const {
  const uint32_t* cells = table.data();
  uint32_t code = 0;  // the root's
  for (char c : text) {
    const size_t cls = byte_class[static_cast<unsigned char>(c)];
    const uint32_t next = code < table_end ? cells[code + cls] : deep_step(code, cls);
    code = next & ~kFound;
    if (next & kFound) report(code, found, marks);
  }
}

}  // namespace odk::regex
