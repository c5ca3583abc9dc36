#include "pattern/literal_automaton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace odk::regex {
namespace {

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// The ids of the atoms the automaton finds in the text, ascending.
std::vector<int> found_in(const LiteralAutomaton& automaton, size_t atoms, std::string_view text,
                          AtomMarks& marks) {
  marks.start(atoms);
  std::vector<int> found;
  automaton.atoms_in(text, found, marks);
  std::sort(found.begin(), found.end());
  return found;
}

// The ids of the atoms that occur in the text, ASCII letters of either case alike.
std::vector<int> occurring(const std::vector<std::string>& atoms, const std::string& text) {
  const std::string haystack = lowered(text);
  std::vector<int> out;
  for (size_t a = 0; a < atoms.size(); ++a)
    if (haystack.find(lowered(atoms[a])) != std::string::npos) out.push_back(static_cast<int>(a));
  return out;
}

TEST(LiteralAutomaton, FindsEachAtomInTheTextOnce) {
  struct Case {
    std::vector<std::string> atoms;
    std::string text;
    std::vector<int> found;
  } cases[] = {
      // atoms inside others, and ones that end where another's failure link leads
      {{"he", "she", "his", "hers"}, "ushers", {0, 1, 3}},
      {{"he", "she", "his", "hers"}, "ahishers", {0, 1, 2, 3}},
      {{"abcd", "bc", "c"}, "abc", {1, 2}},
      {{"abcd", "bcde", "cdef"}, "abcdef", {0, 1, 2}},
      // letters of either case, in the atoms and in the text
      {{"netflix", "Spotify"}, "NETFLIX.COM SPOTIFY", {0, 1}},
      {{"amazon"}, "AmAzOn", {0}},
      // bytes that no atom holds, characters outside ASCII, an atom found many times
      {{"pay", "ay 2"}, "PAY 2024 pay \xC3\xA9pay", {0, 1}},
      {{"ab"},
       "a\xC3\xA9"
       "b a-b",
       {}},
      {{"upi/", "pos/"}, "UPI/123/POS", {0}},
      {{"aaa"}, "aaaaaaa", {0}},
      {{"abc"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> ids(c.atoms.size());
    for (size_t a = 0; a < ids.size(); ++a) ids[a] = static_cast<int>(a);
    LiteralAutomaton automaton;
    ASSERT_TRUE(automaton.build(c.atoms, ids));
    AtomMarks marks;
    EXPECT_EQ(found_in(automaton, c.atoms.size(), c.text, marks), c.found);
    EXPECT_EQ(occurring(c.atoms, c.text), c.found);
  }
}

TEST(LiteralAutomaton, LeavesOutTheAtomsTheMarksHold) {
  LiteralAutomaton automaton;
  ASSERT_TRUE(automaton.build({"tesco", "esco", "aldi"}, {7, 3, 5}));
  AtomMarks marks;
  marks.start(8);
  marks.mark(3);
  std::vector<int> found;
  automaton.atoms_in("TESCO STORES ALDI TESCO", found, marks);
  EXPECT_EQ(found, (std::vector<int>{7, 5}));
  EXPECT_TRUE(marks.has(7) && marks.has(3) && marks.has(5));
}

// Many atoms made of a few syllables share long beginnings and run deep, past the states that
// fit the automaton's table; texts of the same syllables reach those states and leave them at
// every kind of byte.
TEST(LiteralAutomaton, AgreesWithASearchForEachAtomOnManyLongAtoms) {
  const char* syllables[] = {"ka", "ro", "mi", "ten", "bar", "zo", "lu", "pri", " ", "-"};
  std::mt19937 random(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<std::string> atoms;
  for (int a = 0; a < 6000; ++a) {
    std::string atom;
    for (size_t s = 2 + pick(12); s > 0; --s) atom += syllables[pick(10)];
    if (atom.size() > 24) atom.resize(3 + pick(22));
    atoms.push_back(pick(3) == 0 ? lowered(atom) : atom);
  }
  std::sort(atoms.begin(), atoms.end());
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
  std::vector<int> ids(atoms.size());
  for (size_t a = 0; a < ids.size(); ++a) ids[a] = static_cast<int>(a);
  LiteralAutomaton automaton;
  ASSERT_TRUE(automaton.build(atoms, ids));

  const char* others[] = {"1", "X", "/", "\xC3\xA9", "KA", "RO", "TEN", "BAR", "Mi"};
  AtomMarks marks;
  for (int t = 0; t < 200; ++t) {
    std::string text;
    for (size_t s = 1 + pick(30); s > 0; --s) {
      if (pick(5) == 0)
        text += others[pick(9)];
      else if (pick(4) == 0)
        text += atoms[pick(atoms.size())];  // a whole atom, and what follows it
      else
        text += syllables[pick(10)];
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(found_in(automaton, atoms.size(), text, marks), occurring(atoms, text));
  }
}

}  // namespace
}  // namespace odk::regex
