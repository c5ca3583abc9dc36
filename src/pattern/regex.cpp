// The plugin dialect over two engines: RE2 for texts of ASCII characters only, and PCRE2 with
// Unicode properties for the others (unicode_engine.h). The pattern is read once into its tree
// (syntax.h), and each engine's text is written from that (writer.h); CompiledForms keeps
// compiled forms by pattern text for an owner.
#include "pattern/regex.h"

#include <re2/re2.h>

#include <unordered_map>

#include "pattern/dialect.h"
#include "pattern/engines.h"
#include "pattern/syntax.h"
#include "pattern/writer.h"
#include "util/mutex.h"

namespace odk::regex {

re2::RE2::Options re2_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(Regex::kSizeLimit);
  return options;
}

namespace {

std::unique_ptr<re2::RE2> build(const std::string& translated) {
  return std::make_unique<re2::RE2>(translated, re2_options());
}

// Describes a refused pattern in the author's own terms: RE2's description of the pattern as the
// author wrote it, when RE2 refuses that too; else `otherwise`. (RE2's message quotes the text it
// saw, and the text written from the tree is not the author's.)
AppError described(std::string_view pattern, const std::string& otherwise) {
  auto as_written = build(re2_spelling(pattern));
  return AppError::invalid(as_written->ok() ? otherwise : as_written->error());
}

}  // namespace

bool Regex::Engines::search(std::string_view text, size_t from, size_t wanted,
                            Groups& groups) const {
  if (unicode && !is_ascii(text)) {
    Outcome outcome = unicode->search(text, from, wanted, groups);
    if (outcome == Outcome::kUndecided && !re2_exact)
      outcome = unicode->search_by_automaton(text, from, wanted, groups);
    if (outcome != Outcome::kUndecided) return outcome == Outcome::kMatch;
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

std::optional<std::string_view> Match::group(size_t index) const {
  if (index >= groups_.size()) return std::nullopt;
  return groups_[index];
}

std::optional<std::string_view> Match::group(std::string_view name) const {
  auto it = names_->find(std::string(name));
  if (it == names_->end()) return std::nullopt;
  return group(static_cast<size_t>(it->second));
}

struct CompiledForms::Kept {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  Mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Regex::Engines>, Hash, std::equal_to<>>
      forms ODK_GUARDED_BY(mutex);

  void drop_unheld_locked() ODK_REQUIRES(mutex) {
    std::erase_if(forms, [](const auto& entry) { return entry.second.use_count() == 1; });
  }
};

CompiledForms::CompiledForms() : kept_(std::make_unique<Kept>()) {}
CompiledForms::~CompiledForms() = default;

Result<Regex> CompiledForms::compile(std::string_view pattern) {
  {
    MutexLock lock(kept_->mutex);
    if (auto it = kept_->forms.find(pattern); it != kept_->forms.end()) {
      Regex regex;
      regex.pattern_ = std::string(pattern);
      regex.engines_ = it->second;
      return regex;
    }
  }
  auto compiled = Regex::compile(pattern);
  if (!compiled.ok()) return compiled;
  MutexLock lock(kept_->mutex);
  if (kept_->forms.size() >= kLimit) kept_->drop_unheld_locked();
  if (kept_->forms.size() < kLimit) kept_->forms.emplace(std::string(pattern), compiled->engines_);
  return compiled;
}

void CompiledForms::drop_unheld() {
  MutexLock lock(kept_->mutex);
  kept_->drop_unheld_locked();
}

Result<Regex> Regex::compile(std::string_view pattern) {
  auto syntax = parse_pattern(pattern);
  if (!syntax.ok()) {
    const std::string& reason = syntax.error().detail();
    if (reason == kLookAround || reason == kBackReference) return std::move(syntax).error();
    return described(pattern, reason);
  }
  auto translated = write_pattern(*syntax, Target::kRe2);
  if (!translated.ok()) return std::move(translated).error();
  auto re = build(translated->text);
  if (!re->ok()) return described(pattern, re->error());
  auto engines = std::make_shared<Engines>();
  engines->re = std::move(re);
  engines->re2_exact = !translated->ascii_class && !translated->boundary;
  engines->ascii = AsciiMatcher::build(*syntax);
  engines->required = required_pieces(syntax->root);
  // A pattern of ASCII characters may still meet texts with other characters.
  auto pcre = write_pattern(*syntax, Target::kPcre2);
  if (pcre.ok())
    engines->unicode.emplace(std::move(pcre->text),
                             static_cast<uint32_t>(engines->re->NumberOfCapturingGroups()) +
                                 (pcre->word_class_group ? 1 : 0));
  if (!engines->re2_exact) {
    // Nothing could stand in for PCRE2 on texts with other characters than ASCII: a pattern it
    // refuses is refused here, with the reason.
    if (!engines->unicode) return std::move(pcre).error();
    ODK_TRY(engines->unicode->compile_now());
  }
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

}  // namespace odk::regex
