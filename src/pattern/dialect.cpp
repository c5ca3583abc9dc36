#include "pattern/dialect.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "util/text.h"

namespace odk::regex {
namespace {

// RE2's \d, \w and \s are ASCII-only; plugin authors expect the Unicode classes.
constexpr std::string_view kDigit = "\\p{Nd}";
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
// characters of \w above (PCRE2's own \b leaves marks out of words).
constexpr std::string_view kWordClass = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";

constexpr std::string_view kLookAround =
    "look-around, including look-ahead and look-behind, is not supported";
constexpr std::string_view kBackReference = "back-references are not supported";

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Rewrites a pattern of the plugin dialect into an engine's syntax: (?<name> becomes (?P<name>,
// extended-mode white space and comments are dropped and the x flag removed, and (unless the
// target is kRe2Ascii) \d \w \s and their negations become Unicode classes. For PCRE2, \b and \B
// become tests of the neighbouring characters, \v the vertical tab it is in RE2, and a class
// holding \W or \S a group that PCRE2 can express. Look-arounds and back-references fail here with
// our own description, since RE2's would only say "invalid perl operator" or "invalid escape
// sequence".
class Translator {
 public:
  Translator(std::string_view pattern, Target target, bool spell_folding = false)
      : in_(pattern),
        spell_folding_(spell_folding),
        unicode_(target != Target::kRe2Ascii),
        pcre_(target == Target::kPcre2),
        filter_(target == Target::kFilter) {}

  // True when letters were read both with and without case folding.
  bool mixed_folding() const { return folded_letters_ && plain_letters_; }
  // True when the RE2 form kept an ASCII \W inside a class.
  bool ascii_class() const { return ascii_class_; }
  // True when the pattern holds \b or \B, which RE2 reads as ASCII.
  bool boundary() const { return boundary_; }
  // True when the PCRE2 form ends with the definition of the word class, a group of its own.
  bool word_class_group() const { return word_class_called_; }

  Result<std::string> run() {
    while (i_ < in_.size()) {
      char c = in_[i_];
      // In extended mode white space and # stay members inside a class, as in Perl.
      if (extended_ && !in_class_) {
        if (is_ascii_space(c)) {
          ++i_;
          continue;
        }
        size_t len = char_length(in_, i_);
        if (len > 1) {
          size_t pos = i_;
          if (text::is_white_space(text::decode_utf8(in_, pos))) {
            i_ = pos;
            continue;
          }
        }
        if (c == '#') {
          while (i_ < in_.size() && in_[i_] != '\n') ++i_;
          continue;
        }
      }
      if (c == '\\') {
        ODK_TRY(escape());
        continue;
      }
      if (in_class_) {
        ODK_TRY(class_char());
        continue;
      }
      if (c == '[') {
        open_class();
      } else if (c == '(') {
        ODK_TRY(open_group());
      } else if (c == ')') {
        if (!saved_.empty()) {
          extended_ = saved_.back().extended;
          folded_ = saved_.back().folded;
          saved_.pop_back();
        }
        out_ += c;
        ++i_;
      } else if (c == '{' && count()) {
        continue;
      } else {
        letter(c);
      }
    }
    if (open_quote_ && word_class_called_) out_ += "\\E";
    if (word_class_called_) out_ += "(?(DEFINE)(?<w>" + std::string(kWordClass) + "))";
    return std::move(out_);
  }

 private:
  // A count {n}, {n,} or {n,m} written with leading zeros is still a count, which RE2 would read
  // as literal text: the numbers are written without them. False for a brace that is no count.
  bool count() {
    size_t j = i_ + 1;
    auto number = [&](std::string& out) {
      const size_t begin = j;
      while (j < in_.size() && in_[j] >= '0' && in_[j] <= '9') ++j;
      if (j == begin) return false;
      size_t first = begin;
      while (first + 1 < j && in_[first] == '0') ++first;
      out.append(in_.substr(first, j - first));
      return true;
    };
    std::string written = "{";
    if (!number(written)) return false;
    if (j < in_.size() && in_[j] == ',') {
      written += ',';
      ++j;
      number(written);
    }
    if (j >= in_.size() || in_[j] != '}') return false;
    out_ += written + "}";
    i_ = j + 1;
    return true;
  }

  // A character outside a class. RE2 merges alternatives that read one letter with and without
  // case folding (`b|(?i:b)` and even `b|[Bb]` would not match "B"); where a pattern reads
  // letters both ways, the RE2 forms write each folded letter as a repetition of one, which RE2
  // does not merge with a plain letter.
  void letter(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) || u >= 0x80) {
      (folded_ ? folded_letters_ : plain_letters_) = true;
      if (spell_folding_ && folded_ && !pcre_) {
        out_ += "(?:";
        copy_char();
        out_ += "{1})";
        return;
      }
    }
    copy_char();
  }

  void copy_char() {
    size_t len = char_length(in_, i_);
    out_.append(in_.substr(i_, len));
    i_ += len;
  }

  // Copies from i_ up to and including the first `close`, or to the end.
  void copy_through(char close) {
    size_t end = in_.find(close, i_);
    end = end == std::string_view::npos ? in_.size() : end + 1;
    out_.append(in_.substr(i_, end - i_));
    i_ = end;
  }

  Status escape() {
    if (i_ + 1 >= in_.size()) {
      out_ += '\\';  // RE2 reports the trailing backslash
      ++i_;
      return {};
    }
    char c = in_[i_ + 1];
    if (c >= '1' && c <= '9') return AppError::invalid(std::string(kBackReference));
    if (c == 'Q') {
      size_t end = in_.find("\\E", i_ + 2);
      open_quote_ = end == std::string_view::npos;
      end = open_quote_ ? in_.size() : end + 2;
      out_.append(in_.substr(i_, end - i_));
      i_ = end;
      return {};
    }
    if ((c == 'p' || c == 'P') && i_ + 2 < in_.size()) {
      property();
      return {};
    }
    if (c == 'x' && i_ + 2 < in_.size() && in_[i_ + 2] == '{') {
      copy_through('}');
      return {};
    }
    if (unicode_ && class_escape(c)) {
      i_ += 2;
      return {};
    }
    if (!in_class_ && (c == 'b' || c == 'B')) boundary_ = true;
    if (pcre_ && pcre_escape(c)) {
      i_ += 2;
      return {};
    }
    out_ += '\\';
    ++i_;
    copy_char();
    return {};
  }

  // A property, \p{Name}, \pL or a negation. Case folding never widens a property (PCRE2's
  // reading, on every text): RE2, which would fold it, gets it outside folding; inside a folded
  // class it is set apart when the class closes.
  void property() {
    const size_t start = out_.size();
    if (in_[i_ + 2] == '{') {
      copy_through('}');
    } else {
      out_ += '\\';
      ++i_;
      copy_char();
      copy_char();
    }
    if (pcre_ || !folded_) return;
    if (in_class_) {
      class_properties_ += out_.substr(start);
      out_.resize(start);
    } else {
      out_.insert(start, "(?-i:");
      out_ += ')';
    }
  }

  // The escapes whose PCRE2 meaning differs from the dialect's; false for the others.
  bool pcre_escape(char c) {
    if (c == 'v') {
      out_ += "\\x{0B}";
      return true;
    }
    if (in_class_ || (c != 'b' && c != 'B')) return false;
    // One look-behind each, the word class called as a subroutine: PCRE2 bounds a pattern's
    // compiled size and its number of look-behinds, and a rule may hold hundreds of \b.
    if (c == 'b')
      out_ += "(?(?<=(?&w))(?!(?&w))|(?=(?&w)))";
    else
      out_ += "(?(?<=(?&w))(?=(?&w))|(?!(?&w)))";
    word_class_called_ = true;
    return true;
  }

  // Writes the Unicode form of \d \D \w \W \s \S; false for any other escape letter.
  bool class_escape(char c) {
    if (filter_) {
      if (c != 'd' && c != 'D' && c != 'w' && c != 'W' && c != 's' && c != 'S') return false;
      if (in_class_) {
        out_ += "\\x00-\\xFF";
        class_wide_ = true;
      } else {
        out_ += "[\\x00-\\xFF]";
      }
      return true;
    }
    if (in_class_) {
      switch (c) {
        case 'd': out_ += kDigit; return true;
        case 'D': out_ += "\\P{Nd}"; return true;
        case 'w': out_ += kWordItems; return true;
        case 's': out_ += kSpaceItems; return true;
        // \S joins a class as the ranges around the white space. RE2 cannot join \W into a
        // class: it stays ASCII there, which is exact on the ASCII texts RE2 searches. PCRE2 gets
        // the class rewritten when it closes.
        case 'S':
          if (!pcre_) {
            out_ += kNotSpaceItems;
            return true;
          }
          class_not_space_ = true;
          return true;
        case 'W':
          if (!pcre_) {
            ascii_class_ = true;
            return false;
          }
          class_not_word_ = true;
          return true;
        default: return false;
      }
    }
    switch (c) {
      case 'd': out_ += kDigit; return true;
      case 'D': out_ += "\\P{Nd}"; return true;
      case 'w': bracket(false, kWordItems); return true;
      case 'W': bracket(true, kWordItems); return true;
      case 's': bracket(false, kSpaceItems); return true;
      case 'S': bracket(true, kSpaceItems); return true;
      default: return false;
    }
  }

  void bracket(bool negated, std::string_view items) {
    out_ += negated ? "[^" : "[";
    out_ += items;
    out_ += ']';
  }

  void open_class() {
    in_class_ = true;
    class_start_ = out_.size();
    class_negated_ = false;
    class_wide_ = false;
    class_not_word_ = class_not_space_ = false;
    class_properties_.clear();
    out_ += '[';
    ++i_;
    if (i_ < in_.size() && in_[i_] == '^') {
      out_ += '^';
      class_negated_ = true;
      ++i_;
    }
    // A ']' right after the opening bracket is a literal member.
    if (i_ < in_.size() && in_[i_] == ']') {
      out_ += ']';
      ++i_;
    }
  }

  Status class_char() {
    char c = in_[i_];
    if (c == '[' && i_ + 1 < in_.size() && in_[i_ + 1] == ':') {
      size_t end = in_.find(":]", i_ + 2);
      if (end != std::string_view::npos) {
        const std::string_view name = in_.substr(i_ + 2, end - i_ - 2);
        if (!pcre_ || !posix_class(name)) out_.append(in_.substr(i_, end + 2 - i_));
        i_ = end + 2;
        return {};
      }
    }
    if (c == ']') {
      in_class_ = false;
      if (class_wide_ && class_negated_) {
        out_.resize(class_start_);
        out_ += "[\\x00-\\xFF]";
        ++i_;
        return {};
      }
      if (class_not_word_ || class_not_space_) {
        close_split_class();
        ++i_;
        return {};
      }
      if (!class_properties_.empty()) {
        ++i_;
        return close_folded_class();
      }
    }
    copy_char();
    return {};
  }

  // A POSIX class such as [:digit:] or [:^alpha:] holds ASCII characters only, as in RE2; PCRE2
  // with Unicode properties would widen it, so it gets the ranges written out. False for a name
  // RE2 does not know (RE2 refuses it).
  bool posix_class(std::string_view name) {
    const bool negated = name.starts_with('^');
    if (negated) name.remove_prefix(1);
    const std::optional<std::array<bool, 128>> members = posix_members(name);
    if (!members) return false;
    // Runs of members (or, negated, of the others, with everything beyond ASCII).
    int c = 0;
    while (c < 128) {
      if ((*members)[static_cast<size_t>(c)] == negated) {
        ++c;
        continue;
      }
      int last = c;
      while (last + 1 < 128 && (*members)[static_cast<size_t>(last + 1)] != negated) ++last;
      out_ += fmt::format("\\x{{{:X}}}", c);
      if (negated && last == 127)
        out_ += "-\\x{10FFFF}";
      else if (last > c)
        out_ += fmt::format("-\\x{{{:X}}}", last);
      c = last + 1;
    }
    if (negated && (*members)[127]) out_ += "\\x{80}-\\x{10FFFF}";
    return true;
  }

  static std::optional<std::array<bool, 128>> posix_members(std::string_view name) {
    using Test = int (*)(int);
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
      for (int c = 0; c < 128; ++c) members[static_cast<size_t>(c)] = test(c) != 0;
      return members;
    }
    return std::nullopt;
  }

  // A folded class holding properties, for RE2: its other members folded, its properties not.
  Status close_folded_class() {
    std::string items = out_.substr(class_start_ + (class_negated_ ? 2 : 1));
    out_.resize(class_start_);
    if (!items.empty() && items[0] == '^') items.insert(0, "\\");
    const std::string properties =
        "(?-i:[" + std::string(class_negated_ ? "^" : "") + class_properties_ + "])";
    class_properties_.clear();
    if (items.empty()) {
      out_ += properties;
    } else if (!class_negated_) {
      out_ += "(?:[" + items + "]|" + properties + ")";
    } else {
      return AppError::invalid(
          "a negated class that holds a property and other members cannot be case-insensitive");
    }
    return {};
  }

  // A class holding \W or \S, for PCRE2: [X\W\S] is X or a non-word or a non-space character;
  // [^X\W\S] a word character that is a space and not X.
  void close_split_class() {
    std::string items = out_.substr(class_start_ + (class_negated_ ? 2 : 1));
    out_.resize(class_start_);
    if (!items.empty() && items[0] == '^') items.insert(0, "\\");
    const std::string word = "[" + std::string(kWordItems) + "]";
    const std::string space = "[" + std::string(kSpaceItems) + "]";
    std::string group = "(?:";
    if (!class_negated_) {
      std::vector<std::string> parts;
      if (!items.empty()) parts.push_back("[" + items + "]");
      if (class_not_word_) parts.push_back("[^" + std::string(kWordItems) + "]");
      if (class_not_space_) parts.push_back("[^" + std::string(kSpaceItems) + "]");
      for (size_t k = 0; k < parts.size(); ++k) group += (k ? "|" : "") + parts[k];
    } else {
      if (!items.empty()) group += "(?![" + items + "])";
      if (class_not_word_ && class_not_space_)
        group += "(?=" + word + ")" + space;
      else
        group += class_not_word_ ? word : space;
    }
    out_ += group + ")";
  }

  Status open_group() {
    std::string_view rest = in_.substr(i_);
    if (!rest.starts_with("(?")) {
      saved_.push_back({extended_, folded_});
      out_ += '(';
      ++i_;
      return {};
    }
    if (rest.starts_with("(?=") || rest.starts_with("(?!") || rest.starts_with("(?<=") ||
        rest.starts_with("(?<!"))
      return AppError::invalid(std::string(kLookAround));
    if (rest.starts_with("(?P=")) return AppError::invalid(std::string(kBackReference));
    if (rest.starts_with("(?<") || rest.starts_with("(?P<")) {
      saved_.push_back({extended_, folded_});
      i_ += rest.starts_with("(?<") ? 3 : 4;
      const size_t close = in_.find('>', i_);
      if (pcre_ && close != std::string_view::npos) {
        // PCRE2 needs no names (RE2's form knows them) and refuses some that RE2 takes.
        out_ += '(';
        i_ = close + 1;
      } else if (close != std::string_view::npos) {
        out_ += "(?P<";
        out_.append(in_.substr(i_, close + 1 - i_));
        i_ = close + 1;
      } else {
        out_ += "(?P<";
      }
      return {};
    }
    // Flags: (?flags) changes the rest of the enclosing group, (?flags:…) only its own.
    size_t j = 2;
    while (j < rest.size() && (std::isalpha(static_cast<unsigned char>(rest[j])) || rest[j] == '-'))
      ++j;
    if (j >= rest.size() || (rest[j] != ')' && rest[j] != ':')) {
      // Not a flag group; RE2 describes the fault.
      saved_.push_back({extended_, folded_});
      out_ += "(?";
      i_ += 2;
      return {};
    }
    bool scoped = rest[j] == ':';
    bool extended = extended_;
    bool folded = folded_;
    bool negate = false;
    std::string on, off;
    for (size_t k = 2; k < j; ++k) {
      char f = rest[k];
      if (f == '-') {
        negate = true;
      } else if (f == 'x') {
        extended = !negate;
      } else {
        if (f == 'i') folded = !negate;
        (negate ? off : on) += f;
      }
    }
    std::string flags = on;
    if (!off.empty()) flags += "-" + off;
    if (scoped) {
      saved_.push_back({extended_, folded_});
      out_ += "(?" + flags + ":";
    } else if (!flags.empty()) {
      out_ += "(?" + flags + ")";
    }
    extended_ = extended;
    folded_ = folded;
    i_ += j + 1;
    return {};
  }

  std::string_view in_;
  bool spell_folding_;
  bool folded_letters_ = false;  // letters were read with case folding
  bool plain_letters_ = false;   // and without
  bool unicode_;
  bool pcre_;
  bool filter_;
  bool class_wide_ = false;  // the open class holds \d \w \s or a negation (for the prefilter)
  size_t i_ = 0;
  std::string out_;
  bool in_class_ = false;
  size_t class_start_ = 0;  // where the open class begins in out_
  bool class_negated_ = false;
  bool class_not_word_ = false;   // the open class holds \W (PCRE2 only)
  bool class_not_space_ = false;  // the open class holds \S (PCRE2 only)
  bool ascii_class_ = false;
  bool extended_ = false;
  bool folded_ = false;           // case folding is on
  std::string class_properties_;  // the open class's properties, set apart from folding (RE2)
  bool boundary_ = false;
  bool word_class_called_ = false;
  bool open_quote_ = false;  // a \Q runs to the end of the pattern
  struct Outside {
    bool extended;
    bool folded;
  };
  std::vector<Outside> saved_;  // the flags outside each open group
};

}  // namespace

Result<Translation> translate(std::string_view pattern, Target target) {
  Translator translator(pattern, target);
  auto text = translator.run();
  if (!text.ok()) return std::move(text).error();
  if (target != Target::kPcre2 && translator.mixed_folding()) {
    translator = Translator(pattern, target, true);
    text = translator.run();
    if (!text.ok()) return std::move(text).error();
  }
  Translation out;
  out.text = std::move(*text);
  out.ascii_class = translator.ascii_class();
  out.boundary = translator.boundary();
  out.word_class_group = translator.word_class_group();
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

size_t char_length(std::string_view s, size_t pos) {
  size_t next = pos;
  text::decode_utf8(s, next);
  return next - pos;
}

}  // namespace odk::regex
