#include "pattern/unicode_engine.h"

#include <algorithm>
#include <array>

namespace odk::regex {
namespace {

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
struct CompileContextFree {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextFree>;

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
  // Without auto-possessification: PCRE2 10.42 makes `\P{Lu}?` possessive before `\P{Nd}`,
  // although one character can be both ("\P{Lu}?\P{Nd}$" would not match "é").
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX |
                           PCRE2_NO_AUTO_POSSESS | (automaton ? 0 : PCRE2_MATCH_INVALID_UTF);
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

Outcome search_unicode(const pcre2_code* c, std::string_view text, size_t from, uint32_t options,
                       size_t wanted, Groups& groups, pcre2_match_context* context) {
  thread_local MatchData data;
  pcre2_match_data* md = data.get(static_cast<uint32_t>(wanted));
  int rc = pcre2_match(c, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, options, md,
                       context);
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

}  // namespace

const pcre2_code* UnicodeEngine::code() const {
  std::call_once(compiled_, [this] {
    if (!code_ && !pattern_.empty()) code_ = compile_pcre(pattern_, groups_).code;
    if (code_) pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);  // else the interpreter runs
  });
  return code_.get();
}

Status UnicodeEngine::compile_now() {
  Compiled compiled = compile_pcre(pattern_, groups_);
  if (!compiled.code) return AppError::invalid(pcre_refusal(compiled.error));
  code_ = std::move(compiled.code);
  return {};
}

Outcome UnicodeEngine::search(std::string_view text, size_t from, size_t wanted,
                              Groups& groups) const {
  const pcre2_code* c = code();
  if (!c) return Outcome::kUndecided;
  return search_unicode(c, text, from, 0, wanted, groups, match_contexts().search.get());
}

Outcome UnicodeEngine::search_by_automaton(std::string_view text, size_t from, size_t wanted,
                                           Groups& groups) const {
  const pcre2_code* c = code();
  std::call_once(automaton_compiled_,
                 [this] { automaton_code_ = compile_pcre(pattern_, groups_, true).code; });
  const pcre2_code* automaton = automaton_code_.get();
  if (!c || !automaton) return Outcome::kUndecided;
  thread_local MatchData data;
  thread_local std::vector<int> workspace(1024);
  pcre2_match_data* md = data.get(1);
  int rc = 0;
  for (;;) {
    rc = pcre2_dfa_match(automaton, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                         md, match_contexts().automaton.get(), workspace.data(), workspace.size());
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

}  // namespace odk::regex
