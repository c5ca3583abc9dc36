// The strict YAML reader over yaml-cpp's event API, the typed record readers and the block writer.
// yaml-cpp's own node loader is never used: it keeps duplicate keys, ignores merge keys and a
// second document, and copies aliased subtrees.
#include "util/yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "util/text.h"

namespace odk::yaml {

// Shared by every copy of a Node; Node::mutable_data copies it before any change when more than
// one Node holds it.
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

namespace {

// Reading limits, each checked as events arrive; crossing one ends the read with a message naming
// the limit.
constexpr size_t kMaxDepth = 64;
constexpr uint64_t kMaxEvents = 1'000'000;
constexpr uint64_t kMaxNodes = 250'000;
constexpr uint64_t kMaxAnchors = 50'000;
constexpr uint64_t kMaxAliases = 50'000;
// The aliases-per-anchor bound applies only once this many aliases have been seen, so small texts
// may alias one anchor freely.
constexpr uint64_t kAliasRatioFrom = 100;
constexpr uint64_t kAliasesPerAnchor = 10;
constexpr uint64_t kMaxMergeKeys = 10'000;
constexpr uint64_t kMaxScalarBytes = 64ull << 20;
constexpr size_t kMaxInputBytes = 256ull << 20;
constexpr uint64_t kMaxReplayEvents = 1'000'000;

// Returned by reference from the accessors for nodes of another kind.
const std::string kEmpty;
const std::vector<Node> kNoItems;
const std::vector<Entry> kNoEntries;
constexpr size_t kNpos = static_cast<size_t>(-1);

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An empty text, "~" and "null" in any letter case ("NULL", "Null") are null words.
bool is_null_word(std::string_view s) { return s.empty() || s == "~" || ascii_lower(s) == "null"; }

// YAML 1.1 booleans; nullopt for any other word.
std::optional<bool> bool_word(std::string_view s) {
  static const std::string_view kTrue[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                           "True", "TRUE", "on",  "On",  "ON"};
  static const std::string_view kFalse[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                            "False", "FALSE", "off", "Off", "OFF"};
  for (auto w : kTrue)
    if (s == w) return true;
  for (auto w : kFalse)
    if (s == w) return false;
  return std::nullopt;
}

struct IntValue {
  bool negative = false;
  uint64_t magnitude = 0;
  bool overflow = false;  // magnitude does not fit in 64 bits
};

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above every base, so the digit test in parse_int refuses any character that is not a hex
  // digit.
  return 99;
}

// Examples: "0x1F" gives 31 in base 16, "-12" gives negative 12, "0" gives 0, and "007" or "0x"
// (too short for a prefix) give nullopt.
std::optional<IntValue> parse_int(std::string_view s) {
  IntValue v;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    v.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return std::nullopt;  // a leading zero is not an integer
  }
  for (char c : s) {
    const int d = digit_value(c);
    if (d >= base) return std::nullopt;
    const auto b = static_cast<uint64_t>(base), dv = static_cast<uint64_t>(d);
    // Once overflow is set the magnitude stays as it was, but later characters must still be
    // digits: 18446744073709551616 (2^64) reads as an overflowed integer, while
    // "99999999999999999999z" is not an integer.
    if (!v.overflow && v.magnitude > (std::numeric_limits<uint64_t>::max() - dv) / b)
      v.overflow = true;
    if (!v.overflow) v.magnitude = v.magnitude * b + dv;
  }
  return v;
}

// Examples: "1.5", ".5", "1." and "2e3" are floats; "12" is an integer and so nullopt; ".inf" and
// "-.Inf" are infinities.
std::optional<double> parse_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // [digits][.digits][e[+-]digits] with at least one digit in the mantissa.
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  // A float needs a dot in its mantissa or an exponent.
  bool is_float = i > 0 && body.substr(0, i).find('.') != std::string_view::npos;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  // Digits alone are an integer or, with a leading zero, neither.
  if (i != body.size() || !is_float) return std::nullopt;
  double value = 0;
  std::string digits(body);
  // A trailing dot is dropped and a leading dot gets a zero before it, so ".5" reaches from_chars
  // as "0.5" and "1." as "1".
  if (!digits.empty() && digits.back() == '.') digits.pop_back();
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // A result out of range reads as infinity, and the sign is applied after.
    value = std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string location(Mark mark) {
  return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

Mark to_mark(const YAML::Mark& m) {
  // yaml-cpp counts lines and columns from 0; marks here count from 1, and a null or negative mark
  // gives a default Mark.
  if (m.is_null() || m.line < 0) return {};
  return {m.line + 1, m.column + 1};
}

// A failure found while building the tree; it unwinds out of yaml-cpp's parser.
struct ReadFailure {
  Mark mark;
  std::string message;
};

// ReadFailure is no std::exception, so parse catches it in its own clause, and it is not taken for
// a yaml-cpp error.
[[noreturn]] void fail(Mark mark, std::string message) {
  throw ReadFailure{mark, std::move(message)};
}

std::string key_display(const Node& key) { return key.is_null() ? "null" : key.text(); }

// Keys compare by kind and text: `~` and `null` are the same key, `1` and "1" too.
std::string key_id(const Node& key) {
  // The null id and the text ids use different first bytes, so a null key and a key whose text is
  // empty stay different keys.
  return key.is_null() ? std::string("\x01") : "\x02" + key.text();
}

bool is_merge_key(const Node& key) {
  // Only an untagged plain `<<` or the explicit merge tag is a merge key; a quoted "<<" is an
  // ordinary key.
  return key.is_scalar() && ((key.plain() && key.tag().empty() && key.text() == "<<") ||
                             key.tag() == "tag:yaml.org,2002:merge");
}

uint64_t add_saturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

// ---- Node ---------------------------------------------------------------------------------------

namespace {
const std::shared_ptr<Node::Data>& shared_null() {
  // Every default Node shares this one Data; the static copy keeps its use count above one, so
  // mutable_data never changes it in place.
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
  // Copy on write: other Nodes holding the same Data, such as an alias target's other users, keep
  // seeing it unchanged.
  if (data_.use_count() > 1) data_ = std::make_shared<Data>(*data_);
  return *data_;
}

void Node::push(Node item) {
  // A node of another kind is replaced by an empty sequence, losing what it held; add does the
  // same with a mapping.
  if (!is_sequence()) *this = sequence();
  mutable_data().items.push_back(std::move(item));
}

void Node::add(std::string key, Node value) {
  if (!is_mapping()) *this = mapping();
  // Keys are made with text(), not plain(), so scalar_text quotes a key such as "123" or "yes"
  // that would read back as another type.
  mutable_data().entries.push_back({text(std::move(key)), std::move(value)});
}

Node::Kind Node::kind() const { return data_->kind; }
Mark Node::mark() const { return data_->mark; }
const std::string& Node::tag() const { return data_->tag; }
const std::string& Node::text() const {
  // A collection reports an empty text, and the other kinds report empty items or entries, through
  // the shared constants.
  return data_->kind == Kind::kSequence || data_->kind == Kind::kMapping ? kEmpty : data_->text;
}
bool Node::plain() const { return data_->plain; }
const std::vector<Node>& Node::items() const {
  return data_->kind == Kind::kSequence ? data_->items : kNoItems;
}
const std::vector<Entry>& Node::entries() const {
  return data_->kind == Kind::kMapping ? data_->entries : kNoEntries;
}

const Node* Node::find(std::string_view key) const {
  // Only scalar keys can match; the first match wins, found by a linear scan.
  for (const Entry& e : entries())
    if (e.key.is_scalar() && e.key.text() == key) return &e.value;
  return nullptr;
}

// ---- reader -------------------------------------------------------------------------------------

// The YAML library gives the escapes \N (U+0085) and \_ (U+00A0) of a double-quoted scalar as
// the single bytes 0x85 and 0xA0, not as UTF-8. The text read is UTF-8 throughout, so a lone byte
// of these two can only come from such an escape: it is written as the character it stands for.
std::string latin1_escapes_as_utf8(std::string_view value) {
  // For example a lone "\x85" becomes "\xC2\x85", the UTF-8 form of U+0085; any other invalid byte
  // is copied unchanged.
  std::string out;
  out.reserve(value.size() + 8);
  size_t pos = 0;
  while (pos < value.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(value, pos);
    const unsigned char first = static_cast<unsigned char>(value[start]);
    if (c == 0xFFFD && pos - start == 1 && (first == 0x85 || first == 0xA0)) {
      out += '\xC2';
      out += static_cast<char>(first);
    } else {
      out.append(value.substr(start, pos - start));
    }
  }
  return out;
}

// Builds the tree from yaml-cpp's events: a collection start pushes a Frame, a scalar, null or
// alias is placed into the top frame, and a collection end pops its frame and places the finished
// node into the frame below, or makes it the root.
class Builder : public YAML::EventHandler {
 public:
  Node root() const { return root_; }
  bool has_root() const { return has_root_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    count_event(to_mark(mark));
    // The first document start passes and any second one fails, which is how parse refuses a
    // second document.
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
    // The byte limit is a total over every scalar of the text, not a per-scalar size.
    scalar_bytes_ += value.size();
    if (scalar_bytes_ > kMaxScalarBytes)
      fail(at, "the YAML text holds more than 64 MiB of scalars");
    auto d = new_data(Node::Kind::kScalar, at, anchor);
    // Only values that are not valid UTF-8 are rewritten; valid ones are kept as they are.
    d->text = text::is_valid_utf8(value) ? value : latin1_escapes_as_utf8(value);
    // `?` is handled as an untagged plain scalar, which a null word makes null; `!` marks an
    // untagged non-plain scalar, whose text stays a string even when it looks like null.
    if (tag == "?") {
      if (is_null_word(value)) d->kind = Node::Kind::kNull;
    } else if (tag == "!") {
      d->plain = false;
    } else {
      d->tag = tag;
      // An explicit string tag makes the scalar non-plain and an explicit null tag makes it null,
      // whatever its text; any other tag is only recorded.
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
    // Anchors are registered only once their node is placed, so an alias inside its own anchored
    // collection finds nothing yet.
    if (it == anchored_.end()) fail(at, "an alias refers to a node that contains it");
    const Node& target = it->second;
    // Each alias adds its target's whole event count, nested expansions included, so aliases of
    // aliases are charged in full.
    replayed_ = add_saturating(replayed_, target.data_->events);
    if (replayed_ > kMaxReplayEvents) fail(at, "expanding aliases takes more than 1000000 events");
    // An expanded target must fit under the current depth: at 60 open frames a target of height 5
    // gives 65 and fails.
    if (frames_.size() + static_cast<size_t>(target.data_->height) > kMaxDepth)
      fail(at, "expanding an alias nests deeper than 64 levels");
    // The target's Data is shared, not copied, and anchor 0 keeps it from being registered again.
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
  // A mapping frame holds its pending key until the value arrives, the ids of its explicit keys,
  // and where and from what a `<<` merge is spliced.
  struct Frame {
    std::shared_ptr<Node::Data> data;
    YAML::anchor_t anchor = 0;
    std::optional<Node> key;
    std::unordered_set<std::string> keys;
    bool has_merge = false;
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
    if (++nodes_ > kMaxNodes) fail(at, "the YAML text holds more than 250000 nodes");
    if (anchor != 0 && ++anchors_ > kMaxAnchors)
      fail(at, "the YAML text holds more than 50000 anchors");
    auto d = std::make_shared<Node::Data>();
    d->kind = kind;
    d->mark = at;
    return d;
  }

  void open(Node::Kind kind, Mark at, const std::string& tag, YAML::anchor_t anchor) {
    count_event(at);
    if (frames_.size() >= kMaxDepth) fail(at, "the YAML text nests deeper than 64 levels");
    Frame f;
    f.data = new_data(kind, at, anchor);
    if (tag != "?" && tag != "!") f.data->tag = tag;
    f.data->height = 1;
    // A collection counts its own start and end events.
    f.data->events = 2;
    f.anchor = anchor;
    frames_.push_back(std::move(f));
  }

  void close() {
    count_event({});
    // The frame is moved out before pop_back, which would destroy it.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // A key still waiting at the collection's end has no value.
    if (f.key) fail(f.key->mark(), "a mapping key has no value");
    if (f.has_merge) splice_merges(f);
    const Mark at = f.data->mark;
    place(Node(std::move(f.data)), f.anchor, at);
  }

  // Keys written in the mapping win over merged ones, and an earlier merge source wins over a
  // later one; merged entries go where `<<` stood. {a: 1, <<: [{a: 9, b: 2}, {b: 3, c: 4}], d: 5}
  // gives a: 1, b: 2, c: 4, d: 5.
  static void splice_merges(Frame& f) {
    std::vector<Entry> merged;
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
    // The anchor is registered before the node is attached, so a later alias in the same parent
    // already finds it.
    if (anchor != 0) anchored_[anchor] = node;
    if (frames_.empty()) {
      root_ = node;
      has_root_ = true;
      return;
    }
    Frame& top = frames_.back();
    Node::Data& parent = *top.data;
    // Counts and heights grow upward one level at each placement, so a closed collection carries
    // its whole subtree's totals.
    parent.events = add_saturating(parent.events, node.data_->events);
    parent.height = std::max(parent.height, node.data_->height + 1);
    if (parent.kind == Node::Kind::kSequence) {
      parent.items.push_back(node);
      return;
    }
    if (!top.key) {
      // A null key is allowed, while a sequence or mapping key is refused.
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
      // A value mark that is on another line, or not to the right of its key, takes the key's mark
      // instead.
      if (value_at.line != key_at.line || value_at.column <= key_at.column)
        node.data_->mark = key_at;
    }
    if (is_merge_key(key)) {
      add_merge(top, key, node);
      return;
    }
    // Keys clash by key_id, so `1: a` followed by `"1": b` is a duplicate.
    if (!top.keys.insert(key_id(key)).second)
      fail(key.mark(), "duplicate key `" + key_display(key) + "`");
    parent.entries.push_back({std::move(key), node});
  }

  void add_merge(Frame& top, const Node& key, const Node& value) {
    // The count covers every merge key of the text, across all mappings.
    if (++merge_keys_ > kMaxMergeKeys)
      fail(key.mark(), "the YAML text holds more than 10000 merge keys");
    if (top.has_merge) fail(key.mark(), "duplicate key `<<`");
    top.has_merge = true;
    // Recorded before later entries arrive, so splice_merges inserts the merged entries at the
    // place of `<<`.
    top.merge_at = top.data->entries.size();
    const std::string bad = "a merge key `<<` takes a mapping or a list of mappings";
    if (value.is_mapping()) {
      top.merge_sources.push_back(value);
    } else if (value.is_sequence()) {
      // In a list, every item must be a mapping, and each item is a separate source in list order.
      for (const Node& item : value.items()) {
        if (!item.is_mapping()) fail(item.mark(), bad);
        top.merge_sources.push_back(item);
      }
    } else {
      fail(value.mark(), bad);
    }
  }

  std::vector<Frame> frames_;
  // Anchor ids map to the node last placed under them.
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
  // The whole-text test comes first; only a text that fails it is walked to find the position of
  // its first fault.
  if (text::is_valid_utf8(text) && text.find('\0') == std::string_view::npos) return std::nullopt;
  Mark at{1, 1};
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(text, pos);
    if (c == 0xFFFD && !(pos - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD"))
      return std::pair{at, std::string_view("invalid UTF-8")};
    if (c == 0) return std::pair{at, std::string_view("a NUL character is not allowed")};
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      // Columns count code points, not bytes, so a multi-byte character moves one column.
      ++at.column;
    }
  }
  return std::pair{at, std::string_view("invalid UTF-8")};
}

}  // namespace

// Steps run in order: size limit, byte order mark, readability, then the event parse, whose
// failures all come back as read errors.
Result<Node> parse(std::string_view text, ReadOptions options) {
  if (text.size() > kMaxInputBytes)
    return AppError::yaml_read("the YAML text is larger than 256 MiB");
  // The byte order mark is dropped before the readability test, so it is never reported as a
  // fault.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (auto bad = unreadable_at(text)) return error_at(bad->first, bad->second);
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    Builder builder;
    if (!parser.HandleNextDocument(builder) || !builder.has_root()) {
      // With allow_empty, a text without a document reads as a null node.
      if (options.allow_empty) return Node();
      return AppError::yaml_read("unexpected end of input: the text holds no YAML document");
    }
    // This second call only lets the builder see a second document start and fail; its result is
    // ignored.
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

// ---- errors and typed readers -------------------------------------------------------------------

AppError error_at(Mark mark, std::string_view message) {
  // A mark without a positive line gives the message with no location.
  if (mark.line <= 0) return AppError::yaml_read(std::string(message));
  return AppError::yaml_read(std::string(message) + location(mark));
}

AppError error_at(const Node& node, std::string_view message) {
  return error_at(node.mark(), message);
}

// A plain scalar is named by what it reads as, tried in order boolean, integer, float, then
// string: "yes" is a boolean, "0x10" an integer, "1e3" a float; a quoted "yes" is a string.
std::string describe(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::kNull: return std::string(record::kFoundNull);
    case Node::Kind::kSequence: return std::string(record::kFoundSequence);
    case Node::Kind::kMapping: return std::string(record::kFoundMap);
    case Node::Kind::kScalar: break;
  }
  if (!node.plain()) return record::found_string(node.text());
  if (auto b = bool_word(node.text())) return record::found_boolean(*b);
  if (parse_int(node.text())) return record::found_integer(node.text());
  if (parse_float(node.text())) return record::found_float(node.text());
  return record::found_string(node.text());
}

AppError invalid_type(const Node& node, std::string_view expected) {
  return error_at(node, record::invalid_type(describe(node), expected));
}

Result<std::string> read_text(const Node& node) {
  if (!node.is_scalar()) return invalid_type(node, "a string");
  return node.text();
}

Result<std::optional<std::string>> read_optional_text(const Node& node) {
  // A null node reads as an empty optional, not as an error.
  if (node.is_null()) return std::optional<std::string>();
  ODK_ASSIGN_OR_RETURN(std::string text, read_text(node));
  return std::optional<std::string>(std::move(text));
}

Result<std::vector<std::string>> read_text_list(const Node& node) {
  return read_list(node, read_text);
}

// Only plain scalars count, so a quoted "true" is refused as a boolean.
Result<bool> read_bool(const Node& node) {
  if (node.is_scalar() && node.plain())
    if (auto b = bool_word(node.text())) return *b;
  return invalid_type(node, "a boolean");
}

namespace {

// A plain integer within [min, max]; `name` is the type's name in messages.
Result<IntValue> read_integer(const Node& node, bool allow_negative, uint64_t max_magnitude,
                              std::string_view name) {
  if (!node.is_scalar() || !node.plain()) return invalid_type(node, name);
  const auto v = parse_int(node.text());
  if (!v) return invalid_type(node, name);
  // "-0" counts as not negative, so it reads as 0 even for unsigned types.
  const bool negative = v->negative && v->magnitude != 0;
  // A negative value may reach max_magnitude + 1 when negatives are allowed, so i64 takes
  // -9223372036854775808; when they are not, the limit of 0 refuses any negative value.
  const uint64_t limit = negative ? (allow_negative ? max_magnitude + 1 : 0) : max_magnitude;
  // A value that parses but is out of range is an invalid value: for u16, 65536 gives this error,
  // while "abc" gives an invalid type.
  if (v->overflow || v->magnitude > limit)
    return error_at(node, record::invalid_value(record::found_integer(node.text()), name));
  IntValue out = *v;
  out.negative = negative;
  return out;
}

}  // namespace

Result<uint16_t> read_u16(const Node& node) {
  ODK_ASSIGN_OR_RETURN(IntValue v, read_integer(node, false, 65535, "u16"));
  return static_cast<uint16_t>(v.magnitude);
}

Result<uint32_t> read_u32(const Node& node) {
  ODK_ASSIGN_OR_RETURN(IntValue v, read_integer(node, false, 4294967295u, "u32"));
  return static_cast<uint32_t>(v.magnitude);
}

Result<uint64_t> read_u64(const Node& node) {
  ODK_ASSIGN_OR_RETURN(IntValue v,
                       read_integer(node, false, std::numeric_limits<uint64_t>::max(), "u64"));
  return static_cast<uint64_t>(v.magnitude);
}

Result<int64_t> read_i64(const Node& node) {
  ODK_ASSIGN_OR_RETURN(IntValue v,
                       read_integer(node, true, std::numeric_limits<int64_t>::max(), "i64"));
  // The negation is done in unsigned arithmetic, so a magnitude of 2^63 becomes the most negative
  // int64_t.
  if (v.negative) return static_cast<int64_t>(0 - v.magnitude);
  return static_cast<int64_t>(v.magnitude);
}

Result<double> read_f64(const Node& node) {
  if (node.is_scalar() && node.plain()) {
    // An integer form reads through parse_int first, so "12" becomes 12.0 and "0x10" becomes 16.0.
    if (auto v = parse_int(node.text())) {
      const double magnitude = static_cast<double>(v->magnitude);
      if (!v->overflow) return v->negative ? -magnitude : magnitude;
    }
    if (auto f = parse_float(node.text())) return *f;
  }
  return invalid_type(node, "f64");
}

// Answers the index of the matching word in `words`.
Result<size_t> read_variant(const Node& node, std::span<const std::string_view> words,
                            std::string_view what, record::Quoting quoting) {
  if (!node.is_scalar()) return invalid_type(node, what);
  std::string_view word = node.text();
  // The tagged form `!word` with nothing after it.
  if (word.empty() && node.tag().size() > 1 && node.tag()[0] == '!')
    word = std::string_view(node.tag()).substr(1);
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return i;
  return error_at(node, record::unknown_variant(word, words, quoting));
}

// ---- Record -------------------------------------------------------------------------------------

Record::Record(const Node& node, std::string_view record, std::span<const std::string_view> keys,
               UnknownKeys unknown)
    : node_(node), missing_order_(node.entries().size()) {
  // A non-mapping records its type error at order 0 and becomes an empty mapping, so later lookups
  // find nothing; missing_order_ 1 puts later errors after it.
  if (!node.is_mapping()) {
    note(0, invalid_type(node, record));
    node_ = Node::mapping();
    missing_order_ = 1;
    return;
  }
  // missing_order_ starts at the entry count, so errors for missing keys sort after errors about
  // any present entry.
  if (unknown == UnknownKeys::kSkip) return;
  const auto& entries = node_.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].key.text();
    bool listed = false;
    // Only a scalar key can match a listed name.
    for (auto k : keys) listed = listed || (entries[i].key.is_scalar() && k == name);
    if (!listed) {
      const auto quoting = unknown == UnknownKeys::kRejectPlain ? record::Quoting::kPlain
                                                                : record::Quoting::kBackticks;
      note(i, error_at(entries[i].key, record::unknown_field(name, keys, quoting)));
      // Only the first unknown key is recorded.
      return;
    }
  }
}

const Node* Record::find(std::string_view key) const {
  const size_t i = index_of(key);
  return i == kNpos ? nullptr : &node_.entries()[i].value;
}

size_t Record::index_of(std::string_view key) const {
  const auto& entries = node_.entries();
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].key.is_scalar() && entries[i].key.text() == key) return i;
  return kNpos;
}

void Record::note(size_t order, AppError error) {
  // The error with the lowest order wins, and on a tie the one noted first stays.
  if (!first_ || order < first_->first) first_.emplace(order, std::move(error));
}

void Record::fail(std::string_view key, AppError error) {
  const size_t i = index_of(key);
  // An error about a present key sorts by that key's position; one about a missing key sorts by
  // call order, after all entries.
  note(i == kNpos ? missing_order_++ : i, std::move(error));
}

Status Record::finish() const {
  if (first_) return first_->second;
  return {};
}

// ---- writer -------------------------------------------------------------------------------------

namespace {

// Indicator characters, digits and the other listed starts force quoting, so a plain text never
// begins like a number, a special value or YAML syntax.
bool starts_unsafely(char c) {
  static const std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`.+~ \t=<";
  return kIndicators.find(c) != std::string_view::npos || (c >= '0' && c <= '9');
}

bool is_special_code_point(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         c == 0xFEFF;
}

// True when the text can be written as a plain scalar that reads back as the same text.
bool plain_text_safe(std::string_view s) {
  if (s.empty() || starts_unsafely(s[0])) return false;
  // A trailing blank would be lost on reading, and a trailing colon would read as a key.
  if (s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos)
    return false;
  const std::string lower = ascii_lower(s);
  // These words would read back as null or a boolean; "~" is already refused by its first
  // character.
  if (lower == "null" || lower == "y" || lower == "n" || lower == "yes" || lower == "no" ||
      lower == "on" || lower == "off" || lower == "true" || lower == "false")
    return false;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(s, pos);
    // Invalid UTF-8 is left to double_quoted, which reports it.
    if (c == 0xFFFD && s.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    if (is_special_code_point(c)) return false;
  }
  return true;
}

const char kHex[] = "0123456789ABCDEF";

// For example a"b followed by a newline is written "a\"b\n"; other control and C1 code points
// become two-digit \x escapes, as U+0007 gives \x07.
Result<std::string> double_quoted(std::string_view s) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(s, pos);
    if (c == 0xFFFD && s.substr(start, pos - start) != "\xEF\xBF\xBD")
      return AppError::yaml_write("a text is not valid UTF-8");
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      case 0xFEFF: out += "\\uFEFF"; continue;
      default: break;
    }
    if (is_special_code_point(c)) {
      out += "\\x";
      // Only the low byte is written, which holds every code point that reaches here: the three
      // above 0x9F were handled in the switch.
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

// Only a `!` followed by letters, digits, `_` or `-` is written; other tags are left out of the
// output.
bool simple_tag(std::string_view tag) {
  if (tag.size() < 2 || tag[0] != '!') return false;
  for (char c : tag.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// A scalar written as its tag alone (an empty text under a simple tag).
bool bare_tag(const Node& node) {
  return node.is_scalar() && node.text().empty() && simple_tag(node.tag());
}

Result<std::string> scalar_text(const Node& node) {
  if (node.is_null()) return std::string("null");
  const std::string& s = node.text();
  std::string prefix;
  if (simple_tag(node.tag())) {
    // An empty text under a simple tag is written as the tag alone.
    if (s.empty()) return node.tag();
    prefix = node.tag() + " ";
  }
  // A plain value that reads back as its own type (number, boolean) is written as it is.
  if (node.plain() && !s.empty() && s.find_first_of(" \t\n\r") == std::string::npos &&
      (bool_word(s) || parse_int(s) || parse_float(s)))
    return prefix + s;
  // Node::plain("yes") is written as yes, while Node::text("yes") fails plain_text_safe and is
  // written "yes", so each reads back as the same kind.
  if (plain_text_safe(s)) return prefix + s;
  ODK_ASSIGN_OR_RETURN(std::string quoted, double_quoted(s));
  return prefix + quoted;
}

// YAML reads an implicit key ("key: value") only when the key is at most 1024 characters long;
// the bound is kept below that so that the colon also falls inside it.
constexpr size_t kLongestImplicitKey = 1000;

// Writes block-style YAML with two spaces per level; scalars, nulls and empty collections go
// inline, and the first error stops the writing.
class Writer {
 public:
  Status root(const Node& node) {
    if (inline_form(node)) {
      ODK_ASSIGN_OR_RETURN(std::string s, inline_text(node));
      // A document of a bare tag alone reads as null: the empty text is written out.
      if (bare_tag(node)) s += " \"\"";
      out_ += s + "\n";
      return {};
    }
    return node.is_mapping() ? mapping(node, 0, false) : sequence(node, 0, false);
  }
  std::string take() { return std::move(out_); }

 private:
  static bool inline_form(const Node& node) {
    return node.is_null() || node.is_scalar() || (node.is_mapping() && node.entries().empty()) ||
           (node.is_sequence() && node.items().empty());
  }

  static Result<std::string> inline_text(const Node& node) {
    if (node.is_mapping()) return std::string("{}");
    if (node.is_sequence()) return std::string("[]");
    return scalar_text(node);
  }

  void indent(int n) { out_.append(static_cast<size_t>(n), ' '); }

  // After "key:"; the value goes on the same line or below, indented.
  Status value_after_key(const Node& value, int level) {
    if (inline_form(value)) {
      ODK_ASSIGN_OR_RETURN(std::string s, inline_text(value));
      out_ += " " + s + "\n";
      return {};
    }
    out_ += "\n";
    // A nested collection goes below its key, two spaces deeper.
    return value.is_mapping() ? mapping(value, level + 2, false)
                              : sequence(value, level + 2, false);
  }

  // `first_inline`: the first line's indentation was already written (after "- ").
  Status mapping(const Node& node, int level, bool first_inline) {
    bool first = true;
    for (const Entry& e : node.entries()) {
      if (!(first && first_inline)) indent(level);
      first = false;
      ODK_ASSIGN_OR_RETURN(std::string key, scalar_text(e.key));
      // The length is that of the key as written, quotes and escapes included.
      if (key.size() > kLongestImplicitKey) {
        // A key this long is only read in the explicit form: "? key" with ":" on the next line.
        out_ += "? " + key + "\n";
        indent(level);
        out_ += ":";
      } else {
        // A bare tag needs a blank before the colon, or the colon would read as part of the tag.
        out_ += key + (bare_tag(e.key) ? " :" : ":");
      }
      ODK_TRY(value_after_key(e.value, level));
    }
    return {};
  }

  Status sequence(const Node& node, int level, bool first_inline) {
    bool first = true;
    for (const Node& item : node.items()) {
      if (!(first && first_inline)) indent(level);
      first = false;
      out_ += "-";
      if (inline_form(item)) {
        ODK_ASSIGN_OR_RETURN(std::string s, inline_text(item));
        out_ += " " + s + "\n";
      } else {
        out_ += " ";
        // A collection item starts on the dash's line, and its later lines sit two spaces deeper.
        ODK_TRY(item.is_mapping() ? mapping(item, level + 2, true)
                                  : sequence(item, level + 2, true));
      }
    }
    return {};
  }

  std::string out_;
};

}  // namespace

// Answers the whole text, or the first error, such as a text that is not valid UTF-8.
Result<std::string> write(const Node& root) {
  Writer writer;
  ODK_TRY(writer.root(root));
  return writer.take();
}

}  // namespace odk::yaml
