// The strict YAML reader over yaml-cpp's event API. yaml-cpp's own node loader is never used: it
// keeps duplicate keys, ignores merge keys and a second document, and copies aliased subtrees.
#include "util/yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "util/text.h"
#include "util/yaml_node_data.h"
#include "util/yaml_scalars.h"

namespace odk::yaml {

namespace {

constexpr size_t kMaxDepth = 64;
constexpr uint64_t kMaxEvents = 1'000'000;
constexpr uint64_t kMaxNodes = 250'000;
constexpr uint64_t kMaxAnchors = 50'000;
constexpr uint64_t kMaxAliases = 50'000;
// From the 100th alias on, aliases may number at most ten times the anchors. For example, 150
// aliases with 14 anchors fails, since 150 > 140.
constexpr uint64_t kAliasRatioFrom = 100;
constexpr uint64_t kAliasesPerAnchor = 10;
constexpr uint64_t kMaxMergeKeys = 10'000;
constexpr uint64_t kMaxScalarBytes = 64ull << 20;
constexpr size_t kMaxInputBytes = 256ull << 20;
// This counts the events the aliases stand for when expanded, not the events in the text. It caps
// nested alias chains that stay small on paper.
constexpr uint64_t kMaxReplayEvents = 1'000'000;

Mark to_mark(const YAML::Mark& m) {
  // yaml-cpp counts from zero, and messages count from one. A mark without a position becomes a
  // default Mark.
  if (m.is_null() || m.line < 0) return {};
  return {m.line + 1, m.column + 1};
}

// A failure found while building the tree; it unwinds out of yaml-cpp's parser.
struct ReadFailure {
  Mark mark;
  std::string message;
};

[[noreturn]] void fail(Mark mark, std::string message) {
  // The throw unwinds through yaml-cpp's parser and is caught in parse(), which turns it into an
  // error result.
  throw ReadFailure{mark, std::move(message)};
}

std::string key_display(const Node& key) { return key.is_null() ? "null" : key.text(); }

// Keys compare by kind and text: `~` and `null` are the same key, `1` and "1" too.
std::string key_id(const Node& key) {
  // The leading byte keeps a null key apart from every scalar key, whatever the scalar's text is.
  return key.is_null() ? std::string("\x01") : "\x02" + key.text();
}

bool is_merge_key(const Node& key) {
  // Only an untagged plain `<<` or the explicit merge tag is a merge key. A quoted "<<" is an
  // ordinary key.
  return key.is_scalar() && ((key.plain() && key.tag().empty() && key.text() == "<<") ||
                             key.tag() == "tag:yaml.org,2002:merge");
}

uint64_t add_saturating(uint64_t a, uint64_t b) {
  // The sum sticks at the maximum instead of wrapping. For example, max - 1 plus 5 gives max.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The YAML library gives the escapes \N (U+0085) and \_ (U+00A0) of a double-quoted scalar as
// the single bytes 0x85 and 0xA0, not as UTF-8. The text read is UTF-8 throughout, so a lone byte
// of these two can only come from such an escape: it is written as the character it stands for.
std::string latin1_escapes_as_utf8(std::string_view value) {
  std::string out;
  // Each rewritten byte grows into two bytes, so a little headroom is reserved.
  out.reserve(value.size() + 8);
  size_t pos = 0;
  while (pos < value.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(value, pos);
    const unsigned char first = static_cast<unsigned char>(value[start]);
    // The lone byte is written as 0xC2 followed by the same byte, which is that code point's
    // two-byte UTF-8 form.
    if (c == 0xFFFD && pos - start == 1 && (first == 0x85 || first == 0xA0)) {
      out += '\xC2';
      out += static_cast<char>(first);
    } else {
      // Everything else is copied unchanged, including any other byte that is not UTF-8.
      out.append(value.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

// The parser calls these handlers in document order. frames_ holds the collections still open, and
// each finished node goes through place(), either into the innermost open collection or as the
// root.
class Builder : public YAML::EventHandler {
 public:
  Node root() const { return root_; }
  bool has_root() const { return has_root_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    count_event(to_mark(mark));
    // The post-increment lets the first document through and fails at the start of a second one.
    if (documents_++ > 0) fail(to_mark(mark), "more than one YAML document");
  }
  void OnDocumentEnd() override { count_event({}); }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const Mark at = to_mark(mark);
    count_event(at);
    auto d = new_data(Node::Kind::kNull, at, anchor);
    place(Node(std::move(d)), anchor, at);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    const Mark at = to_mark(mark);
    count_event(at);
    // The byte count adds up across all scalars of the text, not per scalar.
    scalar_bytes_ += value.size();
    if (scalar_bytes_ > kMaxScalarBytes)
      fail(at, "the YAML text holds more than 64 MiB of scalars");
    auto d = new_data(Node::Kind::kScalar, at, anchor);
    // Re-encoding runs only when the value is not already valid UTF-8.
    d->text = text::is_valid_utf8(value) ? value : latin1_escapes_as_utf8(value);
    // yaml-cpp gives `?` for untagged plain scalars, which may be null words, and `!` for quoted
    // ones, which are never plain.
    if (tag == "?") {
      if (is_null_word(value)) d->kind = Node::Kind::kNull;
    } else if (tag == "!") {
      d->plain = false;
    } else {
      // Explicit tags are kept. A str tag makes the value text even when it looks like a number,
      // and a null tag makes it null whatever its text.
      d->tag = tag;
      if (tag == "tag:yaml.org,2002:str") d->plain = false;
      if (tag == "tag:yaml.org,2002:null") d->kind = Node::Kind::kNull;
    }
    place(Node(std::move(d)), anchor, at);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const Mark at = to_mark(mark);
    count_event(at);
    if (++aliases_ > kMaxAliases) fail(at, "the YAML text holds more than 50000 aliases");
    check_alias_ratio(at);
    const auto it = anchored_.find(anchor);
    // A node enters anchored_ only when it is placed, that is after a collection's end. So an
    // alias inside its own anchored collection finds nothing.
    if (it == anchored_.end()) fail(at, "an alias refers to a node that contains it");
    const Node& target = it->second;
    // Each expansion adds the whole target subtree's event count, including aliases already
    // expanded inside it.
    replayed_ = add_saturating(replayed_, target.data_->events);
    if (replayed_ > kMaxReplayEvents) fail(at, "expanding aliases takes more than 1000000 events");
    // The target's nesting adds to the collections open now. For example, 60 open frames plus a
    // target of height 5 gives 65, which fails.
    if (frames_.size() + static_cast<size_t>(target.data_->height) > kMaxDepth)
      fail(at, "expanding an alias nests deeper than 64 levels");
    // The same Node is placed, so its Data is shared rather than copied. Anchor 0 keeps this
    // placement from registering the target again.
    place(target, 0, at);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value /*style*/) override {
    open(Node::Kind::kSequence, to_mark(mark), tag, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value /*style*/) override {
    open(Node::Kind::kMapping, to_mark(mark), tag, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    std::shared_ptr<Node::Data> data;
    YAML::anchor_t anchor = 0;
    // A key that has been read but not yet paired with a value. Entries are built from alternate
    // place() calls.
    std::optional<Node> key;
    // key_id values of this mapping's own keys, used for duplicate checks and later to let own
    // keys win over merged ones.
    std::unordered_set<std::string> keys;
    bool has_merge = false;
    // The index into entries at which the merged entries are inserted, which is where `<<` stood.
    size_t merge_at = 0;
    std::vector<Node> merge_sources;
  };

  void count_event(Mark at) {
    if (++events_ > kMaxEvents) fail(at, "the YAML text holds more than 1000000 events");
  }

  void check_alias_ratio(Mark at) {
    if (aliases_ >= kAliasRatioFrom && aliases_ > anchors_ * kAliasesPerAnchor)
      fail(at, "the YAML text uses more than 10 aliases per anchor");
  }

  std::shared_ptr<Node::Data> new_data(Node::Kind kind, Mark at, YAML::anchor_t anchor) {
    // Nulls, scalars and collections each count as a node. Aliases do not, because they reuse an
    // existing node.
    if (++nodes_ > kMaxNodes) fail(at, "the YAML text holds more than 250000 nodes");
    // Anchor id 0 means that the node has no anchor.
    if (anchor != 0 && ++anchors_ > kMaxAnchors)
      fail(at, "the YAML text holds more than 50000 anchors");
    auto d = std::make_shared<Node::Data>();
    d->kind = kind;
    d->mark = at;
    return d;
  }

  void open(Node::Kind kind, Mark at, const std::string& tag, YAML::anchor_t anchor) {
    count_event(at);
    // The check runs before the push, so at most 64 collections are open at once.
    if (frames_.size() >= kMaxDepth) fail(at, "the YAML text nests deeper than 64 levels");
    Frame f;
    f.data = new_data(kind, at, anchor);
    // Non-specific tags are not stored, so only explicit tags are written back.
    if (tag != "?" && tag != "!") f.data->tag = tag;
    f.data->height = 1;
    // A collection counts its start and end events, and place() adds each child's events.
    f.data->events = 2;
    f.anchor = anchor;
    frames_.push_back(std::move(f));
  }

  void close() {
    count_event({});
    // The frame is moved out before popping, so that place() attaches the node to the enclosing
    // frame.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.key) fail(f.key->mark(), "a mapping key has no value");
    // Merges are spliced before the node is placed, so parents and aliases see the final entries.
    if (f.has_merge) splice_merges(f);
    const Mark at = f.data->mark;
    place(Node(std::move(f.data)), f.anchor, at);
  }

  static void splice_merges(Frame& f) {
    std::vector<Entry> merged;
    // Seeding with the mapping's own keys lets explicit keys win, and earlier sources win over
    // later ones. For example, {a: 1, <<: [{a: 2, b: 3}, {b: 4}]} gains only b: 3.
    std::unordered_set<std::string> seen = f.keys;
    for (const Node& source : f.merge_sources)
      for (const Entry& e : source.entries())
        if (seen.insert(key_id(e.key)).second) merged.push_back(e);
    auto& entries = f.data->entries;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(f.merge_at), merged.begin(),
                   merged.end());
  }

  // Taken by value: use_count() below tells whether anything but this call holds the node.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  void place(Node node, YAML::anchor_t anchor, Mark at) {
    // Anchors are registered before attaching, so later aliases can reuse the node.
    if (anchor != 0) anchored_[anchor] = node;
    if (frames_.empty()) {
      root_ = node;
      has_root_ = true;
      return;
    }
    Frame& top = frames_.back();
    Node::Data& parent = *top.data;
    parent.events = add_saturating(parent.events, node.data_->events);
    // height is the largest child height plus one. A sequence holding a mapping of scalars gets
    // max(1, 1 + 1) = 2.
    parent.height = std::max(parent.height, node.data_->height + 1);
    if (parent.kind == Node::Kind::kSequence) {
      parent.items.push_back(node);
      return;
    }
    if (!top.key) {
      // Null keys are allowed. Collection keys are rejected.
      if (!node.is_scalar() && !node.is_null()) fail(at, "mapping keys must be scalars");
      top.key = node;
      return;
    }
    Node key = std::move(*top.key);
    top.key.reset();
    // An empty value has no position of its own (yaml-cpp gives the next token's); point at its
    // key.
    if (node.is_null() && node.data_.use_count() == 1) {
      const Mark value_at = node.data_->mark, key_at = key.mark();
      // The value's mark is replaced by the key's when the value lies on another line or at or
      // before the key's column.
      if (value_at.line != key_at.line || value_at.column <= key_at.column)
        node.data_->mark = key_at;
    }
    // Merge keys bypass the keys set, so `<<` never counts as a duplicate of an ordinary key.
    if (is_merge_key(key)) {
      add_merge(top, key, node);
      return;
    }
    // key_id makes `~` equal to `null`, and `1` equal to "1", when checking for duplicates.
    if (!top.keys.insert(key_id(key)).second)
      fail(key.mark(), "duplicate key `" + key_display(key) + "`");
    parent.entries.push_back({std::move(key), node});
  }

  void add_merge(Frame& top, const Node& key, const Node& value) {
    if (++merge_keys_ > kMaxMergeKeys)
      fail(key.mark(), "the YAML text holds more than 10000 merge keys");
    // A mapping takes one `<<`. Several sources go in one list.
    if (top.has_merge) fail(key.mark(), "duplicate key `<<`");
    top.has_merge = true;
    top.merge_at = top.data->entries.size();
    const std::string bad = "a merge key `<<` takes a mapping or a list of mappings";
    if (value.is_mapping()) {
      top.merge_sources.push_back(value);
    } else if (value.is_sequence()) {
      // Each list item must be a mapping. The first item that is not fails at its own mark.
      for (const Node& item : value.items()) {
        if (!item.is_mapping()) fail(item.mark(), bad);
        top.merge_sources.push_back(item);
      }
    } else {
      fail(value.mark(), bad);
    }
  }

  std::vector<Frame> frames_;
  // This keeps every anchored node alive until the parse ends, so later aliases can share it.
  std::unordered_map<YAML::anchor_t, Node> anchored_;
  Node root_;
  bool has_root_ = false;
  int documents_ = 0;
  uint64_t events_ = 0, nodes_ = 0, anchors_ = 0, aliases_ = 0, merge_keys_ = 0;
  uint64_t scalar_bytes_ = 0, replayed_ = 0;
};

namespace {

// Where the text stops being readable, and why: a byte sequence that is not UTF-8, or a NUL
// character (the YAML library turns it into bytes that are not UTF-8, which no writer could write
// back).
std::optional<std::pair<Mark, std::string_view>> unreadable_at(std::string_view text) {
  // Valid text takes the quick path. The scan below only runs to find a position for the error.
  if (text::is_valid_utf8(text) && text.find('\0') == std::string_view::npos) return std::nullopt;
  Mark at{1, 1};
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(text, pos);
    // A 0xFFFD result that did not come from the exact three bytes compared here marks bytes that
    // are not UTF-8.
    if (c == 0xFFFD && !(pos - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD"))
      return std::pair{at, std::string_view("invalid UTF-8")};
    if (c == 0) return std::pair{at, std::string_view("a NUL character is not allowed")};
    // Columns count code points, not bytes, and a newline starts the next line at column 1.
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  // When the whole-text check failed but the scan pinned no character, the end of the text is
  // reported.
  return std::pair{at, std::string_view("invalid UTF-8")};
}

}  // namespace

Result<Node> parse(std::string_view text, ReadOptions options) {
  if (text.size() > kMaxInputBytes)
    return AppError::yaml_read("the YAML text is larger than 256 MiB");
  // These three leading bytes are dropped before any check, so they neither fail the UTF-8 scan
  // nor shift the marks.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (auto bad = unreadable_at(text)) return error_at(bad->first, bad->second);
  try {
    // yaml-cpp reads from a stream, so the text is copied into one.
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    Builder builder;
    // Empty input gives no document, or a document with no root. Either becomes a null Node when
    // allow_empty is set.
    if (!parser.HandleNextDocument(builder) || !builder.has_root()) {
      if (options.allow_empty) return Node();
      return AppError::yaml_read("unexpected end of input: the text holds no YAML document");
    }
    // The result is ignored. A second document throws from OnDocumentStart and is caught below.
    parser.HandleNextDocument(builder);  // a second document fails inside the builder
    return builder.root();
  } catch (const ReadFailure& f) {
    return error_at(f.mark, f.message);
  } catch (const YAML::Exception& e) {
    return error_at(to_mark(e.mark), e.msg);
  } catch (const std::exception& e) {
    return AppError::yaml_read(e.what());
  }
}

}  // namespace odk::yaml
