// Shared helpers of the YAML tests: a text that must read, and a compact form of a tree to compare.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "util/yaml.h"

namespace odk::testing {

inline yaml::Node must_parse(std::string_view text) {
  auto r = yaml::parse(text);
  EXPECT_TRUE(r.ok()) << text << "\n" << (r.ok() ? "" : r.error().detail());
  return r.ok() ? *r : yaml::Node();
}

// A compact form of a tree for comparisons: {k: v, …}, [a, …], "text", plain, ~ for null.
inline std::string shape(const yaml::Node& n) {
  switch (n.kind()) {
    case yaml::Node::Kind::kNull: return "~";
    case yaml::Node::Kind::kScalar: return n.plain() ? n.text() : "\"" + n.text() + "\"";
    case yaml::Node::Kind::kSequence: {
      std::string s = "[";
      for (size_t i = 0; i < n.items().size(); ++i) s += (i ? ", " : "") + shape(n.items()[i]);
      return s + "]";
    }
    case yaml::Node::Kind::kMapping: {
      std::string s = "{";
      for (size_t i = 0; i < n.entries().size(); ++i)
        s += (i ? ", " : "") + shape(n.entries()[i].key) + ": " + shape(n.entries()[i].value);
      return s + "}";
    }
  }
  return "?";
}

}  // namespace odk::testing
