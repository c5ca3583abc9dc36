// The program's answers against a reference: PCRE2 with UTF and Unicode properties, given each
// generated pattern written by hand in its own syntax, with the dialect's meanings of \b \w \d \s
// spelled out as look-arounds and property classes. Patterns mix boundaries, classes and their
// negations, properties, case folding, extended mode and counts; texts mix ASCII with accented
// letters, other digits, no-break spaces and the characters that fold to ASCII letters.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pattern/dialect.h"
#include "pattern/regex.h"

namespace odk::regex {
namespace {

constexpr const char* kWord = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
constexpr const char* kNotWord = "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
constexpr const char* kSpace =
    "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}]";
constexpr const char* kNotSpace =
    "[^\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}]";

// A piece of a pattern as the dialect writes it and as the reference reads the same meaning.
struct Piece {
  std::string dialect;
  std::string reference;
};

struct Reference {
  struct Free {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  std::unique_ptr<pcre2_code, Free> code;

  explicit Reference(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset,
                             nullptr));
  }

  // The span of the leftmost match; none without one; undecided (false) on an engine error.
  bool find(const std::string& text, std::optional<std::pair<size_t, size_t>>& span) const {
    struct FreeData {
      void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
    };
    std::unique_ptr<pcre2_match_data, FreeData> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               0, 0, data.get(), nullptr);
    span.reset();
    if (rc == PCRE2_ERROR_NOMATCH) return true;
    if (rc < 0) return false;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    span = std::make_pair(ovector[0], ovector[1]);
    return true;
  }
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  // A whole pattern, with its flags in front.
  Piece pattern() {
    extended_ = chance(20);
    const bool folded = chance(35);
    Piece out;
    if (folded) out = {"(?i)", "(?i)"};
    if (extended_) out.dialect += "(?x)";
    if (chance(10)) append(out, {"^", "^"});
    append(out, alternation(0));
    if (chance(10)) append(out, {"$", "$"});
    if (extended_ && chance(50)) out.dialect += " # a note";
    return out;
  }

  std::string text(bool ascii) {
    static const std::vector<std::string> kAscii = {"a", "b", "x", "A", "B", "X", "1", "7", " ",
                                                    "_", "-", "#", "k", "K", "s", "S", "ab"};
    static const std::vector<std::string> kOther = {
        "\xC3\xA9",          // é
        "\xC3\x89",          // É
        "\xC3\x9F",          // ß
        "\xD9\xA3",          // ARABIC-INDIC DIGIT THREE
        "\xC2\xA0",          // NO-BREAK SPACE
        "\xE2\x84\xAA",      // KELVIN SIGN
        "\xC5\xBF",          // LATIN SMALL LETTER LONG S
        "e\xCC\x81",         // e and a combining acute accent
        "\xC2\xB2",          // SUPERSCRIPT TWO
        "\xE2\x80\xBF",      // UNDERTIE, a connector
        "\xCE\xA3\xCF\x83",  // Σσ
    };
    std::string out;
    const int length = pick(12);
    for (int i = 0; i < length; ++i) {
      if (!ascii && chance(35))
        out += kOther[static_cast<size_t>(pick(static_cast<int>(kOther.size())))];
      else
        out += kAscii[static_cast<size_t>(pick(static_cast<int>(kAscii.size())))];
    }
    return out;
  }

 private:
  bool chance(int percent) { return pick(100) < percent; }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void append(Piece& to, const Piece& more) {
    if (extended_ && !to.dialect.empty() && chance(40)) to.dialect += ' ';
    to.dialect += more.dialect;
    to.reference += more.reference;
  }

  Piece alternation(int depth) {
    Piece out = sequence(depth);
    while (chance(depth == 0 ? 30 : 20)) {
      out.dialect += '|';
      out.reference += '|';
      append(out, sequence(depth));
    }
    return out;
  }

  Piece sequence(int depth) {
    Piece out;
    const int count = 1 + pick(4);
    for (int i = 0; i < count; ++i) append(out, quantified(depth));
    return out;
  }

  Piece quantified(int depth) {
    bool zero_width = false;
    Piece atom = this->atom(depth, zero_width);
    if (zero_width || chance(60)) return atom;
    static const std::vector<Piece> kQuantifiers = {
        {"?", "?"},         {"*", "*"},       {"+", "+"},
        {"{2}", "{2}"},     {"{02}", "{2}"},  {"{1,2}", "{1,2}"},
        {"{0,3}", "{0,3}"}, {"{2,}", "{2,}"}, {"{001,02}", "{1,2}"},
        {"+?", "+?"},       {"*?", "*?"},     {"??", "??"},
    };
    const Piece& q = kQuantifiers[static_cast<size_t>(pick(static_cast<int>(kQuantifiers.size())))];
    // The reference quantifies a group, so that an atom spelled as several items stays one.
    return {atom.dialect + q.dialect, "(?:" + atom.reference + ")" + q.reference};
  }

  Piece atom(int depth, bool& zero_width) {
    switch (pick(depth < 2 ? 8 : 6)) {
      case 0:
      case 1: return literal();
      case 2: return perl_class();
      case 3:
        zero_width = true;
        return chance(70) ? Piece{"\\b", boundary(true)} : Piece{"\\B", boundary(false)};
      case 4: return bracket();
      case 5: return property();
      default: return group(depth + 1);
    }
  }

  Piece literal() {
    static const std::vector<Piece> kLiterals = {
        {"a", "a"},
        {"b", "b"},
        {"x", "x"},
        {"A", "A"},
        {"k", "k"},
        {"s", "s"},
        {"1", "1"},
        {"_", "_"},
        {"-", "-"},
        {".", "."},
        {"\\.", "\\."},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC3\x89", "\xC3\x89"},
        {"\xCF\x83", "\xCF\x83"},
    };
    Piece p = kLiterals[static_cast<size_t>(pick(static_cast<int>(kLiterals.size())))];
    if (chance(10)) p = extended_ ? Piece{"\\ ", " "} : Piece{" ", " "};
    if (chance(5)) p = extended_ ? Piece{"\\#", "#"} : Piece{"#", "#"};
    return p;
  }

  Piece perl_class() {
    switch (pick(6)) {
      case 0: return {"\\w", kWord};
      case 1: return {"\\W", kNotWord};
      case 2: return {"\\d", "\\p{Nd}"};
      case 3: return {"\\D", "\\P{Nd}"};
      case 4: return {"\\s", kSpace};
      default: return {"\\S", kNotSpace};
    }
  }

  static std::string boundary(bool at) {
    const std::string w = kWord;
    if (at) return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
    return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
  }

  Piece property() {
    static const std::vector<Piece> kProperties = {
        {"\\p{Lu}", "\\p{Lu}"}, {"\\p{Ll}", "\\p{Ll}"}, {"\\P{Lu}", "\\P{Lu}"},
        {"\\pL", "\\pL"},       {"\\p{Nd}", "\\p{Nd}"}, {"\\p{Greek}", "\\p{Greek}"},
    };
    return kProperties[static_cast<size_t>(pick(static_cast<int>(kProperties.size())))];
  }

  // A class of a few members; the reference reads each member on its own, and a negated class as
  // one character that is none of them.
  Piece bracket() {
    static const std::vector<Piece> kMembers = {
        {"a-f", "[a-f]"},
        {"x", "x"},
        {"K", "K"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\\d", "\\p{Nd}"},
        {"\\w", kWord},
        {"\\s", kSpace},
        {"\\W", kNotWord},
        {"\\S", kNotSpace},
        {"\\p{Lu}", "\\p{Lu}"},
        {"\\pL", "\\pL"},
        {" ", " "},
        {"#", "#"},
        {"\\-", "-"},
        {"[:digit:]", "[0-9]"},
    };
    const bool negated = chance(35);
    Piece out{negated ? "[^" : "[", ""};
    std::string members;
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) {
      const Piece& m = kMembers[static_cast<size_t>(pick(static_cast<int>(kMembers.size())))];
      out.dialect += m.dialect;
      members += (i ? "|" : "") + m.reference;
    }
    out.dialect += ']';
    out.reference = negated ? "(?!" + members + ")(?s:.)" : "(?:" + members + ")";
    return out;
  }

  Piece group(int depth) {
    Piece inner = alternation(depth);
    switch (pick(4)) {
      case 0: return {"(" + inner.dialect + ")", "(" + inner.reference + ")"};
      case 1: return {"(?:" + inner.dialect + ")", "(?:" + inner.reference + ")"};
      case 2: return {"(?i:" + inner.dialect + ")", "(?i:" + inner.reference + ")"};
      default: return {"(?P<g>" + inner.dialect + ")", "(" + inner.reference + ")"};
    }
  }

  std::mt19937 random_;
  bool extended_ = false;
};

// Refusals the dialect documents, which the reference would take.
bool documented_refusal(const AppError& error) {
  return error.detail().find("cannot be case-insensitive") != std::string::npos ||
         error.detail().find("duplicate capture group name") != std::string::npos;
}

TEST(PatternDifferential, AnswersAsTheUnicodeReferenceDoes) {
  for (uint32_t seed : {1u, 2u}) {
    Generator generator(seed);
    for (int round = 0; round < 400; ++round) {
      const Piece pattern = generator.pattern();
      auto regex = Regex::compile(pattern.dialect);
      if (!regex.ok()) {
        EXPECT_TRUE(documented_refusal(regex.error()))
            << pattern.dialect << ": " << regex.error().display();
        continue;
      }
      const Reference reference(pattern.reference);
      ASSERT_TRUE(reference.code) << pattern.reference;
      for (int t = 0; t < 10; ++t) {
        const std::string text = generator.text(t % 2 == 0);
        std::optional<std::pair<size_t, size_t>> expected;
        if (!reference.find(text, expected)) continue;
        const auto found = regex->find(text);
        std::optional<std::pair<size_t, size_t>> got;
        if (found) got = std::make_pair(found->begin(), found->end());
        EXPECT_EQ(got, expected) << "pattern " << pattern.dialect << "\nreference "
                                 << pattern.reference << "\ntext " << text;
        EXPECT_EQ(regex->is_match(text), expected.has_value())
            << "pattern " << pattern.dialect << "\ntext " << text;
      }
    }
  }
}

}  // namespace
}  // namespace odk::regex
