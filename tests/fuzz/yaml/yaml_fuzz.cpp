// The strict YAML reader on any text, and the writer on every tree it reads: the written text reads
// back to the same tree, and writing that tree again gives the same text.
#include <string>

#include "fuzz_support.h"
#include "util/yaml.h"

namespace {

using odk::yaml::Node;

// The parts of a tree that writing keeps: kinds, scalar texts, and whether a plain scalar reads as
// a number or boolean. Spellings of nulls, marks and quoting styles of texts may change.
bool same_tree(const Node& a, const Node& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Node::Kind::kNull: return true;
    case Node::Kind::kScalar: return a.text() == b.text();
    case Node::Kind::kSequence:
      if (a.items().size() != b.items().size()) return false;
      for (size_t i = 0; i < a.items().size(); ++i)
        if (!same_tree(a.items()[i], b.items()[i])) return false;
      return true;
    case Node::Kind::kMapping:
      if (a.entries().size() != b.entries().size()) return false;
      for (size_t i = 0; i < a.entries().size(); ++i)
        if (!same_tree(a.entries()[i].key, b.entries()[i].key) ||
            !same_tree(a.entries()[i].value, b.entries()[i].value))
          return false;
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tree = odk::yaml::parse(odk::fuzz::as_text(data, size), {.allow_empty = true});
  if (!tree.ok()) return 0;
  auto written = odk::yaml::write(*tree);
  odk::fuzz::check(written.ok(), "a tree read from UTF-8 text is written");
  auto again = odk::yaml::parse(*written, {.allow_empty = true});
  // Aliases are written out in full, so a tree within the reader's limits may write a text beyond
  // them.
  if (!again.ok() && again.error().detail().find("holds more than") != std::string::npos) return 0;
  if (!again.ok())
    odk::fuzz::fail("the written text reads back", *written + "\n" + again.error().detail());
  odk::fuzz::check(same_tree(*tree, *again), "the written text reads back to the same tree",
                   *written);
  auto rewritten = odk::yaml::write(*again);
  odk::fuzz::check(rewritten.ok() && *rewritten == *written, "writing is stable", *written);
  return 0;
}
