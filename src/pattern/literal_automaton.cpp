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

int32_t LiteralAutomaton::step(int32_t state, size_t cls) const {
  for (;;) {
    const auto s = static_cast<size_t>(state);
    if (s < dense_states) return dense[s * classes + cls];
    if (state == 0) return root_next[cls];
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
      if (byte_class[b] == 0) byte_class[b] = static_cast<uint16_t>(classes++);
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
  // Breadth-first numbering.
  std::vector<int32_t> order{0};  // new number -> trie state
  std::vector<int32_t> number(count, 0);
  for (size_t q = 0; q < order.size(); ++q) {
    const auto state = static_cast<size_t>(order[q]);
    for (uint32_t k = child_begin[state]; k < child_begin[state + 1]; ++k) {
      number[static_cast<size_t>(children[k])] = static_cast<int32_t>(order.size());
      order.push_back(children[k]);
    }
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
  for (size_t n = 0; n < count; ++n) {
    all[n] = ends[static_cast<size_t>(order[n])];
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
  out_begin.reserve(count + 1);
  for (const auto& list : all) {
    out_begin.push_back(static_cast<uint32_t>(outs.size()));
    outs.insert(outs.end(), list.begin(), list.end());
  }
  out_begin.push_back(static_cast<uint32_t>(outs.size()));
  const size_t rows = std::min(count, kDenseCells / classes);
  dense.resize(rows * classes);
  for (size_t n = 0; n < rows; ++n)
    for (size_t k = 0; k < classes; ++k) dense[n * classes + k] = step(static_cast<int32_t>(n), k);
  dense_states = rows;
  return true;
}

void LiteralAutomaton::atoms_in(std::string_view text, std::vector<int>& found,
                                AtomMarks& marks) const {
  int32_t state = 0;
  for (char c : text) {
    state = step(state, byte_class[static_cast<unsigned char>(c)]);
    const auto s = static_cast<size_t>(state);
    for (uint32_t o = out_begin[s]; o < out_begin[s + 1]; ++o)
      if (marks.mark(outs[o])) found.push_back(outs[o]);
  }
}

}  // namespace odk::regex
