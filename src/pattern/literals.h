// The literal pieces of text every match of a pattern holds, read from its syntax tree: what the
// prefilter looks for before a pattern is run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace odk::regex {

struct Node;

// A formula over pieces of text of at least kMinPiece ASCII characters, lower-cased. A text holds
// a piece when it does so with its ASCII letters lower-cased and the characters outside ASCII
// that with_ascii_stand_ins replaces taken as their letters. An And of nothing always holds; an
// Or of nothing never does.
struct Pieces {
  enum class Op { kPiece, kAnd, kOr } op = Op::kAnd;
  std::string piece;
  std::vector<Pieces> parts;
};

// Shorter pieces narrow too little to be worth looking for.
constexpr size_t kMinPiece = 3;

// What every match of the tree holds, on texts of any characters, whatever the case folding and
// the flags: a literal run is cut at a character outside ASCII that stands for no ASCII letter,
// and a part that can match texts too many to name (. \C, wide or negated classes, properties,
// repeats that may take nothing) holds no piece. The And of nothing when no piece is required.
Pieces required_pieces(const Node& root);

}  // namespace odk::regex
