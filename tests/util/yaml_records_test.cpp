/*
 * Checks the typed readers over yaml::Node: scalar readers for text, booleans, integers of several
 * widths, floats and optional text; read_variant, which returns the index of a word; Record, which
 * fills a struct from required, defaulted and optional keys and reports the first problem; and
 * list_reader's handling of null. Each scalar or variant case parses "v: " plus the value, so the
 * error columns point into the value.
 */
#include "util/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "yaml_fixture.h"

namespace odk::yaml {
namespace {

using testing::must_parse;

TEST(YamlRead, TypedScalars) {
  struct Case {
    const char* name;
    const char* value;  // the YAML text after "v: "
    std::string (*read)(const Node&);
    const char* expected;
  };
  // A read text is given the prefix "text ", so it can never be mistaken for an error detail in
  // the expected string.
  auto text = [](const Node& n) {
    auto r = read_text(n);
    return r.ok() ? "text " + *r : r.error().detail();
  };
  auto flag = [](const Node& n) {
    auto r = read_bool(n);
    return r.ok() ? std::string(*r ? "true" : "false") : r.error().detail();
  };
  auto u16 = [](const Node& n) {
    auto r = read_u16(n);
    return r.ok() ? std::to_string(*r) : r.error().detail();
  };
  auto u32 = [](const Node& n) {
    auto r = read_u32(n);
    return r.ok() ? std::to_string(*r) : r.error().detail();
  };
  auto i64 = [](const Node& n) {
    auto r = read_i64(n);
    return r.ok() ? std::to_string(*r) : r.error().detail();
  };
  // NaN is mapped to a fixed word, and other values are printed with %g, so -12.5e1 prints as -125
  // and .5 as 0.5.
  auto f64 = [](const Node& n) {
    auto r = read_f64(n);
    if (!r.ok()) return r.error().detail();
    if (std::isnan(*r)) return std::string("nan");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", *r);
    return std::string(buffer);
  };
  auto optional_text = [](const Node& n) {
    auto r = read_optional_text(n);
    if (!r.ok()) return r.error().detail();
    return r->has_value() ? "text " + **r : std::string("none");
  };
  const Case cases[] = {
      {"text as written", "  1.50", text, "text 1.50"},
      {"plain true is text", "true", text, "text true"},
      {"quoted text", "'it''s'", text, "text it's"},
      {"null is not text", "~", text, "invalid type: null, expected a string at line 1 column 4"},
      {"empty is not text", "", text, "invalid type: null, expected a string at line 1 column 1"},
      {"empty before another key", "\nw: 1", text,
       "invalid type: null, expected a string at line 1 column 1"},
      {"a list is not text", "[a]", text,
       "invalid type: sequence, expected a string at line 1 column 4"},
      {"a map is not text", "{a: 1}", text,
       "invalid type: map, expected a string at line 1 column 4"},
      {"nUlL is none", "nUlL", optional_text, "none"},
      {"quoted null is text", "'null'", optional_text, "text null"},
      {"yes", "yes", flag, "true"},
      {"Off", "Off", flag, "false"},
      {"TRUE", "TRUE", flag, "true"},
      {"quoted true", "\"true\"", flag,
       "invalid type: string \"true\", expected a boolean at line 1 column 4"},
      {"a number as flag", "1", flag,
       "invalid type: integer `1`, expected a boolean at line 1 column 4"},
      {"port 65535", "65535", u16, "65535"},
      {"port 0", "0", u16, "0"},
      {"hex", "0x10", u16, "16"},
      {"octal", "0o17", u16, "15"},
      {"binary", "0b101", u16, "5"},
      {"plus sign", "+7", u16, "7"},
      {"port 65536", "65536", u16,
       "invalid value: integer `65536`, expected u16 at line 1 column 4"},
      {"port -1", "-1", u16, "invalid value: integer `-1`, expected u16 at line 1 column 4"},
      {"port 1.5", "1.5", u16,
       "invalid type: floating point `1.5`, expected u16 at line 1 column 4"},
      {"leading zero", "0123", u16,
       "invalid type: string \"0123\", expected u16 at line 1 column 4"},
      {"quoted number", "'5'", u16, "invalid type: string \"5\", expected u16 at line 1 column 4"},
      {"u32 max", "4294967295", u32, "4294967295"},
      {"u32 past max", "4294967296", u32,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 4"},
      {"beyond 64 bits", "99999999999999999999", u32,
       "invalid value: integer `99999999999999999999`, expected u32 at line 1 column 4"},
      {"i64 min", "-9223372036854775808", i64, "-9223372036854775808"},
      {"i64 past min", "-9223372036854775809", i64,
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 4"},
      {"float", "-12.5e1", f64, "-125"},
      {"float from integer", "42", f64, "42"},
      {"leading dot", ".5", f64, "0.5"},
      {"infinity", "-.inf", f64, "-inf"},
      {"not a number", ".NaN", f64, "nan"},
      {"word as float", "abc", f64,
       "invalid type: string \"abc\", expected f64 at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // find must succeed before it is dereferenced, so a case whose key is missing stops at the
    // assertion instead.
    const Node root = must_parse(std::string("v: ") + c.value);
    ASSERT_NE(root.find("v"), nullptr);
    EXPECT_EQ(c.read(*root.find("v")), c.expected);
  }
}

TEST(YamlRead, Variants) {
  // The result is the word's position in the list, so crDr gives 3. A tag (!balance) or quotes
  // still match, but the match is case-sensitive; a list of two words is joined with "or" in the
  // error, and a longer list is given in full.
  constexpr std::string_view kSigns[] = {"auto", "debitCredit", "signed", "crDr", "balance"};
  constexpr std::string_view kSignIn[] = {"password", "microsoft"};
  struct Case {
    const char* value;
    std::span<const std::string_view> words;
    const char* expected;
  };
  const Case cases[] = {
      {"crDr", kSigns, "3"},
      {"!balance", kSigns, "4"},
      {"'signed'", kSigns, "2"},
      {"DebitCredit", kSigns,
       "unknown variant `DebitCredit`, expected one of `auto`, `debitCredit`, `signed`, `crDr`, "
       "`balance` at line 1 column 4"},
      {"Microsoft", kSignIn,
       "unknown variant `Microsoft`, expected `password` or `microsoft` at line 1 column 4"},
      {"[a]", kSignIn, "invalid type: sequence, expected enum SignIn at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Node root = must_parse(std::string("v: ") + c.value);
    // "enum SignIn" is only the type name shown when the value is not a scalar.
    auto r = read_variant(*root.find("v"), c.words, "enum SignIn");
    EXPECT_EQ(r.ok() ? std::to_string(*r) : r.error().detail(), c.expected);
  }
}

// A sample record with one field for each way of reading: required, defaulted list, optional, and
// defaulted number.
struct Pdf {
  std::string start;
  std::vector<std::string> end;
  std::optional<std::string> sheet;
  uint32_t version = 0;
};

// The keys that Record accepts, in the order in which the unknown-field error lists them.
constexpr std::string_view kPdfKeys[] = {"start", "end", "sheet", "version"};

// Reads every field through Record and then asks finish for the outcome; the struct is copied out
// even when finish reports a problem.
std::string read_pdf(std::string_view text, UnknownKeys unknown, Pdf* out = nullptr) {
  const Node root = must_parse(text);
  Record r(root, "struct Pdf", kPdfKeys, unknown);
  Pdf pdf;
  pdf.start = r.required("start", read_text);
  pdf.end = r.value_or("end", std::vector<std::string>{"default"}, read_text_list);
  pdf.sheet = r.optional("sheet", read_text);
  pdf.version = r.value_or("version", uint32_t{1}, read_u32);
  Status done = r.finish();
  if (out) *out = pdf;
  return done.ok() ? "<ok>" : done.error().detail();
}

TEST(YamlRecord, ReportsTheFirstProblemInTextOrder) {
  struct Case {
    const char* name;
    const char* text;
    UnknownKeys unknown;
    const char* error;
  };
  const Case cases[] = {
      {"complete", "start: s\nend: [e]\nsheet: x\nversion: 2\n", UnknownKeys::kReject, "<ok>"},
      {"unknown key refused", "start: s\npatern: x\n", UnknownKeys::kReject,
       "unknown field `patern`, expected one of `start`, `end`, `sheet`, `version` at line 2 "
       "column 1"},
      {"unknown key skipped", "start: s\npatern: {deep: [1]}\n", UnknownKeys::kSkip, "<ok>"},
      {"missing required key", "end: []\n", UnknownKeys::kReject,
       "missing field `start` at line 1 column 1"},
      {"bad value before an unknown key", "version: x\nbogus: 1\nstart: s\n", UnknownKeys::kReject,
       "invalid type: string \"x\", expected u32 at line 1 column 10"},
      {"unknown key before a bad value", "bogus: 1\nversion: x\n", UnknownKeys::kReject,
       "unknown field `bogus`, expected one of `start`, `end`, `sheet`, `version` at line 1 column "
       "1"},
      {"bad value before a missing key", "end: 5\n", UnknownKeys::kReject,
       "invalid type: integer `5`, expected a sequence at line 1 column 6"},
      {"null for a defaulted list", "start: s\nend: ~\n", UnknownKeys::kReject,
       "invalid type: null, expected a sequence at line 2 column 6"},
      {"not a mapping", "[1]", UnknownKeys::kReject,
       "invalid type: sequence, expected struct Pdf at line 1 column 1"},
      {"keys of a nested mapping do not count", "base: &b {start: s}\n", UnknownKeys::kSkip,
       "missing field `start` at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_pdf(c.text, c.unknown), c.error);
  }
}

// When end and version are absent, their defaults {"default"} and 1 are used, and sheet: ~ leaves
// the optional empty.
TEST(YamlRecord, FillsDefaultsAndOptionalValues) {
  Pdf pdf;
  ASSERT_EQ(read_pdf("start: s\nsheet: ~\n", UnknownKeys::kReject, &pdf), "<ok>");
  EXPECT_EQ(pdf.start, "s");
  EXPECT_EQ(pdf.end, std::vector<std::string>{"default"});
  EXPECT_FALSE(pdf.sheet.has_value());
  EXPECT_EQ(pdf.version, 1u);

  // Keys brought in by a << merge count as the record's own, so start and version come from the
  // merged mapping, while end: [] replaces the default with an empty list.
  ASSERT_EQ(read_pdf("<<: {start: m, version: 7}\nend: []\nsheet: x\n", UnknownKeys::kReject, &pdf),
            "<ok>");
  EXPECT_EQ(pdf.start, "m");
  EXPECT_TRUE(pdf.end.empty());
  EXPECT_EQ(pdf.sheet, "x");
  EXPECT_EQ(pdf.version, 7u);
}

TEST(YamlRead, ListReaderTakesNullAsTheEmptyList) {
  struct Case {
    const char* text;
    const char* want;  // items joined by "|", or the error
  };
  const Case cases[] = {
      {"k:\n", ""},
      {"k: ~\n", ""},
      {"k: []\n", ""},
      {"k: [a, 'b']\n", "a|b"},
      {"k: a\n", "invalid type: string \"a\", expected a sequence at line 1 column 4"},
      {"k: [a, [b]]\n", "invalid type: sequence, expected a string at line 1 column 8"},
  };
  // The list reader built from read_text takes a missing or null value as an empty list. A scalar
  // fails as a whole, and a bad item fails at that item's own position, column 8.
  const auto reader = list_reader(read_text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = reader(*must_parse(c.text).find("k"));
    std::string got;
    if (!read.ok()) {
      got = read.error().detail();
    } else {
      for (size_t i = 0; i < read->size(); ++i) got += (i ? "|" : "") + (*read)[i];
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace odk::yaml
