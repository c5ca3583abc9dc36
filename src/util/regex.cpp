// The plugin dialect over two engines: RE2 for texts of ASCII characters only, and PCRE2 with
// Unicode properties for the others. The pattern is rewritten into each engine's own syntax first.
#include "util/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>

#include "util/ascii_matcher.h"
#include "util/mutex.h"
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

// Length in bytes of the UTF-8 sequence that starts at `pos` (1 for invalid bytes).
size_t char_length(std::string_view s, size_t pos) {
  size_t next = pos;
  text::decode_utf8(s, next);
  return next - pos;
}

// The syntax a pattern is rewritten into: RE2's with ASCII classes (only to describe a fault in the
// author's own terms), RE2's with Unicode classes, PCRE2's, or RE2's in Latin-1 for the literal
// prefilter, where \d \w \s and their negations, and any class holding them, stand for every
// byte (the prefilter reads only literal pieces, and a class as wide as that is never one).
enum class Target { kRe2Ascii, kRe2, kPcre2, kFilter };

// Rewrites a pattern of the plugin dialect into an engine's syntax: (?<name> becomes (?P<name>,
// extended-mode white space and comments are dropped and the x flag removed, and (unless the
// target is kRe2Ascii) \d \w \s and their negations become Unicode classes. For PCRE2, \b and \B
// become tests of the neighbouring characters, \v the vertical tab it is in RE2, and a class
// holding \W or \S a group that PCRE2 can express. Look-arounds and back-references fail here with
// our own description, since RE2's would only say "invalid perl operator" or "invalid escape
// sequence".
class Translator {
 public:
  Translator(std::string_view pattern, Target target)
      : in_(pattern),
        unicode_(target != Target::kRe2Ascii),
        pcre_(target == Target::kPcre2),
        filter_(target == Target::kFilter) {}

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
        copy_char();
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
        out_.append(in_.substr(i_, end + 2 - i_));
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

re2::RE2::Options re2_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(Regex::kSizeLimit);
  return options;
}

std::unique_ptr<re2::RE2> build(const std::string& translated) {
  return std::make_unique<re2::RE2>(translated, re2_options());
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Bounds on one backtracking search of PCRE2. A search that reaches them is done again by RE2
// when RE2 reads the pattern exactly as PCRE2 does, and otherwise by PCRE2's automaton search,
// which follows every path at once and so cannot run away.
constexpr uint32_t kStepLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
// The automaton search counts its steps into look-arounds; they grow with the text, not
// exponentially.
constexpr uint32_t kAutomatonStepLimit = 100'000'000;
// The backtracking search that gives the groups of a match the automaton search found.
constexpr uint32_t kGroupStepLimit = 10'000'000;

struct MatchContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextFree>;
using Code = std::unique_ptr<pcre2_code, CodeFree>;

MatchContext limited_context(uint32_t steps, uint32_t depth) {
  MatchContext c(pcre2_match_context_create(nullptr));
  pcre2_set_match_limit(c.get(), steps);
  pcre2_set_depth_limit(c.get(), depth);
  return c;
}

// The bounds of the searches, shared by every pattern and freed when the program ends.
struct MatchContexts {
  MatchContext search = limited_context(kStepLimit, kDepthLimit);
  MatchContext automaton = limited_context(kAutomatonStepLimit, kDepthLimit);
  MatchContext groups = limited_context(kGroupStepLimit, kDepthLimit);
};

const MatchContexts& match_contexts() {
  static const MatchContexts contexts;
  return contexts;
}

// One thread's match data, grown to the largest number of groups it has needed.
struct MatchData {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data;
  uint32_t pairs = 0;
  pcre2_match_data* get(uint32_t wanted) {
    if (pairs < wanted || !data) {
      data.reset(pcre2_match_data_create(std::max<uint32_t>(wanted, 1), nullptr));
      pairs = std::max<uint32_t>(wanted, 1);
    }
    return data.get();
  }
};

enum class Outcome { kMatch, kNoMatch, kUndecided };

using Groups = std::vector<std::optional<std::string_view>>;

// The PCRE2 form compiled, or PCRE2's error code.
struct Compiled {
  Code code;
  int error = 0;
};

// With `automaton`, for PCRE2's automaton search, which does not take texts that are not UTF-8.
Compiled compile_pcre(const std::string& pattern, uint32_t groups_wanted, bool automaton = false) {
  std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
      pcre2_compile_context_create(nullptr));
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX |
                           (automaton ? 0 : PCRE2_MATCH_INVALID_UTF);
  Compiled out;
  out.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               options, &error, &offset, context.get()));
  if (!out.code) {
    out.error = error;
    return out;
  }
  uint32_t groups = 0;
  pcre2_pattern_info(out.code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  if (groups != groups_wanted) {
    out.code.reset();
    out.error = PCRE2_ERROR_INTERNAL;
  }
  return out;
}

// The description of a pattern that PCRE2 refuses although RE2 took it.
std::string pcre_refusal(int error) {
  // PCRE2 bounds the compiled size and the work of checking look-behinds.
  if (error == PCRE2_ERROR_PATTERN_TOO_LARGE || error == 135 /* look-behind too complicated */ ||
      error == PCRE2_ERROR_HEAP_FAILED)
    return "pattern is too large for Unicode matching";
  std::array<PCRE2_UCHAR, 256> message{};
  if (pcre2_get_error_message(error, message.data(), message.size()) < 0)
    return "pattern cannot be matched with Unicode meanings";
  return "pattern cannot be matched with Unicode meanings: " +
         std::string(reinterpret_cast<const char*>(message.data()));
}

}  // namespace

struct Regex::Engines {
  std::unique_ptr<re2::RE2> re;  // the Unicode form in RE2 syntax
  std::string pcre_pattern;      // the same in PCRE2 syntax; empty when it has none
  uint32_t pcre_groups = 0;      // its groups: the pattern's, and the word class's definition
  // True when RE2's form reads the pattern as PCRE2's does on every text: no \b or \B (ASCII in
  // RE2) and no ASCII \W inside a class. Only then may RE2 stand in for PCRE2.
  bool re2_exact = true;
  mutable std::once_flag compiled;
  mutable Code code;  // none when PCRE2 refused the pattern (only where RE2 is exact)
  mutable std::once_flag automaton_compiled;
  mutable Code automaton_code;  // the same for the automaton search, compiled on first use
  // False when the RE2 form is narrower than the pattern on texts with other characters than
  // ASCII (an ASCII \W inside a class), so that its literals cannot narrow a search.
  bool filterable = true;
  // Answers is_match on ASCII texts for the small patterns it takes, with nothing to build on a
  // first search.
  std::optional<AsciiMatcher> ascii;

  // The PCRE2 form, compiled on first use (or at compile time where RE2 is not exact, so that a
  // pattern PCRE2 refuses is refused then); none when PCRE2 cannot take the pattern, which then
  // stays with RE2 for every text.
  const pcre2_code* unicode() const {
    std::call_once(compiled, [this] {
      if (!code && !pcre_pattern.empty()) code = compile_pcre(pcre_pattern, pcre_groups).code;
      if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // else the interpreter runs
    });
    return code.get();
  }

  // Searches the text from `from`; fills `groups` (whole match first) with `wanted` entries.
  bool search(std::string_view text, size_t from, size_t wanted, Groups& groups) const {
    if (!is_ascii(text)) {
      if (const pcre2_code* c = unicode()) {
        Outcome outcome =
            search_unicode(c, text, from, 0, wanted, groups, match_contexts().search.get());
        if (outcome != Outcome::kUndecided) return outcome == Outcome::kMatch;
        if (!re2_exact) {
          std::call_once(automaton_compiled, [this] {
            automaton_code = compile_pcre(pcre_pattern, pcre_groups, true).code;
          });
          outcome = search_by_automaton(automaton_code.get(), c, text, from, wanted, groups);
          if (outcome != Outcome::kUndecided) return outcome == Outcome::kMatch;
        }
      }
    }
    std::vector<re2::StringPiece> parts(wanted);
    if (!re->Match(re2::StringPiece(text.data(), text.size()), from, text.size(),
                   re2::RE2::UNANCHORED, parts.data(), static_cast<int>(wanted)))
      return false;
    groups.clear();
    for (const auto& part : parts) {
      if (part.data() == nullptr)
        groups.emplace_back(std::nullopt);
      else
        groups.emplace_back(std::string_view(part.data(), part.size()));
    }
    return true;
  }

  static Outcome search_unicode(const pcre2_code* c, std::string_view text, size_t from,
                                uint32_t options, size_t wanted, Groups& groups,
                                pcre2_match_context* context) {
    thread_local MatchData data;
    pcre2_match_data* md = data.get(static_cast<uint32_t>(wanted));
    int rc = pcre2_match(c, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, options,
                         md, context);
    if (rc == PCRE2_ERROR_NOMATCH) return Outcome::kNoMatch;
    if (rc < 0) return Outcome::kUndecided;  // a bound reached
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md);
    const uint32_t pairs = pcre2_get_ovector_count(md);
    groups.clear();
    for (size_t i = 0; i < wanted; ++i) {
      if (i >= pairs || ovector[2 * i] == PCRE2_UNSET || static_cast<int>(i) >= std::max(rc, 1))
        groups.emplace_back(std::nullopt);
      else
        groups.emplace_back(text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
    return Outcome::kMatch;
  }

  // After the backtracking search ran out of steps: PCRE2's automaton search decides whether a
  // match exists and where the leftmost begins; the backtracking search anchored there, with
  // more steps, gives the match and its groups. Where even that runs out, the longest match at
  // that place is given, without its groups. Undecided on a text that is not UTF-8.
  static Outcome search_by_automaton(const pcre2_code* automaton, const pcre2_code* c,
                                     std::string_view text, size_t from, size_t wanted,
                                     Groups& groups) {
    if (!automaton) return Outcome::kUndecided;
    thread_local MatchData data;
    thread_local std::vector<int> workspace(1024);
    pcre2_match_data* md = data.get(1);
    int rc = 0;
    for (;;) {
      rc = pcre2_dfa_match(automaton, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                           0, md, match_contexts().automaton.get(), workspace.data(),
                           workspace.size());
      if (rc != PCRE2_ERROR_DFA_WSSIZE || workspace.size() >= (size_t{1} << 20)) break;
      workspace.resize(workspace.size() * 4);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return Outcome::kNoMatch;
    if (rc < 0) return Outcome::kUndecided;
    if (wanted == 0) return Outcome::kMatch;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md);
    const size_t begin = ovector[0], longest_end = ovector[1];
    if (search_unicode(c, text, begin, PCRE2_ANCHORED, wanted, groups,
                       match_contexts().groups.get()) == Outcome::kMatch)
      return Outcome::kMatch;
    groups.assign(wanted, std::nullopt);
    groups[0] = text.substr(begin, longest_end - begin);
    return Outcome::kMatch;
  }
};

std::optional<std::string_view> Match::group(size_t index) const {
  if (index >= groups_.size()) return std::nullopt;
  return groups_[index];
}

std::optional<std::string_view> Match::group(std::string_view name) const {
  auto it = names_->find(std::string(name));
  if (it == names_->end()) return std::nullopt;
  return group(static_cast<size_t>(it->second));
}

namespace {

// The compiled forms by pattern text. Bounded by count: a form holds a few kilobytes of program
// plus the automaton states its searches built.
class CompiledForms {
 public:
  static constexpr size_t kLimit = 20000;

  static CompiledForms& instance() {
    static CompiledForms forms;
    return forms;
  }

  std::shared_ptr<const Regex::Engines> find(std::string_view pattern) {
    MutexLock lock(mutex_);
    auto it = forms_.find(pattern);
    return it == forms_.end() ? nullptr : it->second;
  }

  void keep(std::string_view pattern, std::shared_ptr<const Regex::Engines> engines) {
    MutexLock lock(mutex_);
    if (forms_.size() >= kLimit) drop_unheld_locked();
    if (forms_.size() < kLimit) forms_.emplace(std::string(pattern), std::move(engines));
  }

  void drop_unheld() {
    MutexLock lock(mutex_);
    drop_unheld_locked();
  }

 private:
  void drop_unheld_locked() ODK_REQUIRES(mutex_) {
    std::erase_if(forms_, [](const auto& entry) { return entry.second.use_count() == 1; });
  }

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  Mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Regex::Engines>, Hash, std::equal_to<>>
      forms_ ODK_GUARDED_BY(mutex_);
};

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  if (auto kept = CompiledForms::instance().find(pattern)) {
    Regex regex;
    regex.pattern_ = std::string(pattern);
    regex.engines_ = std::move(kept);
    return regex;
  }
  Translator translator(pattern, Target::kRe2);
  auto translated = translator.run();
  if (!translated.ok()) return std::move(translated).error();
  auto re = build(*translated);
  if (!re->ok()) {
    // Describe the fault in the author's own terms: RE2's message quotes the pattern it saw,
    // which is the rewritten one unless the plain translation fails the same way.
    std::string description = re->error();
    auto plain = Translator(pattern, Target::kRe2Ascii).run();
    if (plain.ok()) {
      auto plain_re = build(*plain);
      if (!plain_re->ok()) description = plain_re->error();
    }
    return AppError::invalid(std::move(description));
  }
  auto engines = std::make_shared<Engines>();
  engines->re = std::move(re);
  engines->filterable = !translator.ascii_class();
  engines->re2_exact = !translator.ascii_class() && !translator.boundary();
  engines->ascii = AsciiMatcher::build(pattern);
  // A pattern of ASCII characters may still meet texts with other characters.
  Translator pcre_translator(pattern, Target::kPcre2);
  if (auto pcre = pcre_translator.run(); pcre.ok()) {
    engines->pcre_pattern = std::move(*pcre);
    engines->pcre_groups = static_cast<uint32_t>(engines->re->NumberOfCapturingGroups()) +
                           (pcre_translator.word_class_group() ? 1 : 0);
  }
  if (!engines->re2_exact) {
    // Nothing could stand in for PCRE2 on texts with other characters than ASCII: a pattern it
    // refuses is refused here, with the reason.
    Compiled compiled = compile_pcre(engines->pcre_pattern, engines->pcre_groups);
    if (!compiled.code) return AppError::invalid(pcre_refusal(compiled.error));
    engines->code = std::move(compiled.code);
  }
  CompiledForms::instance().keep(pattern, engines);
  Regex regex;
  regex.pattern_ = std::string(pattern);
  regex.engines_ = std::move(engines);
  return regex;
}

bool Regex::is_match(std::string_view text) const {
  if (engines_->ascii && is_ascii(text)) return engines_->ascii->matches(text);
  Groups groups;
  return engines_->search(text, 0, 0, groups);
}

std::optional<Match> Regex::find(std::string_view text, size_t from) const {
  if (from > text.size()) return std::nullopt;
  Match match;
  if (!engines_->search(text, from, 1 + group_count(), match.groups_)) return std::nullopt;
  match.names_ = &engines_->re->NamedCapturingGroups();
  match.begin_ = static_cast<size_t>(match.groups_[0]->data() - text.data());
  return match;
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> matches;
  size_t pos = 0;
  std::optional<size_t> last_end;
  while (pos <= text.size()) {
    auto match = find(text, pos);
    if (!match) break;
    size_t begin = match->begin(), end = match->end();
    if (begin == end) {
      // An empty match right where the previous match ended is not a new match.
      if (last_end != begin) {
        matches.push_back(*match);
        last_end = end;
      }
      if (end >= text.size()) break;
      pos = end + char_length(text, end);
    } else {
      matches.push_back(*match);
      last_end = end;
      pos = end;
    }
  }
  return matches;
}

size_t Regex::group_count() const {
  return static_cast<size_t>(engines_->re->NumberOfCapturingGroups());
}

std::optional<size_t> Regex::group_index(std::string_view name) const {
  const auto& names = engines_->re->NamedCapturingGroups();
  auto it = names.find(std::string(name));
  if (it == names.end()) return std::nullopt;
  return static_cast<size_t>(it->second);
}

// ---- Prefilter ---------------------------------------------------------------------------------

namespace {

// Atoms shorter than this narrow too little to be worth looking for.
constexpr int kMinAtomLength = 3;

// The characters outside ASCII that a pattern's lower-cased literal can stand for in ASCII: the
// capital I with a dot lower-cases to i, the Kelvin sign to k, and the long s folds with s. The
// search text and the atoms both take the ASCII letter in their place.
constexpr std::array<std::pair<std::string_view, char>, 3> kAsciiStandIns = {
    {{"\xC4\xB0", 'i'}, {"\xE2\x84\xAA", 'k'}, {"\xC5\xBF", 's'}}};

// The text with those characters replaced; every other byte stays (ASCII letters are lower-cased
// by the automaton's byte classes).
std::string with_ascii_stand_ins(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      for (const auto& [bytes, letter] : kAsciiStandIns) {
        if (text.substr(i).starts_with(bytes)) {
          out += letter;
          i += bytes.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

char lower_ascii(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Which atoms one search has found so far: an entry equal to the search's own mark is found, so
// that nothing needs clearing from one search to the next.
struct AtomMarks {
  std::vector<uint32_t> marks;
  uint32_t current = 0;

  void start(size_t atoms) {
    if (marks.size() < atoms) marks.resize(atoms, 0);
    if (++current == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      current = 1;
    }
  }
  bool has(int atom) const { return marks[static_cast<size_t>(atom)] == current; }
  // True when the atom was not found before in this search.
  bool mark(int atom) {
    uint32_t& m = marks[static_cast<size_t>(atom)];
    if (m == current) return false;
    m = current;
    return true;
  }
};

}  // namespace

// Adds a pattern to the filter, which reads only its required literal pieces. A pattern of ASCII
// characters that names no character by code or property is given in its Latin-1 prefilter form:
// its pieces are those of the Unicode form or narrower ones that a match still holds (the
// characters outside ASCII that fold to ASCII letters are stood in for on both sides), and that
// form compiles many times faster than the Unicode one the matcher needs. Any other pattern, or
// one that form refuses, goes in as the matcher has it.
bool add_to_filter(re2::FilteredRE2& filter, const Regex& regex, const re2::RE2& re, int* id) {
  const std::string& pattern = regex.pattern();
  bool plain = is_ascii(pattern);
  for (size_t i = 0; plain && i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    const char next = pattern[i + 1];
    plain =
        next != 'x' && next != 'p' && next != 'P' && next != 'C' && !(next >= '0' && next <= '9');
    ++i;
  }
  if (plain) {
    if (auto ascii = Translator(pattern, Target::kFilter).run(); ascii.ok()) {
      re2::RE2::Options options = re2_options();
      options.set_encoding(re2::RE2::Options::EncodingLatin1);
      if (filter.Add(*ascii, options, id) == re2::RE2::NoError) return true;
    }
  }
  return filter.Add(re.pattern(), re2_options(), id) == re2::RE2::NoError;
}

struct Prefilter::Engine {
  re2::FilteredRE2 filter{kMinAtomLength};
  std::vector<int> position_of;    // filter id -> position in the patterns
  std::vector<int> always;         // positions of patterns the filter could not take
  std::vector<int> present_atoms;  // atoms with characters outside ASCII: taken as always present
  size_t atom_count = 0;

  // The patterns that the small matcher takes are narrowed by the pieces it finds they require,
  // whose atoms follow the filter's. Such a pattern is looked at only when one of its trigger
  // atoms occurs (every match holds one of them) and passes when its formula holds.
  size_t filter_atoms = 0;              // the atoms below this are the filter's
  std::vector<int> own_position;        // own pattern -> position in the patterns
  std::vector<uint32_t> own_code;       // own pattern -> its formula in `code`
  std::vector<int32_t> code;            // an atom (>= 0), or kAnd / kOr, a count and the parts
  std::vector<uint32_t> trigger_begin;  // own atom -> its first entry in `triggered`
  std::vector<int> triggered;           // own patterns, by trigger atom
  static constexpr int32_t kAnd = -1, kOr = -2;

  bool holds(size_t& at, const AtomMarks& found) const {
    const int32_t op = code[at++];
    if (op >= 0) return found.has(op);
    const int32_t count = code[at++];
    bool result = op == kAnd;
    for (int32_t k = 0; k < count; ++k) {
      const bool part = holds(at, found);
      result = op == kAnd ? result && part : result || part;
    }
    return result;
  }
  bool filtering = false;

  // A multi-string automaton over the ASCII atoms (Aho-Corasick). Bytes map to classes (lower-case
  // ASCII letters and upper-case ones share a class; bytes no atom holds share class 0). The root
  // has a successor for every class; every other state keeps only its trie edges and a failure
  // link, so that the whole automaton stays small enough for the processor's caches. States are
  // numbered breadth first: the shallow states, where a scan spends most of its steps, lie
  // together.
  std::array<uint16_t, 256> byte_class{};
  size_t classes = 1;
  std::vector<int32_t> root_next;    // class -> state
  std::vector<uint32_t> edge_begin;  // state -> its first edge; one past the last state
  std::vector<uint32_t> edges;       // target state << 8 | class, sorted by class per state
  std::vector<int32_t> fail;         // state -> longest proper suffix that is a state
  std::vector<uint32_t> out_begin;   // state -> first of its atoms in `outs`; one past the last
  std::vector<int> outs;             // the atoms that end at each state, suffixes included

  // The successors of the first states in full, failure links followed (the root's among them):
  // a scan spends most of its steps there.
  static constexpr size_t kDenseCells = 1 << 15;
  std::vector<int32_t> dense;  // state * classes + class -> state
  size_t dense_states = 0;

  int32_t step(int32_t state, size_t cls) const {
    for (;;) {
      const auto s = static_cast<size_t>(state);
      if (s < dense_states) return dense[s * classes + cls];
      if (state == 0) return root_next[cls];
      for (uint32_t e = edge_begin[s]; e < edge_begin[s + 1]; ++e) {
        const uint32_t edge = edges[e];
        const uint32_t c = edge & 0xFF;
        if (c == cls) return static_cast<int32_t>(edge >> 8);
        if (c > cls) break;
      }
      state = fail[s];
    }
  }

  // False when the atoms need more states than an edge can name; nothing is narrowed then.
  bool build_automaton(const std::vector<std::string>& atoms, const std::vector<int>& ids) {
    for (const std::string& atom : atoms)
      for (char c : atom) {
        auto b = static_cast<unsigned char>(lower_ascii(static_cast<unsigned char>(c)));
        if (byte_class[b] == 0) byte_class[b] = static_cast<uint16_t>(classes++);
      }
    for (int b = 'A'; b <= 'Z'; ++b) byte_class[b] = byte_class[b + 32];
    // The trie, built from the atoms in the order of their classes: each atom shares the states
    // of its common beginning with the one before it, and the children of a state arise in the
    // order of their classes. A state is known by its parent and the class that leads to it.
    std::vector<std::string> mapped(atoms.size());
    for (size_t a = 0; a < atoms.size(); ++a)
      for (char c : atoms[a])
        mapped[a] += static_cast<char>(byte_class[static_cast<unsigned char>(c)]);
    std::vector<size_t> sorted(atoms.size());
    for (size_t a = 0; a < sorted.size(); ++a) sorted[a] = a;
    std::sort(sorted.begin(), sorted.end(),
              [&](size_t x, size_t y) { return mapped[x] < mapped[y]; });
    std::vector<int32_t> parent{-1};
    std::vector<uint8_t> via{0};
    std::vector<std::pair<int32_t, int>> atom_ends;  // state, atom id
    std::vector<int32_t> path{0};                    // the states of the previous atom, by depth
    std::string_view previous;
    for (size_t a : sorted) {
      const std::string& m = mapped[a];
      size_t common = 0;
      while (common < m.size() && common < previous.size() && m[common] == previous[common])
        ++common;
      path.resize(common + 1);
      for (size_t d = common; d < m.size(); ++d) {
        path.push_back(static_cast<int32_t>(parent.size()));
        parent.push_back(path[d]);
        via.push_back(static_cast<uint8_t>(m[d]));
      }
      atom_ends.emplace_back(path[m.size()], ids[a]);
      previous = m;
    }
    const size_t count = parent.size();
    if (count >= (size_t{1} << 24)) return false;
    std::vector<uint32_t> child_begin(count + 1, 0);
    for (size_t t = 1; t < count; ++t) ++child_begin[static_cast<size_t>(parent[t]) + 1];
    for (size_t t = 0; t < count; ++t) child_begin[t + 1] += child_begin[t];
    std::vector<int32_t> children(count > 0 ? count - 1 : 0);
    {
      std::vector<uint32_t> next(child_begin.begin(), child_begin.end() - 1);
      for (size_t t = 1; t < count; ++t)
        children[next[static_cast<size_t>(parent[t])]++] = static_cast<int32_t>(t);
    }
    std::vector<std::vector<int>> ends(count);
    for (const auto& [state, id] : atom_ends) ends[static_cast<size_t>(state)].push_back(id);
    // Breadth-first numbering.
    std::vector<int32_t> order{0};  // new number -> trie state
    std::vector<int32_t> number(count, 0);
    for (size_t q = 0; q < order.size(); ++q) {
      const auto state = static_cast<size_t>(order[q]);
      for (uint32_t k = child_begin[state]; k < child_begin[state + 1]; ++k) {
        number[static_cast<size_t>(children[k])] = static_cast<int32_t>(order.size());
        order.push_back(children[k]);
      }
    }
    root_next.assign(classes, 0);
    edge_begin.reserve(count + 1);
    for (size_t n = 0; n < count; ++n) {
      edge_begin.push_back(static_cast<uint32_t>(edges.size()));
      const auto state = static_cast<size_t>(order[n]);
      for (uint32_t k = child_begin[state]; k < child_begin[state + 1]; ++k) {
        const auto t = static_cast<size_t>(children[k]);
        const auto target = static_cast<uint32_t>(number[t]);
        if (n == 0)
          root_next[via[t]] = static_cast<int32_t>(target);
        else
          edges.push_back(target << 8 | via[t]);
      }
    }
    edge_begin.push_back(static_cast<uint32_t>(edges.size()));
    // Failure links and outputs, in breadth-first order so that shallower states come first.
    fail.assign(count, 0);
    std::vector<std::vector<int>> all(count);
    for (size_t n = 0; n < count; ++n) {
      all[n] = ends[static_cast<size_t>(order[n])];
      if (n != 0) {
        const auto& inherited = all[static_cast<size_t>(fail[n])];
        all[n].insert(all[n].end(), inherited.begin(), inherited.end());
      }
      auto link = [&](uint32_t target, size_t cls) {
        fail[target] = n == 0 ? 0 : step(fail[n], cls);
      };
      if (n == 0) {
        for (size_t k = 0; k < classes; ++k)
          if (root_next[k] != 0) link(static_cast<uint32_t>(root_next[k]), k);
      } else {
        for (uint32_t e = edge_begin[n]; e < edge_begin[n + 1]; ++e)
          link(edges[e] >> 8, edges[e] & 0xFF);
      }
    }
    out_begin.reserve(count + 1);
    for (const auto& list : all) {
      out_begin.push_back(static_cast<uint32_t>(outs.size()));
      outs.insert(outs.end(), list.begin(), list.end());
    }
    out_begin.push_back(static_cast<uint32_t>(outs.size()));
    const size_t rows = std::min(count, kDenseCells / classes);
    dense.resize(rows * classes);
    for (size_t n = 0; n < rows; ++n)
      for (size_t k = 0; k < classes; ++k)
        dense[n * classes + k] = step(static_cast<int32_t>(n), k);
    dense_states = rows;
    return true;
  }

  // Appends the atoms that occur in the text and that `marks` does not hold yet, each once.
  void atoms_in(std::string_view text, std::vector<int>& found, AtomMarks& marks) const {
    int32_t state = 0;
    for (char c : text) {
      state = step(state, byte_class[static_cast<unsigned char>(c)]);
      const auto s = static_cast<size_t>(state);
      for (uint32_t o = out_begin[s]; o < out_begin[s + 1]; ++o)
        if (marks.mark(outs[o])) found.push_back(outs[o]);
    }
  }

  // The filter's answer for atom sets seen before. The same merchants come back row after row,
  // and the filter's own evaluation sets up work arrays as large as its whole tree on each call.
  static constexpr size_t kMemoLimit = 1 << 16;
  mutable Mutex memo_mutex;
  mutable std::unordered_map<std::string, std::vector<int>> memo ODK_GUARDED_BY(memo_mutex);

  // The filter ids of the patterns that pass with these atoms (sorted, distinct) present, in
  // ascending order; `scratch` holds them when the memo does not. The memo's entries stay where
  // they are until the engine goes.
  const std::vector<int>& potentials(const std::vector<int>& atoms,
                                     std::vector<int>& scratch) const {
    thread_local std::string key;
    key.assign(reinterpret_cast<const char*>(atoms.data()), atoms.size() * sizeof(int));
    {
      MutexLock lock(memo_mutex);
      if (auto it = memo.find(key); it != memo.end()) return it->second;
    }
    filter.AllPotentials(atoms, &scratch);
    MutexLock lock(memo_mutex);
    if (memo.size() < kMemoLimit) return memo.emplace(key, scratch).first->second;
    return scratch;
  }
};

namespace {

// The last few prefilters built, by the texts of their patterns in order (the only input they
// depend on): loading rule sets again after an edit that changed no pattern finds its prefilter
// built, with the answers it already gave.
class KeptPrefilters {
 public:
  static constexpr size_t kLimit = 4;

  static KeptPrefilters& instance() {
    static KeptPrefilters kept;
    return kept;
  }

  std::shared_ptr<const Prefilter::Engine> find(const std::string& key) {
    MutexLock lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != key) continue;
      std::rotate(kept_.begin(), it, it + 1);  // most recently used first
      return kept_.front().second;
    }
    return nullptr;
  }

  void keep(std::string key, std::shared_ptr<const Prefilter::Engine> engine) {
    MutexLock lock(mutex_);
    if (kept_.size() >= kLimit) kept_.pop_back();
    kept_.emplace(kept_.begin(), std::move(key), std::move(engine));
  }

  void clear() {
    MutexLock lock(mutex_);
    kept_.clear();
  }

 private:
  Mutex mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<const Prefilter::Engine>>> kept_
      ODK_GUARDED_BY(mutex_);
};

}  // namespace

void Regex::forget_compiled() {
  KeptPrefilters::instance().clear();
  CompiledForms::instance().drop_unheld();
}

namespace {

using Pieces = AsciiMatcher::Pieces;

// Pieces of which every match holds at least one: all of an Or's, or those of the And's part
// with the longest shortest piece (the rarer in texts, as a rule).
std::vector<std::string> triggers(const Pieces& p) {
  if (p.op == Pieces::Op::kPiece) return {p.piece};
  std::vector<std::string> out;
  if (p.op == Pieces::Op::kOr) {
    for (const Pieces& part : p.parts) {
      auto more = triggers(part);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  size_t best = 0;
  for (const Pieces& part : p.parts) {
    auto these = triggers(part);
    size_t shortest = SIZE_MAX;
    for (const std::string& t : these) shortest = std::min(shortest, t.size());
    if (!these.empty() &&
        (out.empty() || shortest > best || (shortest == best && these.size() < out.size()))) {
      best = shortest;
      out = std::move(these);
    }
  }
  return out;
}

// Writes the formula into `code`, numbering its pieces as atoms from `first_atom` on.
void write_formula(const Pieces& p, std::vector<int32_t>& code,
                   std::unordered_map<std::string, int32_t>& atoms, int32_t first_atom) {
  if (p.op == Pieces::Op::kPiece) {
    auto [it, added] = atoms.emplace(p.piece, first_atom + static_cast<int32_t>(atoms.size()));
    code.push_back(it->second);
    return;
  }
  code.push_back(p.op == Pieces::Op::kAnd ? Prefilter::Engine::kAnd : Prefilter::Engine::kOr);
  code.push_back(static_cast<int32_t>(p.parts.size()));
  for (const Pieces& part : p.parts) write_formula(part, code, atoms, first_atom);
}

}  // namespace

Prefilter::Prefilter(const std::vector<const Regex*>& patterns) : size_(patterns.size()) {
  std::string key;
  for (const Regex* pattern : patterns) {
    key += std::to_string(pattern->pattern().size());
    key += ':';
    key += pattern->pattern();
  }
  if (auto kept = KeptPrefilters::instance().find(key)) {
    engine_ = std::move(kept);
    return;
  }
  auto engine = std::make_shared<Engine>();
  std::vector<std::vector<std::string>> own_triggers;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (const auto& small = patterns[i]->engines_->ascii) {
      auto these = triggers(small->required());
      if (!these.empty()) {
        engine->own_position.push_back(static_cast<int>(i));
        own_triggers.push_back(std::move(these));
        continue;
      }
    }
    int id = -1;
    if (patterns[i]->engines_->filterable &&
        add_to_filter(engine->filter, *patterns[i], *patterns[i]->engines_->re, &id) &&
        id == static_cast<int>(engine->position_of.size()))
      engine->position_of.push_back(static_cast<int>(i));
    else
      engine->always.push_back(static_cast<int>(i));
  }
  if (!engine->position_of.empty() || !engine->own_position.empty()) {
    std::vector<std::string> atoms;
    if (!engine->position_of.empty()) engine->filter.Compile(&atoms);
    engine->filter_atoms = atoms.size();
    std::unordered_map<std::string, int32_t> own_atoms;
    const auto first_own = static_cast<int32_t>(atoms.size());
    for (size_t k = 0; k < engine->own_position.size(); ++k) {
      engine->own_code.push_back(static_cast<uint32_t>(engine->code.size()));
      const auto& small = patterns[static_cast<size_t>(engine->own_position[k])]->engines_->ascii;
      write_formula(small->required(), engine->code, own_atoms, first_own);
    }
    atoms.resize(atoms.size() + own_atoms.size());
    for (const auto& [piece, id] : own_atoms) atoms[static_cast<size_t>(id)] = piece;
    // Each own pattern under each of its trigger atoms.
    std::vector<std::vector<int>> by_trigger(own_atoms.size());
    for (size_t k = 0; k < own_triggers.size(); ++k)
      for (const std::string& t : own_triggers[k]) {
        auto& list = by_trigger[static_cast<size_t>(own_atoms.at(t) - first_own)];
        if (list.empty() || list.back() != static_cast<int>(k)) list.push_back(static_cast<int>(k));
      }
    for (const auto& list : by_trigger) {
      engine->trigger_begin.push_back(static_cast<uint32_t>(engine->triggered.size()));
      engine->triggered.insert(engine->triggered.end(), list.begin(), list.end());
    }
    engine->trigger_begin.push_back(static_cast<uint32_t>(engine->triggered.size()));
    engine->atom_count = atoms.size();
    std::vector<std::string> ascii_atoms;
    std::vector<int> ascii_ids;
    for (size_t a = 0; a < atoms.size(); ++a) {
      std::string atom = with_ascii_stand_ins(atoms[a]);
      if (is_ascii(atom) && !atom.empty()) {
        ascii_atoms.push_back(std::move(atom));
        ascii_ids.push_back(static_cast<int>(a));
      } else {
        engine->present_atoms.push_back(static_cast<int>(a));
      }
    }
    engine->filtering = engine->build_automaton(ascii_atoms, ascii_ids);
    if (!engine->filtering) {
      engine->always.resize(patterns.size());
      for (size_t i = 0; i < patterns.size(); ++i) engine->always[i] = static_cast<int>(i);
    }
  }
  engine_ = engine;
  KeptPrefilters::instance().keep(std::move(key), std::move(engine));
}

std::vector<int> Prefilter::candidates(std::string_view text) const {
  std::vector<int> out;
  candidates(text, out);
  return out;
}

void Prefilter::candidates(std::string_view text, std::vector<int>& out) const {
  out.clear();
  if (!engine_) return;
  const Engine& e = *engine_;
  if (!e.filtering) {
    out = e.always;
    return;
  }
  // Reused from row to row, so that narrowing a text allocates nothing once warm.
  thread_local std::vector<int> atoms;
  thread_local std::vector<int> scratch;
  thread_local AtomMarks marks;
  marks.start(e.atom_count);
  atoms.assign(e.present_atoms.begin(), e.present_atoms.end());
  for (int atom : atoms) marks.mark(atom);
  if (is_ascii(text))
    e.atoms_in(text, atoms, marks);
  else
    e.atoms_in(with_ascii_stand_ins(text), atoms, marks);
  std::sort(atoms.begin(), atoms.end());
  // The filter's atoms come first.
  const auto own = std::lower_bound(atoms.begin(), atoms.end(), static_cast<int>(e.filter_atoms));
  if (!e.position_of.empty()) {
    thread_local std::vector<int> filter_atoms;
    filter_atoms.assign(atoms.begin(), own);
    for (int id : e.potentials(filter_atoms, scratch))
      out.push_back(e.position_of[static_cast<size_t>(id)]);
  }
  thread_local AtomMarks looked_at;
  looked_at.start(e.own_position.size());
  const auto first_own = static_cast<int>(e.filter_atoms);
  for (auto a = own; a != atoms.end(); ++a) {
    const auto t = static_cast<size_t>(*a - first_own);
    for (uint32_t k = e.trigger_begin[t]; k < e.trigger_begin[t + 1]; ++k) {
      const int pattern = e.triggered[k];
      if (!looked_at.mark(pattern)) continue;
      size_t at = e.own_code[static_cast<size_t>(pattern)];
      if (e.holds(at, marks)) out.push_back(e.own_position[static_cast<size_t>(pattern)]);
    }
  }
  out.insert(out.end(), e.always.begin(), e.always.end());
  std::sort(out.begin(), out.end());
}

}  // namespace odk::regex
