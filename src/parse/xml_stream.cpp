// A small pull parser fed with the pieces of an inflating ZIP entry. Only complete markup and text
// nodes are taken from its buffer, so what it holds is the unread rest of a piece and one node.
#include "parse/xml_stream.h"

#include <fmt/format.h>

#include "parse/workbook.h"
#include "util/text.h"

namespace odk::parse {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first place at or after `from` whose character `wanted` takes, or npos: find_first_of
// without searching its set anew for every character of the text.
template <typename Wanted>
size_t find_char(std::string_view text, size_t from, Wanted wanted) {
  for (size_t i = from; i < text.size(); ++i)
    if (wanted(text[i])) return i;
  return std::string_view::npos;
}

// Replaces the five named references and character references; anything else after an ampersand
// stays as written. Line ends become line feeds; in attribute values every white-space character
// written as such becomes a space.
void decode(std::string_view raw, bool attribute, std::string& out) {
  const auto special = [attribute](char c) {
    return c == '&' || c == '\r' || (attribute && (c == '\n' || c == '\t'));
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    // Plain runs go over whole.
    const size_t next = find_char(raw, i, special);
    if (next == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, next - i));
    i = next;
    const char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += attribute ? ' ' : '\n';
      continue;
    }
    if (attribute && (c == '\n' || c == '\t')) {
      out += ' ';
      continue;
    }
    if (c != '&') {
      out += c;
      continue;
    }
    const size_t semi = raw.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 12) {
      out += c;
      continue;
    }
    const std::string_view ref = raw.substr(i + 1, semi - i - 1);
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      char32_t code = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        if (v < 0 || code > 0x10FFFF) {
          ok = false;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
      }
      if (!ok || code == 0 || code > 0x10FFFF) {
        out += c;
        continue;
      }
      text::append_utf8(out, code);
    } else {
      out += c;
      continue;
    }
    i = semi;
  }
}

class Parser {
 public:
  Parser(const std::string& part, XmlEvents& events) : part_(part), events_(events) {}

  bool stopped() const { return stopped_; }

  Status feed(std::string_view piece, bool last) {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      base_ += pos_;
      pos_ = 0;
    }
    buf_.append(piece);
    // A node that is still incomplete is looked at again only once the bytes after it have doubled,
    // so a node spread over many pieces is scanned a bounded number of times over.
    if (!last && buf_.size() - pos_ < retry_at_) return {};
    retry_at_ = 0;
    while (pos_ < buf_.size() && !stopped_) {
      bool wait = false;
      ODK_TRY(step(last, wait));
      if (wait) {
        retry_at_ = 2 * (buf_.size() - pos_);
        break;
      }
      stopped_ = events_.done();
    }
    if (!last || stopped_) return {};
    if (!stack_.empty()) return malformed("Start-end tags mismatch", base_ + buf_.size());
    if (!root_seen_) return malformed("No document element found", base_ + buf_.size());
    return {};
  }

 private:
  AppError malformed(std::string_view what, std::uint64_t offset) const {
    return AppError::invalid(
        fmt::format("the part '{}' is not well-formed XML: {} at byte {}", part_, what, offset));
  }

  bool starts(std::string_view prefix) const {
    return std::string_view(buf_).substr(pos_, prefix.size()) == prefix;
  }

  // Finds `terminator` after `from`; npos means more bytes are needed (or, in the last piece, that
  // the markup is cut off, which is the error `what`).
  Result<size_t> find_end(std::string_view terminator, size_t from, bool last,
                          std::string_view what) {
    const size_t at = buf_.find(terminator, from);
    if (at == std::string::npos && last) return malformed(what, base_ + pos_);
    return at;
  }

  Status step(bool last, bool& wait) {
    const std::string_view view(buf_);
    if (view[pos_] != '<') {
      size_t lt = view.find('<', pos_);
      if (lt == std::string_view::npos) {
        if (!last) {
          wait = true;
          return {};
        }
        lt = view.size();
      }
      add_text(view.substr(pos_, lt - pos_));
      pos_ = lt;
      return {};
    }
    // Too few bytes to tell the kind of markup yet.
    if (!last && view.size() - pos_ < 9 && view.find('>', pos_) == std::string_view::npos) {
      wait = true;
      return {};
    }
    if (starts("<!--")) {
      ODK_ASSIGN_OR_RETURN(const size_t end,
                           find_end("-->", pos_ + 4, last, "Error parsing comment"));
      if (end == std::string::npos) return wait = true, Status{};
      pos_ = end + 3;
      return {};
    }
    if (starts("<![CDATA[")) {
      ODK_ASSIGN_OR_RETURN(const size_t end,
                           find_end("]]>", pos_ + 9, last, "Error parsing CDATA section"));
      if (end == std::string::npos) return wait = true, Status{};
      if (stack_.empty()) return malformed("Error parsing CDATA section", base_ + pos_);
      ODK_TRY(flush_text(false));
      stack_.back().has_child = true;
      ODK_TRY(events_.text(view.substr(pos_ + 9, end - pos_ - 9)));
      pos_ = end + 3;
      return {};
    }
    if (starts("<?")) {
      ODK_ASSIGN_OR_RETURN(const size_t end,
                           find_end("?>", pos_ + 2, last,
                                    "Error parsing document declaration/processing instruction"));
      if (end == std::string::npos) return wait = true, Status{};
      pos_ = end + 2;
      return {};
    }
    if (starts("<!")) return skip_declaration(last, wait);
    if (starts("</")) {
      ODK_ASSIGN_OR_RETURN(const size_t end,
                           find_end(">", pos_ + 2, last, "Error parsing end element tag"));
      if (end == std::string::npos) return wait = true, Status{};
      const std::string_view name = text::trim(view.substr(pos_ + 2, end - pos_ - 2));
      if (stack_.empty() || stack_.back().name != name)
        return malformed("Start-end tags mismatch", base_ + pos_ + 2);
      ODK_TRY(flush_text(true));
      ODK_TRY(events_.end(name));
      stack_.pop_back();
      pos_ = end + 1;
      return {};
    }
    return start_tag(last, wait);
  }

  // A document type declaration, with an internal subset in brackets: skipped, its entities unused.
  Status skip_declaration(bool last, bool& wait) {
    int depth = 0;
    for (size_t i = pos_ + 2; i < buf_.size(); ++i) {
      if (buf_[i] == '[')
        ++depth;
      else if (buf_[i] == ']')
        --depth;
      else if (buf_[i] == '>' && depth <= 0) {
        pos_ = i + 1;
        return {};
      }
    }
    if (last) return malformed("Error parsing document type declaration", base_ + pos_);
    wait = true;
    return {};
  }

  Status start_tag(bool last, bool& wait) {
    const std::string_view view(buf_);
    // The tag ends at the first '>' outside a quoted attribute value.
    size_t end = std::string_view::npos;
    for (size_t at = pos_ + 1;;) {
      at = find_char(view, at, [](char c) { return c == '"' || c == '\'' || c == '>'; });
      if (at == std::string_view::npos) break;
      if (view[at] == '>') {
        end = at;
        break;
      }
      const size_t close = view.find(view[at], at + 1);
      if (close == std::string_view::npos) break;
      at = close + 1;
    }
    if (end == std::string_view::npos) {
      if (last) return malformed("Error parsing start element tag", base_ + pos_);
      wait = true;
      return {};
    }
    std::string_view inside = view.substr(pos_ + 1, end - pos_ - 1);
    const bool empty = !inside.empty() && inside.back() == '/';
    if (empty) inside.remove_suffix(1);
    size_t i = 0;
    while (i < inside.size() && !is_space(inside[i])) ++i;
    const std::string_view name = inside.substr(0, i);
    if (name.empty()) return malformed("Error parsing start element tag", base_ + pos_ + 1);
    attributes_.clear();
    for (;;) {
      while (i < inside.size() && is_space(inside[i])) ++i;
      if (i >= inside.size()) break;
      const size_t name_start = i;
      while (i < inside.size() && !is_space(inside[i]) && inside[i] != '=') ++i;
      XmlAttribute attribute;
      attribute.name = std::string(inside.substr(name_start, i - name_start));
      while (i < inside.size() && is_space(inside[i])) ++i;
      if (i >= inside.size() || inside[i] != '=')
        return malformed("Error parsing attribute", base_ + pos_ + 1 + i);
      ++i;
      while (i < inside.size() && is_space(inside[i])) ++i;
      if (i >= inside.size() || (inside[i] != '"' && inside[i] != '\''))
        return malformed("Error parsing attribute", base_ + pos_ + 1 + i);
      const char q = inside[i++];
      const size_t close = inside.find(q, i);
      if (close == std::string_view::npos)
        return malformed("Error parsing attribute", base_ + pos_ + 1 + i);
      decode(inside.substr(i, close - i), true, attribute.value);
      attributes_.push_back(std::move(attribute));
      i = close + 1;
    }
    ODK_TRY(flush_text(false));
    if (!stack_.empty()) stack_.back().has_child = true;
    root_seen_ = true;
    ODK_TRY(events_.start(name, attributes_));
    if (empty) {
      ODK_TRY(events_.end(name));
    } else {
      stack_.push_back({std::string(name), false});
    }
    pos_ = end + 1;
    return {};
  }

  void add_text(std::string_view raw) {
    if (stack_.empty()) return;  // white space around the document element
    decode(raw, false, text_);
  }

  // The pending text node, at the next markup: white space only counts when it is all its element
  // holds (the element closes next and had nothing before it).
  Status flush_text(bool closing) {
    if (text_.empty()) return {};
    bool space_only = true;
    for (char c : text_)
      if (!is_space(c)) {
        space_only = false;
        break;
      }
    Status result;
    if (!space_only || (closing && !stack_.back().has_child)) {
      stack_.back().has_child = true;
      result = events_.text(text_);
    }
    text_.clear();
    return result;
  }

  struct Open {
    std::string name;
    bool has_child;
  };

  const std::string& part_;
  XmlEvents& events_;
  std::string buf_;
  size_t pos_ = 0;
  size_t retry_at_ = 0;     // the unread bytes needed before an incomplete node is tried again
  std::uint64_t base_ = 0;  // the part's offset of buf_[0]
  std::vector<Open> stack_;
  std::vector<XmlAttribute> attributes_;
  std::string text_;
  bool root_seen_ = false;
  bool stopped_ = false;
};

}  // namespace

const std::string* find_attribute(const std::vector<XmlAttribute>& attributes,
                                  std::string_view name) {
  for (const auto& a : attributes)
    if (a.name == name) return &a.value;
  return nullptr;
}

Status stream_xml_part(const zip::Reader& zip, const std::string& name, XmlEvents& events) {
  Parser parser(name, events);
  ODK_TRY(zip.read_pieces(name, kMaxPartBytes, [&](std::string_view piece) -> Status {
    if (parser.stopped()) return {};
    return parser.feed(piece, false);
  }));
  if (parser.stopped()) return {};
  return parser.feed({}, true);
}

Status stream_xml(std::string_view bytes, const std::string& name, XmlEvents& events,
                  size_t piece) {
  Parser parser(name, events);
  if (piece == 0) piece = 1;
  while (bytes.size() > piece && !parser.stopped()) {
    ODK_TRY(parser.feed(bytes.substr(0, piece), false));
    bytes.remove_prefix(piece);
  }
  if (parser.stopped()) return {};
  return parser.feed(bytes, true);
}

}  // namespace odk::parse
