// The one strict YAML reader and writer of the program. Every YAML file (configuration, parser and
// rule plugins, manual items, library records, read failures, …) goes through parse() and write().
//
// Reading gives a tree of Node values with line/column marks. Reader settings, the same for every
// file:
//  - exactly one document (zero documents is an error unless ReadOptions::allow_empty; a second
//    document is always an error);
//  - a key repeated in one mapping is an error naming the key with its line and column;
//  - anchors and aliases are expanded (an alias shares the anchored subtree, so an alias bomb costs
//    no memory and is refused by the replay limit); merge keys `<<` with a mapping or a list of
//    mappings add the merged entries at the place of the `<<` key, keys written in the mapping win,
//    and among merged mappings the earlier one wins;
//  - limits: nesting depth 64; 1,000,000 parse events; 250,000 nodes; 50,000 anchors;
//    50,000 aliases; from 100 aliases on, at most 10 aliases per anchor; 10,000 merge keys;
//    64 MiB of scalar text; 256 MiB of input; replaying aliases at most 1,000,000 events, nested
//    at most 64 deep;
//  - mapping keys must be scalars (or null); input must be UTF-8 (a leading byte-order mark is
//    skipped).
// Nulls: a plain (unquoted, untagged) scalar that is empty, `~`, or `null` in any letter case is a
// Node of kind kNull; a quoted 'null' is text.
//
// Errors are AppError::yaml_read whose detail() is the message followed by " at line L column C"
// (1-based), e.g. "duplicate key `a` at line 2 column 1". Callers that report plain texts (plugin
// readers) use detail(); the configuration file shows display() ("could not read YAML: …").
//
// Record readers: typed scalar readers (read_text, read_bool, read_u16, …) and the Record class
// produce the standard messages of util/record_messages.h at the node's position:
//   "unknown field `{}`, expected one of {}", "missing field `{}`",
//   "unknown variant `{}`, expected one of {}", "invalid type: {found}, expected {expected}",
//   "invalid value: integer `{}`, expected u16".
// Example (a block with a closed key set):
//   constexpr std::string_view kKeys[] = {"start", "end", "ignore", "pattern"};
//   yaml::Record r(node, "struct PdfRules", kKeys, yaml::UnknownKeys::kReject);
//   PdfRules pdf;
//   pdf.start = r.required("start", yaml::read_text);
//   pdf.end = r.value_or("end", std::vector<std::string>{}, yaml::read_text_list);
//   pdf.ignore = r.value_or("ignore", std::vector<std::string>{}, yaml::read_text_list);
//   pdf.pattern = r.required("pattern", yaml::read_text);
//   ODK_TRY(r.finish());
// A nested block is a reader of its own, passed like any typed reader; an optional block is absent
// or null:
//   plugin.pdf = r.optional("pdf", read_pdf_rules);  // Result<PdfRules>(const Node&)
//   plugin.file_types = r.required("fileTypes", [](const yaml::Node& n) {
//     return yaml::read_list(n, read_file_type);
//   });
// A free mapping (names chosen by the user, e.g. `fields`) is read by walking node.entries(); its
// keys are unique already (the reader refused repeats).
// Enumerations: read_variant(node, kWords, "enum Sign") accepts `crDr`, 'crDr' and the tagged
// `!crDr`.
//
// Writing: write() renders a Node tree as block-style YAML that parse() reads back to the same tree
// (texts are double-quoted whenever they would otherwise read as another type or break the syntax).
//
// Thread safety: everything here is free of shared state; Node values are immutable once shared and
// may be read from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/record_messages.h"

namespace odk::yaml {

// A position in the text, both 1-based; 0/0 when unknown (nodes built in code).
struct Mark {
  int line = 0;
  int column = 0;
};

class Node;

// One key/value pair of a mapping. The key is a scalar or null Node.
struct Entry;

// An immutable YAML value. Copying is cheap (the tree is shared). A default-constructed Node is
// null.
class Node {
 public:
  enum class Kind { kNull, kScalar, kSequence, kMapping };

  Node();

  // Builders for the writer. text() is a string (quoted on writing when needed); plain() is written
  // as it is, unquoted (numbers, booleans; it must be a valid plain scalar, else it is quoted too).
  static Node null();
  static Node text(std::string value);
  static Node plain(std::string value);
  static Node boolean(bool value);
  static Node integer(int64_t value);
  static Node unsigned_integer(uint64_t value);
  static Node sequence();
  static Node sequence(std::vector<Node> items);
  static Node mapping();
  static Node mapping(std::vector<Entry> entries);
  // Appends to a sequence / a mapping under construction (copies the tree first when shared).
  // Adding a key twice is the caller's fault; the writer then writes text that does not read back.
  void push(Node item);
  void add(std::string key, Node value);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_scalar() const { return kind() == Kind::kScalar; }
  bool is_sequence() const { return kind() == Kind::kSequence; }
  bool is_mapping() const { return kind() == Kind::kMapping; }

  // Where the node starts in the text it was read from.
  Mark mark() const;
  // An explicit tag as written, e.g. "!pdf" for `!pdf`, "tag:yaml.org,2002:str" for `!!str`;
  // empty when the node has none.
  const std::string& tag() const;
  // The scalar's text as written (after YAML unescaping and folding); empty for non-scalars.
  // A null node keeps its spelling ("", "~", "null", …).
  const std::string& text() const;
  // True for a plain scalar (neither quoted, nor a block scalar, nor tagged with a `!!str` tag).
  bool plain() const;

  // Items of a sequence; empty for other kinds. The references live as long as this Node (or a
  // copy): `for (auto& e : account_to_yaml(a).entries())` would read a destroyed temporary.
  const std::vector<Node>& items() const;
  // Entries of a mapping in text order (merged entries at the place of their `<<`); empty
  // otherwise.
  const std::vector<Entry>& entries() const;
  // The value under a scalar key with this text, or nullptr.
  const Node* find(std::string_view key) const;

  struct Data;

 private:
  explicit Node(std::shared_ptr<Data> data) : data_(std::move(data)) {}
  Data& mutable_data();
  friend class Builder;
  std::shared_ptr<Data> data_;
};

struct Entry {
  Node key;
  Node value;
};

struct ReadOptions {
  // Accept a text that holds no document (empty, or only comments): the result is then a null node.
  bool allow_empty = false;
};

// Reads one YAML text into a tree under the reader settings above.
Result<Node> parse(std::string_view text, ReadOptions options = {});

// Renders a tree as block-style YAML ending in a newline. Fails (YamlWrite) only for a text that is
// not valid UTF-8.
Result<std::string> write(const Node& root);

// ---- errors -------------------------------------------------------------------------------------

// A YamlRead error "message at line L column C" at the node's (or mark's) position; without a known
// position just the message.
AppError error_at(const Node& node, std::string_view message);
AppError error_at(Mark mark, std::string_view message);
// How a node is named in "invalid type" messages: null, sequence, map, boolean `true`,
// integer `5`, floating point `1.5`, string "text".
std::string describe(const Node& node);
// "invalid type: {describe(node)}, expected {expected}" at the node.
AppError invalid_type(const Node& node, std::string_view expected);

// ---- typed scalar readers -----------------------------------------------------------------------
// Each fails with the standard messages at the node's position.

// Any scalar, as written (plain `true` and `12` are texts "true" and "12"). Expected "a string".
Result<std::string> read_text(const Node& node);
// Null is none; anything else as read_text.
Result<std::optional<std::string>> read_optional_text(const Node& node);
// A sequence of texts; "a sequence" expected otherwise.
Result<std::vector<std::string>> read_text_list(const Node& node);
// A plain YAML 1.1 boolean: y Y yes Yes YES true True TRUE on On ON (and n … false … off for
// false). A quoted "true" is a string. Expected "a boolean".
Result<bool> read_bool(const Node& node);
// A plain integer: optional sign, then decimal digits without a leading zero (0 itself allowed), or
// 0x / 0o / 0b followed by hexadecimal / octal / binary digits. Out of range gives
// "invalid value: integer `N`, expected u16"; a fraction "invalid type: floating point `1.5`, …".
Result<uint16_t> read_u16(const Node& node);
Result<uint32_t> read_u32(const Node& node);
Result<uint64_t> read_u64(const Node& node);
Result<int64_t> read_i64(const Node& node);
// A plain integer (as above) or float: [-+]digits[.digits][e[-+]digits], .5, .inf, -.inf, .nan
// (with the usual capitalisations). Expected "f64".
Result<double> read_f64(const Node& node);
// One word of an enumeration, given as a scalar (plain or quoted) or in tagged form (`!word` with
// nothing after it). Returns the word's index in `words`. An unknown word gives
// "unknown variant `{}`, expected one of {}" (the words quoted as `quoting` says); another kind
// "invalid type: …, expected {what}".
Result<size_t> read_variant(const Node& node, std::span<const std::string_view> words,
                            std::string_view what,
                            record::Quoting quoting = record::Quoting::kBackticks);
// Every item of a sequence through `reader` (a callable const Node& -> Result<T>).
template <typename F>
auto read_list(const Node& node, F reader)
    -> Result<std::vector<std::decay_t<decltype(reader(node).value())>>>;
// A reader (const Node& -> Result<std::vector<T>>) of a list whose items go through `item`, for
// list keys of the user-written formats: a key written with nothing after it (null) is the empty
// list; anything else as read_list.
template <typename F>
auto list_reader(F item);

// ---- records ------------------------------------------------------------------------------------

enum class UnknownKeys {
  kReject,       // a key outside the list fails with "unknown field `{}`, expected one of {}"
  kSkip,         // such a key is ignored with its whole value
  kRejectPlain,  // as kReject, the accepted keys listed without quotes ("expected one of a, b, c")
};

// Reads one mapping as a record with a closed list of keys, reporting the first problem the way a
// reader walking the keys in text order would: an unknown key (kReject) or a bad value, whichever
// comes first in the text; only then the first missing required key, in the order the accessors
// were called (call them in the record's key order). Accessors never fail themselves: on a problem
// they return a default value and remember the problem; finish() returns it. A non-mapping node is
// "invalid type: {describe}, expected {record}" (so record is e.g. "struct ParserPlugin").
class Record {
 public:
  Record(const Node& node, std::string_view record, std::span<const std::string_view> keys,
         UnknownKeys unknown);

  // The value under `key`, or nullptr when absent. Records nothing.
  const Node* find(std::string_view key) const;

  // A required key: absent records "missing field `{key}`" (at the mapping's position).
  template <typename F>
  auto required(std::string_view key, F reader) -> std::decay_t<decltype(reader(Node()).value())>;
  // A key with a default: absent gives `fallback`; present (null included) goes through `reader`.
  template <typename T, typename F>
  T value_or(std::string_view key, T fallback, F reader);
  // An optional key: absent or null gives none.
  template <typename F>
  auto optional(std::string_view key, F reader)
      -> std::optional<std::decay_t<decltype(reader(Node()).value())>>;

  // Remember a problem found by the caller at `key`'s entry (e.g. a check spanning two keys).
  void fail(std::string_view key, AppError error);

  // The first problem, or success.
  Status finish() const;

 private:
  // Index of `key` among the entries, or npos.
  size_t index_of(std::string_view key) const;
  void note(size_t order, AppError error);

  Node node_;
  size_t missing_order_;
  std::optional<std::pair<size_t, AppError>> first_;
};

// ---- template definitions -----------------------------------------------------------------------

template <typename F>
auto read_list(const Node& node, F reader)
    -> Result<std::vector<std::decay_t<decltype(reader(node).value())>>> {
  using T = std::decay_t<decltype(reader(node).value())>;
  if (!node.is_sequence()) return invalid_type(node, "a sequence");
  std::vector<T> out;
  out.reserve(node.items().size());
  for (const Node& item : node.items()) {
    auto value = reader(item);
    if (!value.ok()) return std::move(value).error();
    out.push_back(std::move(value).value());
  }
  return out;
}

template <typename F>
auto list_reader(F item) {
  using T = std::decay_t<decltype(item(Node()).value())>;
  return [item](const Node& node) -> Result<std::vector<T>> {
    if (node.is_null()) return std::vector<T>();
    return read_list(node, item);
  };
}

template <typename F>
auto Record::required(std::string_view key, F reader)
    -> std::decay_t<decltype(reader(Node()).value())> {
  using T = std::decay_t<decltype(reader(Node()).value())>;
  const size_t i = index_of(key);
  if (i == static_cast<size_t>(-1)) {
    note(missing_order_++, error_at(node_, record::missing_field(key)));
    return T{};
  }
  auto value = reader(node_.entries()[i].value);
  if (!value.ok()) {
    note(i, std::move(value).error());
    return T{};
  }
  return std::move(value).value();
}

template <typename T, typename F>
T Record::value_or(std::string_view key, T fallback, F reader) {
  const size_t i = index_of(key);
  if (i == static_cast<size_t>(-1)) return fallback;
  auto value = reader(node_.entries()[i].value);
  if (!value.ok()) {
    note(i, std::move(value).error());
    return fallback;
  }
  return T(std::move(value).value());
}

template <typename F>
auto Record::optional(std::string_view key, F reader)
    -> std::optional<std::decay_t<decltype(reader(Node()).value())>> {
  const size_t i = index_of(key);
  if (i == static_cast<size_t>(-1) || node_.entries()[i].value.is_null()) return std::nullopt;
  auto value = reader(node_.entries()[i].value);
  if (!value.ok()) {
    note(i, std::move(value).error());
    return std::nullopt;
  }
  return std::move(value).value();
}

}  // namespace odk::yaml
