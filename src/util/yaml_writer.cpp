// The block-style YAML writer: a tree written so that the reader gives the same tree back.
#include "util/yaml.h"

#include <string>
#include <string_view>

#include "util/text.h"
#include "util/yaml_scalars.h"

namespace odk::yaml {

namespace {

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
  if (s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos)
    return false;
  const std::string lower = ascii_lower(s);
  if (lower == "null" || lower == "y" || lower == "n" || lower == "yes" || lower == "no" ||
      lower == "on" || lower == "off" || lower == "true" || lower == "false")
    return false;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(s, pos);
    if (c == 0xFFFD && s.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    if (is_special_code_point(c)) return false;
  }
  return true;
}

const char kHex[] = "0123456789ABCDEF";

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
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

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
    if (s.empty()) return node.tag();
    prefix = node.tag() + " ";
  }
  // A plain value that reads back as its own type (number, boolean) is written as it is.
  if (node.plain() && !s.empty() && s.find_first_of(" \t\n\r") == std::string::npos &&
      (bool_word(s) || parse_int(s) || parse_float(s)))
    return prefix + s;
  if (plain_text_safe(s)) return prefix + s;
  ODK_ASSIGN_OR_RETURN(std::string quoted, double_quoted(s));
  return prefix + quoted;
}

// YAML reads an implicit key ("key: value") only when the key is at most 1024 characters long;
// the bound is kept below that so that the colon also falls inside it.
constexpr size_t kLongestImplicitKey = 1000;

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
        ODK_TRY(item.is_mapping() ? mapping(item, level + 2, true)
                                  : sequence(item, level + 2, true));
      }
    }
    return {};
  }

  std::string out_;
};

}  // namespace

Result<std::string> write(const Node& root) {
  Writer writer;
  ODK_TRY(writer.root(root));
  return writer.take();
}

}  // namespace odk::yaml
