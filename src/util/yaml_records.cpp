// Errors at a node's position, the typed scalar readers and the record reader over a read tree.
#include "util/yaml.h"

#include <limits>
#include <string>

#include "util/yaml_scalars.h"

namespace odk::yaml {

namespace {

// This sentinel marks a key that is absent. It stays larger than any entry index.
constexpr size_t kNpos = static_cast<size_t>(-1);

std::string location(Mark mark) {
  return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

}  // namespace

AppError error_at(Mark mark, std::string_view message) {
  // A mark that has no positive line, such as one without a position, gives a message without a
  // location.
  if (mark.line <= 0) return AppError::yaml_read(std::string(message));
  return AppError::yaml_read(std::string(message) + location(mark));
}

AppError error_at(const Node& node, std::string_view message) {
  return error_at(node.mark(), message);
}

std::string describe(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::kNull: return std::string(record::kFoundNull);
    case Node::Kind::kSequence: return std::string(record::kFoundSequence);
    case Node::Kind::kMapping: return std::string(record::kFoundMap);
    case Node::Kind::kScalar: break;
  }
  // A quoted scalar is always described as a string, even when it looks like a number.
  if (!node.plain()) return record::found_string(node.text());
  // Plain text is tried as boolean, then integer, then float. So "yes" is a boolean, "1" an
  // integer and "1.5" a float.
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
  // Only a null node gives an absent value. An empty quoted string is present.
  if (node.is_null()) return std::optional<std::string>();
  ODK_ASSIGN_OR_RETURN(std::string text, read_text(node));
  return std::optional<std::string>(std::move(text));
}

Result<std::vector<std::string>> read_text_list(const Node& node) {
  return read_list(node, read_text);
}

Result<bool> read_bool(const Node& node) {
  // Only plain scalars count, so a quoted "true" is rejected as not a boolean.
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
  // "-0" counts as non-negative, so unsigned readers accept it as 0.
  const bool negative = v->negative && v->magnitude != 0;
  // For signed reads, the negative side allows one more than max, so i64 takes
  // -9223372036854775808, whose magnitude is 2^63. For unsigned reads, any negative limit is 0, so
  // "-1" fails.
  const uint64_t limit = negative ? (allow_negative ? max_magnitude + 1 : 0) : max_magnitude;
  // A well-formed integer out of range is reported as an invalid value, not as an invalid type.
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
  // The unsigned negation wraps, and the conversion maps 2^63 to the int64 minimum.
  if (v.negative) return static_cast<int64_t>(0 - v.magnitude);
  return static_cast<int64_t>(v.magnitude);
}

Result<double> read_f64(const Node& node) {
  if (node.is_scalar() && node.plain()) {
    if (auto v = parse_int(node.text())) {
      const double magnitude = static_cast<double>(v->magnitude);
      // An integer too large for 64 bits falls through to parse_float. That parser rejects digits
      // alone, so such a value ends as an invalid type.
      if (!v->overflow) return v->negative ? -magnitude : magnitude;
    }
    if (auto f = parse_float(node.text())) return *f;
  }
  return invalid_type(node, "f64");
}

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
  if (!node.is_mapping()) {
    // Order 0 puts this error ahead of every other. The empty mapping then makes each lookup miss,
    // and missing_order_ 1 orders later failures after it.
    note(0, invalid_type(node, record));
    node_ = Node::mapping();
    missing_order_ = 1;
    return;
  }
  // With kSkip, keys outside the list are allowed and not checked.
  if (unknown == UnknownKeys::kSkip) return;
  const auto& entries = node_.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].key.text();
    bool listed = false;
    // A key that is not a scalar never matches, so a null key is always reported as unknown.
    for (auto k : keys) listed = listed || (entries[i].key.is_scalar() && k == name);
    if (!listed) {
      const auto quoting = unknown == UnknownKeys::kRejectPlain ? record::Quoting::kPlain
                                                                : record::Quoting::kBackticks;
      note(i, error_at(entries[i].key, record::unknown_field(name, keys, quoting)));
      // Only the first unknown key in document order is noted.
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
  // The error with the lowest order is kept. On a tie, the one noted first stays.
  if (!first_ || order < first_->first) first_.emplace(order, std::move(error));
}

void Record::fail(std::string_view key, AppError error) {
  const size_t i = index_of(key);
  // A present key is ordered by its entry's position. Absent keys take increasing orders after all
  // entries, in the order they fail. So finish() reports the first problem in document order.
  note(i == kNpos ? missing_order_++ : i, std::move(error));
}

Status Record::finish() const {
  // Only that single earliest error is returned.
  if (first_) return first_->second;
  return {};
}

}  // namespace odk::yaml
