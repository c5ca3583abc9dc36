// The pattern table and the line-by-line scan.
#include "library/personal_data_scan.h"

#include <cstdlib>
#include <utility>

#include "parse/line_records.h"
#include "util/text.h"

namespace odk::library {
namespace {

struct PatternText {
  std::string_view label;
  std::string_view expression;
  bool (*check)(std::string_view);
};

constexpr PatternText kPatternTexts[] = {
    {"IBAN", R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,4})?\b)", iban_ok},
    {"card number", R"(\b\d{4}[ -]\d{4}[ -]\d{4}[ -]\d{1,7}\b)", always},
    {"account, card or phone number", R"(\b\d{9,}\b)", always},
    {"phone number", R"(\+\d{1,3}[ -]?\(?\d{2,5}\)?[ -]?\d{3,5}[ -]?\d{3,5}\b)", always},
    {"email address", R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+)", always},
    {"PAN (India)", R"(\b[A-Z]{3}[ABCFGHLJPT][A-Z]\d{4}[A-Z]\b)", always},
    {"SSN (US)", R"(\b\d{3}-\d{2}-\d{4}\b)", always},
    {"NI number (UK)", R"(\b[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z] ?\d{2} ?\d{2} ?\d{2} ?[A-D]\b)",
     always},
    {"name", R"(\b(?:Mr|Mrs|Ms|Miss|Dr|Shri|Smt|Kumari|Herr|Frau)\.? [A-Z][a-z]+)", always},
    {"name",
     R"((?i:dear|customer name|account holder|holder name|nominee)\s*[:=]?\s+[A-Z][a-z]+ [A-Z][a-z]+)",
     always},
};

// Every edge \b of the table stands next to a word character of the match, so "a boundary
// there" is "a non-word character or the end of the line beyond it". Matching one such character
// outside group 1 keeps the engine's leftmost-first choice of the match itself.
std::string unicode_bounded(std::string_view expression) {
  // The rewrite works on the written text, so it only takes effect when the two characters "\b"
  // are the very first or very last ones. All ten table rows begin with "\b" except the email row,
  // and five rows end with it.
  const bool leading = expression.starts_with("\\b");
  const bool trailing = expression.ends_with("\\b");
  if (leading) expression.remove_prefix(2);
  if (trailing) expression.remove_suffix(2);
  // Example: "\b\d{3}-\d{2}-\d{4}\b" becomes "(?:^|\W)(\d{3}-\d{2}-\d{4})(?:\W|$)". The email
  // expression has neither edge and becomes just "(…)", so group 1 still exists for the scan to
  // read.
  std::string out = leading ? "(?:^|\\W)(" : "(";
  out.append(expression);
  out += trailing ? ")(?:\\W|$)" : ")";
  return out;
}

// Each entry keeps the label and the expression as written, both views into the static table, and
// the compiled search uses the rewritten expression. The entries follow the table's order, which
// decides which pattern claims a stretch of a line first.
std::vector<ScanPattern> build_patterns() {
  std::vector<ScanPattern> patterns;
  for (const PatternText& p : kPatternTexts) {
    auto compiled = regex::Regex::compile(unicode_bounded(p.expression));
    // The expressions are fixed; a failure here is a programming error no input can reach.
    if (!compiled.ok()) std::abort();
    patterns.push_back({p.label, p.expression, std::move(compiled).value(), p.check});
  }
  return patterns;
}

// The count goes up once per decode_utf8 call, and that call moves pos past one character. The
// result is a count of characters, not bytes.
size_t char_count(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); ++count) text::decode_utf8(s, pos);
  return count;
}

// The first two characters stay as they are, then one '*' stands for each further character, at
// most 12. Example: "123-45-6789" (11 characters) gives "12*********". A 17-character e-mail
// address gives "al" followed by 12 stars.
std::string excerpt(std::string_view match) {
  std::string out;
  size_t pos = 0;
  for (int i = 0; i < 2 && pos < match.size(); ++i) {
    const size_t start = pos;
    text::decode_utf8(match, pos);
    out.append(match.substr(start, pos - start));
  }
  const size_t rest = char_count(match.substr(pos));
  out.append(rest < 12 ? rest : 12, '*');
  return out;
}

// Byte offsets into the current line, half-open.
struct Span {
  size_t begin;
  size_t end;
};

// This is a half-open intersection test, so a span that only touches another (one's end equals the
// other's begin) does not overlap it.
bool overlaps(const std::vector<Span>& covered, size_t begin, size_t end) {
  for (const Span& s : covered)
    if (s.begin < end && s.end > begin) return true;
  return false;
}

}  // namespace

std::span<const ScanPattern> scan_patterns() {
  // The function-local static is built once, on the first call. The language makes that first
  // initialisation thread-safe, and the span returned views this vector for the rest of the
  // program.
  static const std::vector<ScanPattern> kPatterns = build_patterns();
  return kPatterns;
}

bool always(std::string_view /*match*/) { return true; }

bool iban_ok(std::string_view match) {
  std::u32string chars;
  // White space is skipped, so "GB82 WEST …" is read the same as "GB82WEST…".
  for (size_t pos = 0; pos < match.size();) {
    char32_t c = text::decode_utf8(match, pos);
    if (!text::is_white_space(c)) chars.push_back(c);
  }
  // At least 15 characters are required, and that also makes substr(4) on the next line valid.
  if (chars.size() < 15) return false;
  // The country code and check digits move to the end. Letters then count as 10 to 35 in a number
  // that, when correct, leaves remainder 1 modulo 97.
  std::u32string moved = chars.substr(4) + chars.substr(0, 4);
  int remainder = 0;
  for (char32_t c : moved) {
    int value;
    if (c >= U'0' && c <= U'9')
      value = static_cast<int>(c - U'0');
    else if (c >= U'A' && c <= U'Z')
      value = static_cast<int>(c - U'A') + 10;
    else
      return false;
    // A letter's value has two decimal digits and is folded in one digit at a time, tens first.
    // For example 'G' (16) feeds 1 and then 6. The remainder stays below 97, so the int never
    // overflows however long the match.
    if (value >= 10) remainder = (remainder * 10 + value / 10) % 97;
    remainder = (remainder * 10 + value % 10) % 97;
  }
  return remainder == 1;
}

std::vector<Finding> personal_data_findings(std::string_view text) {
  std::vector<Finding> findings;
  const auto patterns = scan_patterns();
  uint32_t number = 0;
  for (std::string_view line : parse::split_lines(text)) {
    ++number;
    // Spans are kept per line, so only findings on the same line can block a match.
    std::vector<Span> covered;
    for (const ScanPattern& pattern : patterns) {
      size_t from = 0;
      while (from <= line.size()) {
        auto found = pattern.search.find(line, from);
        if (!found) break;
        // Group 1 is the match without the boundary characters around it. It is a view into line,
        // so its offset is a pointer difference.
        const std::string_view match = *found->group(1);
        const size_t begin = static_cast<size_t>(match.data() - line.data());
        const size_t end = begin + match.size();
        // Group 1 is never empty, so the search always moves on.
        from = end;
        // A refused or overlapping match records no span, so later patterns may still claim the
        // same text.
        if (overlaps(covered, begin, end) || !pattern.check(match)) continue;
        covered.push_back({begin, end});
        findings.push_back({number, pattern.label, excerpt(match)});
      }
    }
  }
  return findings;
}

std::string finding_message(const Finding& finding) {
  return "Line " + std::to_string(finding.line) + ": looks like personal data (" +
         std::string(finding.label) + ": " + finding.excerpt +
         "). Remove it, or use a pattern like \\d+ instead.";
}

}  // namespace odk::library
