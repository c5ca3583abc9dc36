// What a yaml::Node shares among its copies. Seen only by the files of the YAML module: the reader
// builds trees by filling it in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/yaml.h"

namespace odk::yaml {

struct Node::Data {
  Kind kind = Kind::kNull;
  Mark mark;
  std::string tag;
  std::string text;
  bool plain = true;
  std::vector<Node> items;
  std::vector<Entry> entries;
  // Events needed to replay this subtree, aliases inside it expanded (saturating).
  uint64_t events = 1;
  // Collections nested in this node, itself included (0 for scalars).
  int height = 0;
};

}  // namespace odk::yaml
