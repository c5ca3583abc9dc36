// The pattern layer on any pattern and text ("pattern\0text"): every engine that may answer gives
// the same answer. On an ASCII text the small matcher (when it takes the pattern), is_match and
// find (RE2) agree; on any text is_match and find agree, a match lies inside the text and a search
// from its start finds it again; the syntax tree counts the groups the engines count; and the
// prefilter never rules out a pattern that matches, on the text and on the text with k and s
// written as the characters outside ASCII that fold with them.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "pattern/ascii_matcher.h"
#include "pattern/dialect.h"
#include "pattern/prefilter.h"
#include "pattern/regex.h"
#include "pattern/syntax.h"

namespace {

constexpr size_t kMaxPattern = 256;
constexpr size_t kMaxText = 2048;

// The text with each k written as the Kelvin sign and each s as the long s.
std::string with_folding_letters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == 'k' || c == 'K')
      out += "\xE2\x84\xAA";
    else if (c == 's' || c == 'S')
      out += "\xC5\xBF";
    else
      out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using odk::fuzz::check;
  const std::string_view input = odk::fuzz::as_text(data, size);
  const size_t split = input.find('\0');
  if (split == std::string_view::npos || split > kMaxPattern) return 0;
  const std::string pattern(input.substr(0, split));
  const std::string text(input.substr(split + 1, kMaxText));
  auto re = odk::regex::Regex::compile(pattern);
  if (!re.ok()) return 0;
  const std::string detail = "pattern: " + pattern + "\ntext: " + text;

  const bool matches = re->is_match(text);
  const auto found = re->find(text);
  check(matches == found.has_value(), "is_match and find agree", detail);
  if (found) {
    check(found->begin() <= found->end() && found->end() <= text.size(),
          "a match lies inside the text", detail);
    const auto again = re->find(text, found->begin());
    check(again && again->begin() == found->begin(), "a search from a match's start finds it",
          detail);
  }
  if (auto syntax = odk::regex::parse_pattern(pattern); syntax.ok())
    check(static_cast<size_t>(syntax->groups) == re->group_count(),
          "the tree counts the groups the engines count", detail);
  if (odk::regex::is_ascii(text)) {
    if (auto small = odk::regex::AsciiMatcher::build(pattern))
      check(small->matches(text) == matches, "the small matcher agrees with the engines", detail);
  }
  const odk::regex::Regex* one = &*re;
  const odk::regex::Prefilter prefilter({one});
  for (const std::string& searched : {text, with_folding_letters(text)}) {
    if (!re->is_match(searched)) continue;
    const auto candidates = prefilter.candidates(searched);
    check(std::find(candidates.begin(), candidates.end(), 0) != candidates.end(),
          "the prefilter keeps a pattern that matches",
          "pattern: " + pattern + "\ntext: " + searched);
  }
  return 0;
}
