// A recursive-descent reading of the dialect. It follows RE2's reading of the same text wherever
// the dialect does not decide otherwise (counts with leading zeros, (?<name>, extended mode).
#include "pattern/syntax.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "util/text.h"

namespace odk::regex {

// The ASCII members of a POSIX class such as [:digit:], as in RE2; none for a name it does not
// know.
std::optional<std::array<bool, 128>> posix_members(std::string_view name) {
  using Test = int (*)(int);
  // Each capture-free lambda converts to a plain function pointer, which lets the table be a
  // constexpr array that is built once.
  static constexpr std::pair<std::string_view, Test> kClasses[] = {
      {"alnum", [](int c) { return std::isalnum(c); }},
      {"alpha", [](int c) { return std::isalpha(c); }},
      {"ascii", [](int) { return 1; }},
      {"blank", [](int c) { return static_cast<int>(c == ' ' || c == '\t'); }},
      {"cntrl", [](int c) { return std::iscntrl(c); }},
      {"digit", [](int c) { return std::isdigit(c); }},
      {"graph", [](int c) { return std::isgraph(c); }},
      {"lower", [](int c) { return std::islower(c); }},
      {"print", [](int c) { return std::isprint(c); }},
      {"punct", [](int c) { return std::ispunct(c); }},
      {"space", [](int c) { return std::isspace(c); }},
      {"upper", [](int c) { return std::isupper(c); }},
      {"word", [](int c) { return static_cast<int>(std::isalnum(c) || c == '_'); }},
      {"xdigit", [](int c) { return std::isxdigit(c); }},
  };
  for (const auto& [known, test] : kClasses) {
    if (name != known) continue;
    std::array<bool, 128> members{};
    // The table is filled by asking the test about every ASCII code from 0 through 127, so only
    // ASCII members are covered.
    for (int c = 0; c < 128; ++c) members[static_cast<size_t>(c)] = test(c) != 0;
    return members;
  }
  // The name is compared against each entry in turn, and any name not in the table, including one
  // with a stray '^', gives none.
  return std::nullopt;
}
namespace {

// Flags is passed by value into each group, so a flag change made inside a group ends at that
// group's ')'. Inside the same alternation it is shared by reference, so it also reaches later
// alternatives.
struct Flags {
  bool fold = false;         // i
  bool multi_line = false;   // m
  bool dot_newline = false;  // s
  bool ungreedy = false;     // U
  bool extended = false;     // x
};

// Vertical tab and form feed count as space here as well.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Precondition: is_hex(c). OR-ing with 0x20 lowers an ASCII letter. Example: 'F' (0x46) | 0x20 =
// 'f', so the result is 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool is_perl_class(char c) {
  return c == 'd' || c == 'D' || c == 'w' || c == 'W' || c == 's' || c == 'S';
}

// Every other field keeps Node's default, so callers set only what their kind needs.
Node leaf(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// A piece of the pattern that RE2 spells otherwise: `length` bytes at `at` read as `with`.
struct Respelling {
  // The pair at and length is a byte range of the original pattern. An empty `with` deletes that
  // range.
  size_t at = 0, length = 0;
  std::string with;
};

// Reads the pattern once, left to right, with one cursor i_, and builds a Node tree. It numbers
// capture groups as their '(' is met, so numbering follows the order of opening parentheses, outer
// groups before inner ones. Respellings are only recorded and never change what is parsed.
class Parser {
 public:
  // With `respellings`, the parser notes there where RE2 spells the pattern otherwise.
  explicit Parser(std::string_view pattern, std::vector<Respelling>* respellings = nullptr)
      : in_(pattern), respellings_(respellings) {}

  // Refuses a pattern that is not valid UTF-8 before reading anything. The top-level alternation
  // stops at a ')' it cannot close, so any text left over means an unbalanced ')'. Example: "a)b"
  // stops at byte 1.
  Result<Syntax> run() {
    if (!text::is_valid_utf8(in_)) return fail("invalid UTF-8");
    Flags flags;
    Syntax out;
    ODK_ASSIGN_OR_RETURN(out.root, alternation(flags, 0));
    if (more()) return fail("unexpected )");
    out.groups = groups_;
    return out;
  }

 private:
  static AppError fail(std::string_view what) { return AppError::invalid(std::string(what)); }

  // peek() requires more(), and every caller checks that first.
  bool more() const { return i_ < in_.size(); }
  char peek() const { return in_[i_]; }
  bool at(std::string_view s) const { return in_.substr(i_).starts_with(s); }

  void respell(size_t at, size_t length, std::string with) {
    if (respellings_) respellings_->push_back({at, length, std::move(with)});
  }

  // Extended mode drops white space and #-comments between the items of a pattern.
  void skip_extended(const Flags& flags) {
    if (flags.extended) skip_white_space_and_comments();
  }

  void skip_white_space_and_comments() {
    const size_t start = i_;
    read_white_space_and_comments();
    // RE2 has no extended mode, so the skipped white space and comments are deleted from its
    // spelling.
    if (i_ > start) respell(start, i_ - start, "");
  }

  void read_white_space_and_comments() {
    while (more()) {
      if (is_ascii_space(peek())) {
        ++i_;
        continue;
      }
      // Bytes of 0x80 and above are decoded so that Unicode white space, such as U+00A0, is
      // skipped too. Any other non-ASCII character ends the skip.
      if (static_cast<unsigned char>(peek()) >= 0x80) {
        size_t next = i_;
        if (!text::is_white_space(text::decode_utf8(in_, next))) return;
        i_ = next;
        continue;
      }
      // A comment runs to the line feed. The line feed itself is then skipped as space on the next
      // pass of the loop.
      if (peek() != '#') return;
      while (more() && peek() != '\n') ++i_;
    }
  }

  Result<Node> alternation(Flags& flags, int depth) {
    // Depth grows by one per group and per quantifier, which bounds the recursion of alternation,
    // sequence and group.
    if (depth > kMaxNesting) return fail("expression nests too deeply");
    Node alt = leaf(Node::Kind::kAlternate);
    for (;;) {
      ODK_ASSIGN_OR_RETURN(Node branch, sequence(flags, depth));
      alt.parts.push_back(std::move(branch));
      if (!more() || peek() != '|') break;
      ++i_;
    }
    // A single branch is returned as is, so "ab" gives a kConcat rather than a one-part
    // kAlternate.
    if (alt.parts.size() == 1) return std::move(alt.parts.front());
    return alt;
  }

  Result<Node> sequence(Flags& flags, int depth) {
    Node seq = leaf(Node::Kind::kConcat);
    for (;;) {
      skip_extended(flags);
      if (!more() || peek() == '|' || peek() == ')') break;
      // Only a bare (?flags) is consumed here. flag_change returns false for every other "(?"
      // opener, which then falls through to atom() and group().
      if (at("(?")) {
        ODK_ASSIGN_OR_RETURN(bool changed, flag_change(flags));
        if (changed) continue;
      }
      if (at("\\Q")) {
        const size_t before = seq.parts.size();
        quoted(flags, seq);
        // A quantifier after \Q…\E wraps only the last quoted character. After an empty \Q\E
        // nothing is wrapped, so a following '*' reaches atom() and fails as a missing argument.
        if (seq.parts.size() > before) ODK_TRY(repeats(flags, seq.parts.back(), depth));
        continue;
      }
      ODK_ASSIGN_OR_RETURN(Node atom, this->atom(flags, depth));
      ODK_TRY(repeats(flags, atom, depth));
      seq.parts.push_back(std::move(atom));
    }
    // An empty branch, as in "a|" or "()", becomes a kEmpty node.
    if (seq.parts.empty()) return leaf(Node::Kind::kEmpty);
    if (seq.parts.size() == 1) return std::move(seq.parts.front());
    return seq;
  }

  // \Q…\E: literal text to \E or to the end of the pattern, each character its own node (so that
  // a quantifier after it takes its last character only).
  void quoted(const Flags& flags, Node& seq) {
    // White space inside \Q…\E is kept even in extended mode, because this loop never calls
    // skip_extended.
    i_ += 2;
    size_t end = in_.find("\\E", i_);
    const size_t stop = end == std::string_view::npos ? in_.size() : end;
    while (i_ < stop) seq.parts.push_back(literal(next_char(), flags));
    if (end != std::string_view::npos) i_ = end + 2;
  }

  char32_t next_char() { return text::decode_utf8(in_, i_); }

  static Node literal(char32_t c, const Flags& flags) {
    Node n = leaf(Node::Kind::kLiteral);
    n.literal = c;
    n.fold = flags.fold;
    return n;
  }

  // The flags of a group opener, "i", "-s", "im-x" and so on, from i_ to `end`.
  Result<Flags> read_flags(Flags flags, size_t end) {
    // `any` is cleared on '-' so that "(?i-)" is refused, and a second '-' is refused as well.
    // Example: "im-x" turns fold and multi_line on and extended off.
    bool negate = false;
    bool any = false;
    for (size_t k = i_; k < end; ++k) {
      const char c = in_[k];
      if (c == '-') {
        if (negate) return fail("invalid or unsupported Perl syntax");
        negate = true;
        any = false;
        continue;
      }
      bool* flag = c == 'i'   ? &flags.fold
                   : c == 'm' ? &flags.multi_line
                   : c == 's' ? &flags.dot_newline
                   : c == 'U' ? &flags.ungreedy
                   : c == 'x' ? &flags.extended
                              : nullptr;
      if (!flag) return fail("invalid or unsupported Perl syntax");
      *flag = !negate;
      any = true;
    }
    // An empty flag list, as in "(?)", is refused here.
    if (!any) return fail("invalid or unsupported Perl syntax");
    return flags;
  }

  // RE2 has no extended mode: the opener of a flag group, from "(?" to `end` (its ')' or ':'),
  // without x, or nothing for a group of x alone.
  void respell_flags(size_t open, size_t end) {
    if (!respellings_) return;
    const std::string_view letters = in_.substr(open + 2, end - open - 2);
    // Flag letters other than x are left as written.
    if (letters.find('x') == std::string_view::npos) return;
    std::string on, off;
    bool negate = false;
    for (char c : letters) {
      if (c == '-')
        negate = true;
      else if (c != 'x')
        (negate ? off : on) += c;
    }
    std::string flags = on;
    if (!off.empty()) flags += "-" + off;
    std::string with;
    // Example: "(?ix:" becomes "(?i:", "(?x:" becomes "(?:", "(?i-sx)" becomes "(?i-s)", and a
    // lone "(?x)" is deleted outright.
    if (in_[end] == ':')
      with = "(?" + flags + ":";
    else if (!flags.empty())
      with = "(?" + flags + ")";
    respell(open, end + 1 - open, std::move(with));
  }

  // (?flags) on its own changes the rest of the enclosing group: true when one was read. Any other
  // group opener is left for atom().
  Result<bool> flag_change(Flags& flags) {
    // Scans letters and '-' only. "(?i:" stops at ':' and "(?P<" stops at '<', so both return
    // false with i_ unmoved.
    size_t j = i_ + 2;
    while (j < in_.size() && (std::isalpha(static_cast<unsigned char>(in_[j])) || in_[j] == '-'))
      ++j;
    if (j >= in_.size() || in_[j] != ')') return false;
    const size_t open = i_;
    i_ += 2;
    // read_flags works on a copy, so a refused list leaves the caller's flags as they were.
    ODK_ASSIGN_OR_RETURN(flags, read_flags(flags, j));
    respell_flags(open, j);
    i_ = j + 1;
    return true;
  }

  // `flags` is a copy: changes made by "(?i:" or by a (?i) inside the group never reach past its
  // ')'.
  Result<Node> group(Flags flags, int depth) {
    Node g = leaf(Node::Kind::kGroup);
    std::string_view rest = in_.substr(i_);
    if (!rest.starts_with("(?")) {
      // The index is taken before the inner pattern is parsed, so "((a)b)" numbers the outer group
      // 1 and the inner group 2.
      g.index = ++groups_;
      ++i_;
    } else if (rest.starts_with("(?=") || rest.starts_with("(?!") || rest.starts_with("(?<=") ||
               rest.starts_with("(?<!")) {
      return fail(kLookAround);
    } else if (rest.starts_with("(?P=") || rest.starts_with("(?P>")) {
      return fail(kBackReference);
    } else if (rest.starts_with("(?P<") || rest.starts_with("(?<")) {
      // The respelling covers the 3 bytes "(?<", and the name that follows is unchanged.
      if (rest.starts_with("(?<")) respell(i_, 3, "(?P<");
      i_ += rest.starts_with("(?<") ? 3 : 4;
      const size_t close = in_.find('>', i_);
      if (close == std::string_view::npos || close == i_)
        return fail("invalid named capture group");
      // RE2 takes letters of other scripts too, and decides on those.
      for (size_t k = i_; k < close; ++k)
        if (!is_word_char(in_[k]) && static_cast<unsigned char>(in_[k]) < 0x80)
          return fail("invalid named capture group");
      g.name = std::string(in_.substr(i_, close - i_));
      g.index = ++groups_;
      i_ = close + 1;
    } else {
      // Finds the first ':' or ')'. "(?#…)" and any other unknown opener reach ')' first and are
      // refused.
      size_t j = i_ + 2;
      while (j < in_.size() && in_[j] != ':' && in_[j] != ')') ++j;
      if (j >= in_.size() || in_[j] != ':') return fail("invalid or unsupported Perl syntax");
      const size_t open = i_;
      i_ += 2;
      // For "(?:" there are no flag letters, so j == i_ and no flags are read.
      if (j > i_) {
        ODK_ASSIGN_OR_RETURN(flags, read_flags(flags, j));
        respell_flags(open, j);
      }
      i_ = j + 1;
    }
    ODK_ASSIGN_OR_RETURN(Node inner, alternation(flags, depth + 1));
    // Running out of text, or stopping at '|', without a ')' means the group was never closed.
    if (!more() || peek() != ')') return fail("missing )");
    ++i_;
    g.parts.push_back(std::move(inner));
    return g;
  }

  Result<Node> atom(const Flags& flags, int depth) {
    const char c = peek();
    switch (c) {
      case '(': return group(flags, depth);
      case '[': return char_class(flags);
      case '.': {
        ++i_;
        Node n = leaf(Node::Kind::kAnyChar);
        n.dot_newline = flags.dot_newline;
        return n;
      }
      case '^':
        ++i_;
        // ^ and $ choose their kind from the flags in force where they are written, so "(?m)"
        // later in the pattern does not change an earlier ^.
        return leaf(flags.multi_line ? Node::Kind::kLineStart : Node::Kind::kTextStart);
      case '$': ++i_; return leaf(flags.multi_line ? Node::Kind::kLineEnd : Node::Kind::kTextEnd);
      case '*':
      case '+':
      case '?': return fail("missing argument to repetition operator");
      case '{':
        // A '{' that does not form a count, such as "{", "{a}" or "{,3}", is a literal. A full
        // count with nothing before it is an error. The count is still respelled first, so
        // re2_spelling sees RE2's form.
        if (auto count = count_here(flags)) {
          respell_count(*count);
          return fail("missing argument to repetition operator");
        }
        ++i_;
        return literal('{', flags);
      case '\\': return escape(flags);
      default: return literal(next_char(), flags);
    }
  }

  // An escape outside a class.
  Result<Node> escape(const Flags& flags) {
    // A backslash as the last byte of the pattern has nothing to escape.
    if (i_ + 1 >= in_.size()) return fail("trailing \\");
    const char e = in_[i_ + 1];
    // These escapes are only valid outside a class. Inside one, class_escape refuses them as
    // letters.
    switch (e) {
      case 'b': i_ += 2; return leaf(Node::Kind::kBoundary);
      case 'B': i_ += 2; return leaf(Node::Kind::kNoBoundary);
      case 'A': i_ += 2; return leaf(Node::Kind::kTextStart);
      case 'z': i_ += 2; return leaf(Node::Kind::kTextEnd);
      case 'C': i_ += 2; return leaf(Node::Kind::kAnyByte);
      default: break;
    }
    Node n = leaf(Node::Kind::kClass);
    n.fold = flags.fold;
    ODK_ASSIGN_OR_RETURN(std::optional<char32_t> c, class_escape(n.items));
    // Escapes such as \d or \pL leave a one-item class. A plain character escape becomes a literal
    // that carries the fold flag.
    if (!c) return n;
    return literal(*c, flags);
  }

  // An escape that may stand in a class: the character it stands for, or none after adding a
  // class item (\d, \pL and the like) to `items`.
  Result<std::optional<char32_t>> class_escape(std::vector<ClassItem>& items) {
    if (i_ + 1 >= in_.size()) return fail("trailing \\");
    const char e = in_[i_ + 1];
    // \1–\9 are refused as back-references. \0 is an octal escape instead.
    if (e >= '1' && e <= '9') return fail(kBackReference);
    if (is_perl_class(e)) {
      i_ += 2;
      ClassItem item;
      item.kind = ClassItem::Kind::kPerl;
      item.perl = e;
      items.push_back(std::move(item));
      return std::optional<char32_t>();
    }
    if (e == 'p' || e == 'P') return property(items);
    if (e == 'x') return hex_escape();
    if (e == '0') {
      // up to two more octal digits
      i_ += 2;
      char32_t value = 0;
      // At most two octal digits follow \0. Example: "\012" is 10 and "\0129" is 10 followed by
      // '9'.
      for (int k = 0; k < 2 && more() && peek() >= '0' && peek() <= '7'; ++k)
        value = value * 8 + static_cast<char32_t>(peek() - '0'), ++i_;
      return std::optional<char32_t>(value);
    }
    char32_t control = 0;
    switch (e) {
      case 'a': control = 0x07; break;
      case 'f': control = '\f'; break;
      case 't': control = '\t'; break;
      case 'n': control = '\n'; break;
      case 'r': control = '\r'; break;
      case 'v': control = 0x0B; break;
      default: break;
    }
    if (control) {
      i_ += 2;
      return std::optional<char32_t>(control);
    }
    // Any ASCII character but a letter or digit stands for itself.
    const auto u = static_cast<unsigned char>(e);
    // Letters and digits not handled above, such as \Z or \e, are refused. Non-ASCII bytes are
    // refused too.
    if (u < 0x80 && !std::isalnum(u)) {
      i_ += 2;
      return std::optional<char32_t>(u);
    }
    return fail("invalid escape sequence");
  }

  // \xHH or \x{H…}.
  Result<std::optional<char32_t>> hex_escape() {
    i_ += 2;
    char32_t value = 0;
    if (more() && peek() == '{') {
      ++i_;
      size_t digits = 0;
      while (more() && is_hex(peek())) {
        value = value * 16 + static_cast<char32_t>(hex_value(peek()));
        ++i_;
        // The value is checked after every digit. Example: "\x{110000}" fails at its sixth digit,
        // and a ninth digit fails even when the value is small.
        if (++digits > 8 || value > 0x10FFFF) return fail("invalid escape sequence");
      }
      if (digits == 0 || !more() || peek() != '}') return fail("invalid escape sequence");
      ++i_;
      return std::optional<char32_t>(value);
    }
    // Without braces, exactly two hex digits are required, so "\x4" fails.
    for (int k = 0; k < 2; ++k) {
      if (!more() || !is_hex(peek())) return fail("invalid escape sequence");
      value = value * 16 + static_cast<char32_t>(hex_value(peek()));
      ++i_;
    }
    return std::optional<char32_t>(value);
  }

  // \pL, \p{Name}, \p{^Name} and the same with \P.
  Result<std::optional<char32_t>> property(std::vector<ClassItem>& items) {
    ClassItem item;
    item.kind = ClassItem::Kind::kProperty;
    item.negated = in_[i_ + 1] == 'P';
    i_ += 2;
    if (!more()) return fail("invalid character class range");
    if (peek() != '{') {
      if (!is_word_char(peek())) return fail("invalid character class range");
      // The one-letter form takes a single ASCII word character, for example L in \pL.
      item.name = std::string(1, peek());
      ++i_;
    } else {
      const size_t close = in_.find('}', i_);
      if (close == std::string_view::npos) return fail("invalid character class range");
      std::string_view name = in_.substr(i_ + 1, close - i_ - 1);
      if (name.starts_with('^')) {
        // "^" flips the negation, so \P{^L} means the same as \pL.
        item.negated = !item.negated;
        name.remove_prefix(1);
      }
      if (name.empty()) return fail("invalid character class range");
      for (char c : name)
        if (!is_word_char(c)) return fail("invalid character class range");
      // Only the spelling of the name is checked here; whether the property exists is not.
      item.name = std::string(name);
      i_ = close + 1;
    }
    items.push_back(std::move(item));
    return std::optional<char32_t>();
  }

  Result<Node> char_class(const Flags& flags) {
    Node n = leaf(Node::Kind::kClass);
    n.fold = flags.fold;
    ++i_;
    if (more() && peek() == '^') {
      n.negated = true;
      ++i_;
    }
    bool first = true;
    for (;;) {
      if (!more()) return fail("missing ]");
      // A ']' straight after '[' or '[^' is a member, so "[]a]" holds ']' and 'a'.
      if (peek() == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      if (at("[:")) {
        const size_t close = in_.find(":]", i_ + 2);
        // With no ":]" later, the '[' is read as an ordinary member.
        if (close != std::string_view::npos) {
          ClassItem item;
          item.kind = ClassItem::Kind::kPosix;
          std::string_view name = in_.substr(i_ + 2, close - i_ - 2);
          if (name.starts_with('^')) {
            item.negated = true;
            name.remove_prefix(1);
          }
          if (!known_posix(name)) return fail("invalid character class range");
          item.name = std::string(name);
          n.items.push_back(std::move(item));
          i_ = close + 2;
          continue;
        }
      }
      ODK_ASSIGN_OR_RETURN(std::optional<char32_t> from, class_char(n.items));
      // A class escape such as \d was already added as an item and cannot start a range.
      if (!from) continue;
      char32_t to = *from;
      // A '-' right before ']' is a literal member, as in "[a-]".
      if (more() && peek() == '-' && i_ + 1 < in_.size() && in_[i_ + 1] != ']') {
        ++i_;
        ODK_ASSIGN_OR_RETURN(std::optional<char32_t> end, class_char(n.items));
        // Refuses a reversed range such as "[z-a]" and a class escape as an end point, as in
        // "[a-\d]".
        if (!end || *end < *from) return fail("bad character class range");
        to = *end;
      }
      ClassItem range;
      range.from = *from;
      range.to = to;
      n.items.push_back(std::move(range));
    }
    return n;
  }

  Result<std::optional<char32_t>> class_char(std::vector<ClassItem>& items) {
    if (!more()) return fail("missing ]");
    if (peek() == '\\') return class_escape(items);
    return std::optional<char32_t>(next_char());
  }

  static bool known_posix(std::string_view name) { return posix_members(name).has_value(); }

  // Reads a number of at most a few digits at j, leading zeros allowed; -1 for none, and a number
  // above kMaxCount for one too large.
  int count_number(size_t& j) const {
    int value = 0;
    const size_t begin = j;
    while (j < in_.size() && is_digit(in_[j])) {
      // Accumulating stops once the value passes kMaxCount, and the remaining digits are still
      // consumed. Example: "007" gives 7.
      if (value <= kMaxCount) value = value * 10 + (in_[j] - '0');
      ++j;
    }
    return j == begin ? -1 : value;
  }

  // A count {n}, {n,} or {n,m} at i_, read without moving: its bounds and its length. Extended
  // mode drops white space inside the braces too.
  struct Count {
    int min = 0, max = 0;
    size_t end = 0;
  };
  // i_ is not moved, so callers may test for a count and still read '{' as a literal.
  std::optional<Count> count_here(const Flags& flags) const {
    size_t j = i_ + 1;
    auto skip = [&] {
      while (flags.extended && j < in_.size() && is_ascii_space(in_[j])) ++j;
    };
    skip();
    Count c;
    c.min = count_number(j);
    if (c.min < 0) return std::nullopt;
    skip();
    c.max = c.min;
    if (j < in_.size() && in_[j] == ',') {
      ++j;
      skip();
      // With no digits after the comma, max is -1, meaning unbounded. Example: "{2,}" gives min 2
      // and max -1.
      c.max = count_number(j);
      skip();
    }
    // Without a closing '}', the text is not a count at all.
    if (j >= in_.size() || in_[j] != '}') return std::nullopt;
    c.end = j + 1;
    return c;
  }

  // RE2 reads a count with leading zeros or white space as literal text: the count at i_ as RE2
  // reads it as a count.
  void respell_count(const Count& count) {
    // Example: "{007}" becomes "{7}", and in extended mode "{ 2 , 3 }" becomes "{2,3}". A lone
    // "{0}" is kept.
    if (!respellings_) return;
    const std::string_view written = in_.substr(i_, count.end - i_);
    std::string with;
    for (size_t k = 0; k < written.size(); ++k) {
      const char c = written[k];
      if (is_ascii_space(c)) continue;
      // A zero before another digit.
      if (c == '0' && (with.empty() || !is_digit(with.back())) && k + 1 < written.size() &&
          is_digit(written[k + 1]))
        continue;
      with += c;
    }
    // A range is recorded only when the text changes.
    if (with != written) respell(i_, written.size(), std::move(with));
  }

  // Wraps the atom in the quantifiers that follow it.
  Status repeats(const Flags& flags, Node& atom, int depth) {
    skip_extended(flags);
    if (!more()) return {};
    int min = 0, max = -1;
    const char c = peek();
    if (c == '*') {
      ++i_;
    } else if (c == '+') {
      min = 1;
      ++i_;
    } else if (c == '?') {
      max = 1;
      ++i_;
    } else if (c == '{') {
      auto count = count_here(flags);
      // A '{' that is not a count ends the quantifiers, and the next loop of sequence reads it as
      // a literal.
      if (!count) return {};
      respell_count(*count);
      // Example: "{3,2}" fails here, and so does any bound above kMaxCount. max of -1 is not
      // compared with min.
      if (count->min > kMaxCount || count->max > kMaxCount ||
          (count->max >= 0 && count->max < count->min))
        return fail("bad repetition operator");
      min = count->min;
      max = count->max;
      i_ = count->end;
    } else {
      return {};
    }
    bool lazy = false;
    if (more() && peek() == '?') {
      lazy = true;
      ++i_;
    }
    skip_extended(flags);
    // At most one quantifier per atom, so "a**", "a+?+" and "a*{2}" are refused rather than
    // nested.
    if (more() && (peek() == '*' || peek() == '+' || peek() == '?'))
      return fail("bad repetition operator");
    if (more() && peek() == '{') {
      if (auto count = count_here(flags)) {
        respell_count(*count);
        return fail("bad repetition operator");
      }
    }
    // The kRepeat node adds a level of its own, so it is counted against kMaxNesting.
    if (depth + 1 > kMaxNesting) return fail("expression nests too deeply");
    Node repeat = leaf(Node::Kind::kRepeat);
    repeat.min = min;
    repeat.max = max;
    // Under (?U) the sense flips: "a*" is lazy and "a*?" is greedy.
    repeat.lazy = lazy != flags.ungreedy;
    repeat.parts.push_back(std::move(atom));
    atom = std::move(repeat);
    return {};
  }

  // A view of the caller's pattern, which must outlive the Parser.
  std::string_view in_;
  std::vector<Respelling>* respellings_;
  size_t i_ = 0;
  // The highest capture index given so far, which ends up in Syntax::groups.
  int groups_ = 0;
};

}  // namespace

Result<Syntax> parse_pattern(std::string_view pattern) { return Parser(pattern).run(); }

std::string re2_spelling(std::string_view pattern) {
  std::vector<Respelling> respellings;
  // The parse result is dropped: for a refused pattern, only the respellings noted before the
  // failure are applied.
  static_cast<void>(Parser(pattern, &respellings).run());
  // Respellings are noted in parse order, not position order. For example, a group's flag opener
  // is noted after the extended white space in front of it.
  std::sort(respellings.begin(), respellings.end(),
            [](const Respelling& a, const Respelling& b) { return a.at < b.at; });
  std::string out;
  size_t from = 0;
  for (const Respelling& r : respellings) {
    // A respelling that starts inside a range already replaced is skipped, so ranges never overlap
    // in the output.
    if (r.at < from) continue;
    out.append(pattern.substr(from, r.at - from));
    out += r.with;
    from = r.at + r.length;
  }
  out.append(pattern.substr(from));
  return out;
}

}  // namespace odk::regex
