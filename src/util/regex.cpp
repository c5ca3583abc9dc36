// RE2 behind the plugin dialect: the pattern is rewritten into RE2's own syntax first.
#include "util/regex.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cctype>

#include "util/text.h"

namespace odk::regex {
namespace {

// RE2's \d, \w and \s are ASCII-only; plugin authors expect the Unicode classes.
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kSpaceItems =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}";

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

// Rewrites a pattern of the plugin dialect into RE2 syntax: (?<name> becomes (?P<name>,
// extended-mode white space and comments are dropped and the x flag removed, and (when
// `unicode` is set) \d \w \s and their negations become Unicode classes. Look-arounds and
// back-references fail here with our own description, since RE2's would only say
// "invalid perl operator" or "invalid escape sequence".
class Translator {
 public:
  Translator(std::string_view pattern, bool unicode) : in_(pattern), unicode_(unicode) {}

  Result<std::string> run() {
    while (i_ < in_.size()) {
      char c = in_[i_];
      if (extended_) {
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
        class_char();
        continue;
      }
      if (c == '[') {
        open_class();
      } else if (c == '(') {
        ODK_TRY(open_group());
      } else if (c == ')') {
        if (!saved_.empty()) {
          extended_ = saved_.back();
          saved_.pop_back();
        }
        out_ += c;
        ++i_;
      } else {
        copy_char();
      }
    }
    return std::move(out_);
  }

 private:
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
      end = end == std::string_view::npos ? in_.size() : end + 2;
      out_.append(in_.substr(i_, end - i_));
      i_ = end;
      return {};
    }
    if ((c == 'p' || c == 'P' || c == 'x') && i_ + 2 < in_.size() && in_[i_ + 2] == '{') {
      copy_through('}');
      return {};
    }
    if (unicode_ && class_escape(c)) {
      i_ += 2;
      return {};
    }
    out_ += '\\';
    ++i_;
    copy_char();
    return {};
  }

  // Writes the Unicode form of \d \D \w \W \s \S; false for any other escape letter.
  bool class_escape(char c) {
    if (in_class_) {
      switch (c) {
        case 'd': out_ += kDigit; return true;
        case 'D': out_ += "\\P{Nd}"; return true;
        case 'w': out_ += kWordItems; return true;
        case 's': out_ += kSpaceItems; return true;
        default: return false;  // \W and \S cannot be joined into a class: they stay ASCII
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
    out_ += '[';
    ++i_;
    if (i_ < in_.size() && in_[i_] == '^') {
      out_ += '^';
      ++i_;
    }
    // A ']' right after the opening bracket is a literal member.
    if (i_ < in_.size() && in_[i_] == ']') {
      out_ += ']';
      ++i_;
    }
  }

  void class_char() {
    char c = in_[i_];
    if (c == '[' && i_ + 1 < in_.size() && in_[i_ + 1] == ':') {
      size_t end = in_.find(":]", i_ + 2);
      if (end != std::string_view::npos) {
        out_.append(in_.substr(i_, end + 2 - i_));
        i_ = end + 2;
        return;
      }
    }
    if (c == ']') in_class_ = false;
    copy_char();
  }

  Status open_group() {
    std::string_view rest = in_.substr(i_);
    if (!rest.starts_with("(?")) {
      saved_.push_back(extended_);
      out_ += '(';
      ++i_;
      return {};
    }
    if (rest.starts_with("(?=") || rest.starts_with("(?!") || rest.starts_with("(?<=") ||
        rest.starts_with("(?<!"))
      return AppError::invalid(std::string(kLookAround));
    if (rest.starts_with("(?P=")) return AppError::invalid(std::string(kBackReference));
    if (rest.starts_with("(?<") || rest.starts_with("(?P<")) {
      saved_.push_back(extended_);
      out_ += "(?P<";
      i_ += rest.starts_with("(?<") ? 3 : 4;
      return {};
    }
    // Flags: (?flags) changes the rest of the enclosing group, (?flags:…) only its own.
    size_t j = 2;
    while (j < rest.size() && (std::isalpha(static_cast<unsigned char>(rest[j])) || rest[j] == '-'))
      ++j;
    if (j >= rest.size() || (rest[j] != ')' && rest[j] != ':')) {
      // Not a flag group; RE2 describes the fault.
      saved_.push_back(extended_);
      out_ += "(?";
      i_ += 2;
      return {};
    }
    bool scoped = rest[j] == ':';
    bool extended = extended_;
    bool negate = false;
    std::string on, off;
    for (size_t k = 2; k < j; ++k) {
      char f = rest[k];
      if (f == '-') {
        negate = true;
      } else if (f == 'x') {
        extended = !negate;
      } else {
        (negate ? off : on) += f;
      }
    }
    std::string flags = on;
    if (!off.empty()) flags += "-" + off;
    if (scoped) {
      saved_.push_back(extended_);
      out_ += "(?" + flags + ":";
    } else if (!flags.empty()) {
      out_ += "(?" + flags + ")";
    }
    extended_ = extended;
    i_ += j + 1;
    return {};
  }

  std::string_view in_;
  bool unicode_;
  size_t i_ = 0;
  std::string out_;
  bool in_class_ = false;
  bool extended_ = false;
  std::vector<bool> saved_;  // the extended flag outside each open group
};

std::shared_ptr<const re2::RE2> build(const std::string& translated) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(Regex::kSizeLimit);
  return std::make_shared<const re2::RE2>(translated, options);
}

}  // namespace

std::optional<std::string_view> Match::group(size_t index) const {
  if (index >= groups_.size()) return std::nullopt;
  return groups_[index];
}

std::optional<std::string_view> Match::group(std::string_view name) const {
  auto it = names_->find(std::string(name));
  if (it == names_->end()) return std::nullopt;
  return group(static_cast<size_t>(it->second));
}

Result<Regex> Regex::compile(std::string_view pattern) {
  auto translated = Translator(pattern, true).run();
  if (!translated.ok()) return std::move(translated).error();
  auto re = build(*translated);
  if (!re->ok()) {
    // Describe the fault in the author's own terms: RE2's message quotes the pattern it saw,
    // which is the rewritten one unless the plain translation fails the same way.
    std::string description = re->error();
    auto plain = Translator(pattern, false).run();
    if (plain.ok()) {
      auto plain_re = build(*plain);
      if (!plain_re->ok()) description = plain_re->error();
    }
    return AppError::invalid(std::move(description));
  }
  Regex regex;
  regex.pattern_ = std::string(pattern);
  regex.re_ = std::move(re);
  return regex;
}

bool Regex::is_match(std::string_view text) const {
  return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED,
                    nullptr, 0);
}

std::optional<Match> Regex::find(std::string_view text, size_t from) const {
  if (from > text.size()) return std::nullopt;
  int count = 1 + re_->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> parts(static_cast<size_t>(count));
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(),
                  re2::RE2::UNANCHORED, parts.data(), count))
    return std::nullopt;
  Match match;
  match.names_ = &re_->NamedCapturingGroups();
  match.groups_.reserve(parts.size());
  for (const auto& part : parts) {
    if (part.data() == nullptr)
      match.groups_.emplace_back(std::nullopt);
    else
      match.groups_.emplace_back(std::string_view(part.data(), part.size()));
  }
  match.begin_ = static_cast<size_t>(parts[0].data() - text.data());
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

size_t Regex::group_count() const { return static_cast<size_t>(re_->NumberOfCapturingGroups()); }

std::optional<size_t> Regex::group_index(std::string_view name) const {
  const auto& names = re_->NamedCapturingGroups();
  auto it = names.find(std::string(name));
  if (it == names.end()) return std::nullopt;
  return static_cast<size_t>(it->second);
}

// ---- RegexSet ----------------------------------------------------------------------------------

struct RegexSet::Engine {
  explicit Engine(const re2::RE2::Options& options) : set(options, re2::RE2::UNANCHORED) {}
  re2::RE2::Set set;
};

std::optional<RegexSet> RegexSet::build(const std::vector<const Regex*>& patterns) {
  RegexSet out;
  out.size_ = patterns.size();
  if (patterns.empty()) return out;
  re2::RE2::Options options;
  options.set_log_errors(false);
  // The combined automaton of hundreds of patterns needs more room than one pattern does.
  options.set_max_mem(std::max<int64_t>(Regex::kSizeLimit, 64LL << 20));
  auto engine = std::make_shared<Engine>(options);
  for (const Regex* regex : patterns) {
    // The translated pattern, exactly as the single engine compiled it.
    if (engine->set.Add(regex->re_->pattern(), nullptr) < 0) return std::nullopt;
  }
  if (!engine->set.Compile()) return std::nullopt;
  out.engine_ = std::move(engine);
  return out;
}

std::optional<std::vector<int>> RegexSet::matching(std::string_view text) const {
  std::vector<int> hits;
  if (!engine_) return hits;
  re2::RE2::Set::ErrorInfo info{};
  if (!engine_->set.Match(re2::StringPiece(text.data(), text.size()), &hits, &info) &&
      info.kind != re2::RE2::Set::kNoError) {
    return std::nullopt;
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

}  // namespace odk::regex
