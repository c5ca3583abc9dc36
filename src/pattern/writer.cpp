// The writer walks the tree once per target, keeping track of the case folding in force at the end
// of what it has written, so that a flag group is written only where a node needs another one.
#include "pattern/writer.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pattern/syntax.h"
#include "util/text.h"

namespace odk::regex {
namespace {

// RE2's \d, \w and \s are ASCII-only; plugin authors expect the Unicode classes.
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kNotDigit = "\\P{Nd}";
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kSpaceItems =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}";

// Every character but those, as class items.
constexpr std::string_view kNotSpaceItems =
    "\\x00-\\x08\\x0E-\\x1F!-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
    "\\x{3001}-\\x{10FFFF}";

// What PCRE2 sees for \b and \B: a change between word and other characters, with the word
// characters of \w above. One look-behind each, the word class called as a subroutine: PCRE2
// bounds a pattern's compiled size and its number of look-behinds, and a rule may hold hundreds
// of \b.
constexpr std::string_view kWordClass = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
constexpr std::string_view kPcreBoundary = "(?(?<=(?&w))(?!(?&w))|(?=(?&w)))";
constexpr std::string_view kPcreNoBoundary = "(?(?<=(?&w))(?=(?&w))|(?!(?&w)))";

using Kind = Node::Kind;
using ItemKind = ClassItem::Kind;

// Letters are what case folding changes; no other ASCII character folds, and no character outside
// ASCII folds to one that is not a letter.
bool is_letter(char32_t c) { return c >= 0x80 || std::isalpha(static_cast<int>(c)); }

bool is_zero_width(Kind kind) {
  switch (kind) {
    case Kind::kTextStart:
    case Kind::kTextEnd:
    case Kind::kLineStart:
    case Kind::kLineEnd:
    case Kind::kBoundary:
    case Kind::kNoBoundary: return true;
    default: return false;
  }
}

// The ASCII characters the engines read otherwise than as themselves, outside a class and in one.
constexpr std::array<bool, 128> special_characters(std::string_view special) {
  std::array<bool, 128> table{};
  for (char c : special) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 128> kSpecial = special_characters("\\^$.|?*+()[]{}");
constexpr std::array<bool, 128> kSpecialInClass = special_characters("\\]^-[");

// Writes a character as itself, or escaped where the engines would read it otherwise.
void put(std::string& out, char32_t c, bool in_class) {
  if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
    out += fmt::format("\\x{{{:X}}}", static_cast<uint32_t>(c));
    return;
  }
  if (c >= 0x80) {
    text::append_utf8(out, c);
    return;
  }
  if ((in_class ? kSpecialInClass : kSpecial)[c]) out += '\\';
  out += static_cast<char>(c);
}

// Notes whether the tree reads letters with case folding and without; true once it does both.
bool note_letters(const Node& node, bool& folded, bool& plain) {
  if (node.kind == Kind::kLiteral) {
    if (is_letter(node.literal)) (node.fold ? folded : plain) = true;
    return folded && plain;
  }
  for (const Node& part : node.parts)
    if (note_letters(part, folded, plain)) return true;
  return false;
}

bool mixes_folding(const Node& root) {
  bool folded = false, plain = false;
  return note_letters(root, folded, plain);
}

class Writer {
 public:
  Writer(Target target, bool spell_folding)
      : re2_(target != Target::kPcre2), spell_folding_(spell_folding && re2_) {
    out_.reserve(128);
  }

  Status node(const Node& n) {
    switch (n.kind) {
      case Kind::kEmpty: return {};
      case Kind::kLiteral: literal(n); return {};
      case Kind::kClass: return char_class(n);
      case Kind::kAnyChar: out_ += n.dot_newline ? "(?s:.)" : "."; return {};
      case Kind::kAnyByte: out_ += "\\C"; return {};
      case Kind::kTextStart: out_ += '^'; return {};
      case Kind::kTextEnd: out_ += '$'; return {};
      case Kind::kLineStart: out_ += "(?m:^)"; return {};
      case Kind::kLineEnd: out_ += "(?m:$)"; return {};
      case Kind::kBoundary:
      case Kind::kNoBoundary: boundary(n.kind == Kind::kBoundary); return {};
      case Kind::kGroup: return group(n);
      case Kind::kConcat:
        for (const Node& part : n.parts) ODK_TRY(node(part));
        return {};
      case Kind::kAlternate:
        for (size_t k = 0; k < n.parts.size(); ++k) {
          if (k) out_ += '|';
          ODK_TRY(node(n.parts[k]));
        }
        return {};
      case Kind::kRepeat: return repeat(n);
    }
    return {};
  }

  Translation finish() && {
    Translation out;
    if (word_class_called_) out_ += "(?(DEFINE)(?<w>" + std::string(kWordClass) + "))";
    out.text = std::move(out_);
    out.ascii_class = ascii_class_;
    out.boundary = boundary_;
    out.word_class_group = word_class_called_;
    return out;
  }

 private:
  // Case folding where the next node needs it: it lasts to the end of the group it is written in.
  void fold(bool on) {
    if (on == fold_) return;
    out_ += on ? "(?i)" : "(?-i)";
    fold_ = on;
  }

  void literal(const Node& n) {
    if (!is_letter(n.literal)) {
      put(out_, n.literal, false);
      return;
    }
    fold(n.fold);
    // RE2 merges alternatives that read one letter with and without case folding (b|(?i:b) and
    // even b|[Bb] would not match "B"), but not a repetition of one with a plain letter.
    if (!n.fold || !spell_folding_) {
      put(out_, n.literal, false);
      return;
    }
    out_ += "(?:";
    put(out_, n.literal, false);
    out_ += "{1})";
  }

  void boundary(bool at) {
    boundary_ = true;
    if (re2_) {
      out_ += at ? "\\b" : "\\B";
      return;
    }
    out_ += at ? kPcreBoundary : kPcreNoBoundary;
    word_class_called_ = true;
  }

  Status group(const Node& n) {
    const bool outside = fold_;
    const size_t open = out_.size();
    if (n.index == 0)
      out_ += "(?:";
    else if (re2_ && !n.name.empty())
      out_ += "(?P<" + n.name + ">";
    else
      out_ += '(';  // PCRE2 needs no names (RE2's form knows them) and refuses some RE2 takes
    ODK_TRY(node(n.parts.front()));
    out_ += ')';
    // A flag group that opens a group joins its opener: (?:(?i)a) is (?i:a).
    if (n.index == 0) {
      for (std::string_view flag : {"(?i)", "(?-i)"}) {
        if (out_.compare(open + 3, flag.size(), flag) != 0) continue;
        out_.replace(open, 3 + flag.size(), std::string(flag.substr(0, flag.size() - 1)) + ":");
        break;
      }
    }
    fold_ = outside;
    return {};
  }

  Status repeat(const Node& n) {
    const Node& inner = n.parts.front();
    // PCRE2 repeats no condition on its own.
    const bool wrap = is_zero_width(inner.kind);
    if (wrap) out_ += "(?:";
    ODK_TRY(node(inner));
    if (wrap) out_ += ')';
    if (n.min == 0 && n.max < 0)
      out_ += '*';
    else if (n.min == 1 && n.max < 0)
      out_ += '+';
    else if (n.min == 0 && n.max == 1)
      out_ += '?';
    else if (n.min == n.max)
      out_ += fmt::format("{{{}}}", n.min);
    else if (n.max < 0)
      out_ += fmt::format("{{{},}}", n.min);
    else
      out_ += fmt::format("{{{},{}}}", n.min, n.max);
    if (n.lazy) out_ += '?';
    return {};
  }

  // \d \D \w \W \s \S on their own, or negated.
  void perl_class(char letter, bool negated) {
    negated = negated != (letter >= 'A' && letter <= 'Z');
    switch (letter | 0x20) {
      case 'd': out_ += negated ? kNotDigit : kDigit; break;
      case 'w': bracket(negated, kWordItems); break;
      default: bracket(negated, kSpaceItems); break;
    }
  }

  void bracket(bool negated, std::string_view items) {
    out_ += negated ? "[^" : "[";
    out_ += items;
    out_ += ']';
  }

  // A class's members written for one target, with what the target needs to know of them.
  struct Members {
    std::string items;       // the members a class of the target holds as written
    std::string properties;  // RE2: the properties, set apart where folding is on
    bool letters = false;    // some member is changed by case folding
    bool not_word = false;   // PCRE2: \W, which its classes cannot hold with Unicode meanings
    bool not_space = false;  // PCRE2: \S, likewise
  };

  static void range(Members& m, char32_t from, char32_t to) {
    put(m.items, from, true);
    if (to != from) {
      m.items += '-';
      put(m.items, to, true);
    }
    // Conservatively: a range between letters, such as [-_], counts too.
    if (to >= 0x80 || (from <= 'z' && to >= 'A')) m.letters = true;
  }

  void perl_member(Members& m, char letter) {
    switch (letter) {
      case 'd': m.items += kDigit; break;
      case 'D': m.items += kNotDigit; break;
      case 'w': m.items += kWordItems; break;
      case 's': m.items += kSpaceItems; break;
      case 'S':
        if (re2_)
          m.items += kNotSpaceItems;
        else
          m.not_space = true;
        break;
      default:
        // RE2 cannot join \W into a class: it stays ASCII there, which is exact on the ASCII texts
        // RE2 searches. PCRE2 gets the class rewritten.
        if (re2_) {
          m.items += "\\W";
          ascii_class_ = true;
        } else {
          m.not_word = true;
        }
        break;
    }
  }

  static void put_property(std::string& out, const ClassItem& item, bool negated) {
    out += negated ? "\\P" : "\\p";
    out += item.name.size() == 1 ? item.name : "{" + item.name + "}";
  }

  void property(Members& m, const ClassItem& item) {
    put_property(re2_ ? m.properties : m.items, item, item.negated);
  }

  // \pL, \p{Greek} and their negations on their own. Case folding never widens a property
  // (PCRE2's reading, on every text): RE2, which would fold it, gets it outside folding.
  void lone_property(const ClassItem& item, bool negated) {
    const bool apart = re2_ && fold_;
    if (apart) out_ += "(?-i:";
    put_property(out_, item, item.negated != negated);
    if (apart) out_ += ')';
  }

  // A POSIX class such as [:digit:] holds ASCII characters only, as in RE2; PCRE2 with Unicode
  // properties would widen it, so it gets the ranges written out.
  void posix(Members& m, const ClassItem& item) {
    m.letters = true;
    if (re2_) {
      m.items += (item.negated ? "[:^" : "[:") + item.name + ":]";
      return;
    }
    const std::array<bool, 128> members = *posix_members(item.name);
    const bool negated = item.negated;
    // Runs of members (or, negated, of the others, with everything beyond ASCII).
    int c = 0;
    while (c < 128) {
      if (members[static_cast<size_t>(c)] == negated) {
        ++c;
        continue;
      }
      int last = c;
      while (last + 1 < 128 && members[static_cast<size_t>(last) + 1] != negated) ++last;
      m.items += fmt::format("\\x{{{:X}}}", c);
      if (negated && last == 127)
        m.items += "-\\x{10FFFF}";
      else if (last > c)
        m.items += fmt::format("-\\x{{{:X}}}", last);
      c = last + 1;
    }
    if (negated && members[127]) m.items += "\\x{80}-\\x{10FFFF}";
  }

  Status char_class(const Node& n) {
    if (n.items.size() == 1 && n.items.front().kind == ItemKind::kPerl) {
      perl_class(n.items.front().perl, n.negated);
      return {};
    }
    if (n.items.size() == 1 && n.items.front().kind == ItemKind::kProperty) {
      lone_property(n.items.front(), n.negated);
      return {};
    }
    Members m;
    for (const ClassItem& item : n.items) {
      switch (item.kind) {
        case ItemKind::kRange: range(m, item.from, item.to); break;
        case ItemKind::kPerl: perl_member(m, item.perl); break;
        case ItemKind::kProperty: property(m, item); break;
        case ItemKind::kPosix: posix(m, item); break;
      }
    }
    if (m.letters) fold(n.fold);
    if (m.not_word || m.not_space) {
      split_class(m, n.negated);
      return {};
    }
    if (m.properties.empty()) {
      bracket(n.negated, m.items);
      return {};
    }
    return folded_properties(m, n.negated);
  }

  // A class holding properties, for RE2, which would fold them: apart from the folding in force.
  Status folded_properties(const Members& m, bool negated) {
    const std::string properties = (negated ? "[^" : "[") + m.properties + "]";
    if (!fold_) {
      bracket(negated, m.items + m.properties);
    } else if (!m.letters) {
      out_ += "(?-i:";
      bracket(negated, m.items + m.properties);
      out_ += ')';
    } else if (!negated) {
      out_ += "(?:[" + m.items + "]|(?-i:" + properties + "))";
    } else {
      return AppError::invalid(
          "a negated class that holds a property and other members cannot be case-insensitive");
    }
    return {};
  }

  // A class holding \W or \S, for PCRE2: [X\W\S] is X or a non-word or a non-space character;
  // [^X\W\S] a word character that is a space and not X.
  void split_class(const Members& m, bool negated) {
    const std::string word = "[" + std::string(kWordItems) + "]";
    const std::string space = "[" + std::string(kSpaceItems) + "]";
    std::string group = "(?:";
    if (!negated) {
      std::vector<std::string> parts;
      if (!m.items.empty()) parts.push_back("[" + m.items + "]");
      if (m.not_word) parts.push_back("[^" + std::string(kWordItems) + "]");
      if (m.not_space) parts.push_back("[^" + std::string(kSpaceItems) + "]");
      for (size_t k = 0; k < parts.size(); ++k) group += (k ? "|" : "") + parts[k];
    } else {
      if (!m.items.empty()) group += "(?![" + m.items + "])";
      if (m.not_word && m.not_space)
        group += "(?=" + word + ")" + space;
      else
        group += m.not_word ? word : space;
    }
    out_ += group + ")";
  }

  const bool re2_;  // RE2's syntax, else PCRE2's
  const bool spell_folding_;
  std::string out_;
  bool fold_ = false;  // case folding is on at the end of out_
  bool ascii_class_ = false;
  bool boundary_ = false;
  bool word_class_called_ = false;
};

}  // namespace

Result<Translation> write_pattern(const Syntax& syntax, Target target) {
  Writer writer(target, target != Target::kPcre2 && mixes_folding(syntax.root));
  ODK_TRY(writer.node(syntax.root));
  return std::move(writer).finish();
}

}  // namespace odk::regex
