// The YAML tree: its builders for the writer and its read-only accessors.
#include "util/yaml.h"

#include <memory>

#include "util/yaml_node_data.h"

namespace odk::yaml {

namespace {

// Returned by reference from text() for sequences and mappings, so callers always get a valid
// string without a copy.
const std::string kEmpty;
// Returned by items() and entries() for nodes of the wrong kind, so loops over them simply do
// nothing.
const std::vector<Node> kNoItems;
const std::vector<Entry> kNoEntries;

// Every default Node shares this one Data. The static keeps its own reference, so its use_count is
// always above one and mutable_data() copies it before any write.
const std::shared_ptr<Node::Data>& shared_null() {
  static const auto kNull = std::make_shared<Node::Data>();
  return kNull;
}
}  // namespace

Node::Node() : data_(shared_null()) {}

Node Node::null() { return Node(); }

Node Node::text(std::string value) {
  auto d = std::make_shared<Data>();
  d->kind = Kind::kScalar;
  d->text = std::move(value);
  // Marks the scalar as quoted text. Typed readers such as read_bool accept only plain scalars, so
  // text("true") stays a string.
  d->plain = false;
  return Node(std::move(d));
}

Node Node::plain(std::string value) {
  auto d = std::make_shared<Data>();
  d->kind = Kind::kScalar;
  d->text = std::move(value);
  return Node(std::move(d));
}

Node Node::boolean(bool value) { return plain(value ? "true" : "false"); }
Node Node::integer(int64_t value) { return plain(std::to_string(value)); }
Node Node::unsigned_integer(uint64_t value) { return plain(std::to_string(value)); }

Node Node::sequence() { return sequence(std::vector<Node>{}); }

Node Node::sequence(std::vector<Node> items) {
  auto d = std::make_shared<Data>();
  d->kind = Kind::kSequence;
  d->items = std::move(items);
  // A collection counts itself in height. The reader compares height with the open depth when it
  // expands aliases.
  d->height = 1;
  return Node(std::move(d));
}

Node Node::mapping() { return mapping(std::vector<Entry>{}); }

Node Node::mapping(std::vector<Entry> entries) {
  auto d = std::make_shared<Data>();
  d->kind = Kind::kMapping;
  d->entries = std::move(entries);
  d->height = 1;
  return Node(std::move(d));
}

Node::Data& Node::mutable_data() {
  // Copy-on-write: Node copies share one Data, so a shared one is cloned first. For example, after
  // b = a, b.push(x) leaves a unchanged.
  if (data_.use_count() > 1) data_ = std::make_shared<Data>(*data_);
  return *data_;
}

void Node::push(Node item) {
  // Pushing onto a node of another kind replaces it with an empty sequence, and its old contents
  // are dropped.
  if (!is_sequence()) *this = sequence();
  mutable_data().items.push_back(std::move(item));
}

void Node::add(std::string key, Node value) {
  if (!is_mapping()) *this = mapping();
  // Keys become quoted text nodes. Nothing here checks for a duplicate key.
  mutable_data().entries.push_back({text(std::move(key)), std::move(value)});
}

Node::Kind Node::kind() const { return data_->kind; }
Mark Node::mark() const { return data_->mark; }
const std::string& Node::tag() const { return data_->tag; }
const std::string& Node::text() const {
  // Null nodes still return their stored text, which for a null read from a word such as `~` is
  // that word.
  return data_->kind == Kind::kSequence || data_->kind == Kind::kMapping ? kEmpty : data_->text;
}
bool Node::plain() const { return data_->plain; }
const std::vector<Node>& Node::items() const {
  return data_->kind == Kind::kSequence ? data_->items : kNoItems;
}
const std::vector<Entry>& Node::entries() const {
  return data_->kind == Kind::kMapping ? data_->entries : kNoEntries;
}

// This is a linear scan that returns the first matching entry. The pointer stays valid only while
// this node's Data is alive and unchanged.
const Node* Node::find(std::string_view key) const {
  for (const Entry& e : entries())
    if (e.key.is_scalar() && e.key.text() == key) return &e.value;
  return nullptr;
}

}  // namespace odk::yaml
