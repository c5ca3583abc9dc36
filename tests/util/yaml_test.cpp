/*
 * Checks the YAML reader and writer of odk::yaml, with local copies of the parse helpers. The
 * reading tests cover merges, aliases, limits on nesting and alias expansion, duplicate keys,
 * error positions, typed scalar readers, variants, Record and list_reader. The writing tests build
 * or parse trees, write them, parse the output again and compare: texts that look like other types
 * must stay texts, block layout and empty collections, tags, invalid UTF-8, and keys too long for
 * the "key: value" form.
 */
#include "util/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace odk::yaml {
namespace {

// Returns "<ok>" when the text parses and the error detail otherwise; every failure must also be
// of kind kYamlRead.
std::string read_error(std::string_view text, ReadOptions options = {}) {
  auto r = parse(text, options);
  if (r.ok()) return "<ok>";
  EXPECT_EQ(r.error().kind(), AppError::Kind::kYamlRead);
  return r.error().detail();
}

// A failed parse is recorded as a test failure with its detail, and an empty Node is returned so
// that the caller can go on.
Node must_parse(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text << "\n" << (r.ok() ? "" : r.error().detail());
  return r.ok() ? *r : Node();
}

// A compact form of a tree for comparisons: {k: v, …}, [a, …], "text", plain, ~ for null.
std::string shape(const Node& n) {
  // Scalars are quoted only when not plain, so 'x' and x give different shapes, while every null
  // spelling prints as ~.
  switch (n.kind()) {
    case Node::Kind::kNull: return "~";
    case Node::Kind::kScalar: return n.plain() ? n.text() : "\"" + n.text() + "\"";
    case Node::Kind::kSequence: {
      std::string s = "[";
      for (size_t i = 0; i < n.items().size(); ++i) s += (i ? ", " : "") + shape(n.items()[i]);
      return s + "]";
    }
    case Node::Kind::kMapping: {
      std::string s = "{";
      for (size_t i = 0; i < n.entries().size(); ++i)
        s += (i ? ", " : "") + shape(n.entries()[i].key) + ": " + shape(n.entries()[i].value);
      return s + "}";
    }
  }
  return "?";
}

// Gives depth openers followed by depth closers; for example, nested("[", "]", 2) is "[[]]".
std::string nested(const std::string& open, const std::string& close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(Yaml, ReadsTreesWithMergesAndAliases) {
  struct Case {
    const char* name;
    const char* text;
    const char* shape;
  };
  // Merged keys come first and the mapping's own keys replace them: {<<: *b, x: 3} with b = {x: 1,
  // y: 2} reads as {y: 2, x: 3}. A quoted << is an ordinary key, and the null spellings are
  // matched regardless of case, while 'null' stays text.
  const Case cases[] = {
      {"scalars keep their style", "a: 1\nb: 'x'\nc: \"y\"\nd: |\n  z\n",
       "{a: 1, b: \"x\", c: \"y\", d: \"z\n\"}"},
      {"merge with an explicit key winning", "b: &b {x: 1, y: 2}\nc: {<<: *b, x: 3}",
       "{b: {x: 1, y: 2}, c: {y: 2, x: 3}}"},
      {"explicit key after the merge still wins", "b: &b {x: 1, y: 2}\nc:\n  <<: *b\n  y: 5\n",
       "{b: {x: 1, y: 2}, c: {x: 1, y: 5}}"},
      {"a list of merge maps, the earlier one winning",
       "p: &p {a: 1, b: 1}\nq: &q {b: 2, c: 2}\nr:\n  <<: [*p, *q]\n  d: 4\n",
       "{p: {a: 1, b: 1}, q: {b: 2, c: 2}, r: {a: 1, b: 1, c: 2, d: 4}}"},
      {"an inline merge map", "m:\n  <<: {k: v}\n  z: 1\n", "{m: {k: v, z: 1}}"},
      {"a quoted << is an ordinary key", "m: {'<<': 1}", "{m: {\"<<\": 1}}"},
      {"aliases share the anchored value", "a: &x [1, 2]\nb: *x\n", "{a: [1, 2], b: [1, 2]}"},
      {"null spellings", "a:\nb: ~\nc: null\nd: nUlL\ne: 'null'\nf: \"\"\n",
       "{a: ~, b: ~, c: ~, d: ~, e: \"null\", f: \"\"}"},
      {"a leading byte-order mark is skipped", "\xEF\xBB\xBFk: v", "{k: v}"},
      {"a document end marker is not a second document", "k: v\n...\n", "{k: v}"},
      {"nesting at the limit", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The depth case is built at run time and only has to parse, at exactly 64 levels.
    if (c.text == nullptr) {
      EXPECT_EQ(read_error(nested("[", "]", 64)), "<ok>");
      continue;
    }
    EXPECT_EQ(shape(must_parse(c.text)), c.shape);
  }
}

TEST(Yaml, RefusesWhatTheReaderSettingsForbid) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // Columns point at the offending token. In "{a: 1, a: 1}" the second a is column 8; in a merge,
  // the error points at the scalar (column 9, or column 18 for the item in the list). The 65th
  // "{a: " opener starts at 4 × 64 + 1 = 257. In the alias case the anchor fills levels 2 to 64
  // under the top mapping, so [*a] reaches 65. The NUL case passes a length of 13 so that the
  // embedded NULs stay in the string.
  const Case cases[] = {
      {"a repeated key", "a: 1\na: 2", "duplicate key `a` at line 2 column 1"},
      {"a repeated key with equal values", "x:\n  k: 1\n  k: 1\n",
       "duplicate key `k` at line 3 column 3"},
      {"a repeated key in a flow mapping", "{a: 1, a: 1}", "duplicate key `a` at line 1 column 8"},
      {"a repeated null key", "~: 1\nnull: 2", "duplicate key `null` at line 2 column 1"},
      {"two merge keys", "a: &a {x: 1}\nb:\n  <<: *a\n  <<: *a\n",
       "duplicate key `<<` at line 4 column 3"},
      {"a merge of a scalar", "a: {<<: 1}",
       "a merge key `<<` takes a mapping or a list of mappings at line 1 column 9"},
      {"a merge list holding a scalar", "a: {<<: [{x: 1}, 2]}",
       "a merge key `<<` takes a mapping or a list of mappings at line 1 column 18"},
      {"two documents", "a: 1\n---\nb: 2\n", "more than one YAML document at line 2 column 1"},
      {"an empty second document", "a: 1\n---\n", "more than one YAML document at line 2 column 1"},
      {"an empty text", "", "unexpected end of input: the text holds no YAML document"},
      {"only a comment", "# nothing\n", "unexpected end of input: the text holds no YAML document"},
      {"nesting one past the limit", nested("[", "]", 65),
       "the YAML text nests deeper than 64 levels at line 1 column 65"},
      {"mapping nesting one past the limit", nested("{a: ", "}", 65),
       "the YAML text nests deeper than 64 levels at line 1 column 257"},
      {"an alias nesting past the limit", "a: &a " + nested("[", "]", 63) + "\nb: [*a]\n",
       "expanding an alias nests deeper than 64 levels at line 2 column 5"},
      {"a mapping as a key", "? {a: 1}\n: 2\n", "mapping keys must be scalars at line 1 column 3"},
      {"invalid UTF-8", "a: b\nc: \xFF\n", "invalid UTF-8 at line 2 column 4"},
      {"a NUL character", std::string("a: b\nc: d\0\0{\n", 13),
       "a NUL character is not allowed at line 2 column 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.text), c.error);
  }
}

// Syntax errors are checked only for carrying a position; an alias to an undefined anchor must
// fail as well.
TEST(Yaml, ReportsSyntaxErrorsWithTheirPosition) {
  const std::string error = read_error("a: [1, 2\nb: 3\n");
  EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  EXPECT_NE(read_error("a: b: c\n").find("at line 1 column"), std::string::npos);
  EXPECT_NE(read_error("a: *nowhere\n"), "<ok>");
}

// allow_empty turns empty, comment-only or blank text into a null document, but a second document
// is still refused.
TEST(Yaml, AnEmptyTextIsANullDocumentWhenAllowed) {
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    SCOPED_TRACE(text);
    auto r = parse(text, {.allow_empty = true});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_EQ(read_error("a: 1\n---\nb: 2\n", {.allow_empty = true}),
            "more than one YAML document at line 2 column 1");
}

// Each anchor from "b" to "j" lists ten aliases of the previous one, so "j" would expand to 10^10
// scalars. Since each anchor is aliased exactly ten times, the per-anchor limit is not passed, and
// the event limit must stop the expansion within a second.
TEST(Yaml, RefusesAnAliasBombQuickly) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char name = 'b'; name <= 'j'; ++name) {
    bomb += std::string(1, name) + ": &" + name + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + prev;
    bomb += "]\n";
    prev = name;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string error = read_error(bomb);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_NE(error.find("expanding aliases takes more than 1000000 events"), std::string::npos)
      << error;
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

// One anchor aliased 100 times passes the limit of 10 per anchor.
TEST(Yaml, RefusesTooManyAliasesPerAnchor) {
  std::string text = "a: &a x\nb: [";
  for (int i = 0; i < 100; ++i) text += std::string(i ? ", " : "") + "*a";
  text += "]\n";
  EXPECT_NE(read_error(text).find("more than 10 aliases per anchor"), std::string::npos);
}

// An alias used inside the value of its own anchor is refused.
TEST(Yaml, AnAliasInsideItsOwnAnchorIsRefused) { EXPECT_NE(read_error("a: &a [*a]\n"), "<ok>"); }

TEST(YamlRead, TypedScalars) {
  struct Case {
    const char* name;
    const char* value;  // the YAML text after "v: "
    std::string (*read)(const Node&);
    const char* expected;
  };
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
  // Error columns start at 4, the first column after "v: ", except for an empty value, which
  // reports column 1. Plain true reads as text, a quoted true is not a boolean, and "0123" is a
  // string because of its leading zero.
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
    // Each case reads the value under the key v, after find has been checked so that it is never
    // dereferenced when null.
    const Node root = must_parse(std::string("v: ") + c.value);
    ASSERT_NE(root.find("v"), nullptr);
    EXPECT_EQ(c.read(*root.find("v")), c.expected);
  }
}

TEST(YamlRead, Variants) {
  // read_variant returns the index of the word in the list, so crDr gives 3. Tags and quotes are
  // ignored, the match is case-sensitive, and a list of two words reads "x or y" in the error.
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
    // "enum SignIn" is only the type name given when the value is not a scalar.
    auto r = read_variant(*root.find("v"), c.words, "enum SignIn");
    EXPECT_EQ(r.ok() ? std::to_string(*r) : r.error().detail(), c.expected);
  }
}

// A sample record with a required text, a defaulted list, an optional text and a defaulted number.
struct Pdf {
  std::string start;
  std::vector<std::string> end;
  std::optional<std::string> sheet;
  uint32_t version = 0;
};

// The keys that Record accepts, listed in this order in the unknown-field error.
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

// When end and version are absent, their defaults are used, and sheet: ~ leaves the optional
// empty.
TEST(YamlRecord, FillsDefaultsAndOptionalValues) {
  Pdf pdf;
  ASSERT_EQ(read_pdf("start: s\nsheet: ~\n", UnknownKeys::kReject, &pdf), "<ok>");
  EXPECT_EQ(pdf.start, "s");
  EXPECT_EQ(pdf.end, std::vector<std::string>{"default"});
  EXPECT_FALSE(pdf.sheet.has_value());
  EXPECT_EQ(pdf.version, 1u);

  // Keys brought in by a << merge count as the record's own, and end: [] replaces the default with
  // an empty list.
  ASSERT_EQ(read_pdf("<<: {start: m, version: 7}\nend: []\nsheet: x\n", UnknownKeys::kReject, &pdf),
            "<ok>");
  EXPECT_EQ(pdf.start, "m");
  EXPECT_TRUE(pdf.end.empty());
  EXPECT_EQ(pdf.sheet, "x");
  EXPECT_EQ(pdf.version, 7u);
}

TEST(YamlRead, EscapesOfNextLineAndNoBreakSpaceReadAsUtf8) {
  auto doc = yaml::parse("a: \"x\\Ny\\_z\"\nb: \"\\N\\N\\xe9\\_\"\n");
  ASSERT_TRUE(doc.ok()) << doc.error().display();
  EXPECT_EQ(doc->find("a")->text(), "x\xC2\x85y\xC2\xA0z");
  EXPECT_EQ(doc->find("b")->text(), "\xC2\x85\xC2\x85\xC3\xA9\xC2\xA0");
  auto written = yaml::write(*doc);
  ASSERT_TRUE(written.ok()) << written.error().display();
  auto again = yaml::parse(*written);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again->find("a")->text(), doc->find("a")->text());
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
  // A missing or null value gives an empty list; a scalar fails as a whole, while a bad item fails
  // at the item's position, column 8.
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

TEST(YamlWrite, TextsThatLookLikeOtherTypesRoundTripAsTexts) {
  // Each text could read back as something else if written plainly: a boolean, a null, a number, a
  // merge key, an indicator, a document marker, or a text with edge spaces, breaks or escapes.
  const char* texts[] = {"true",
                         "nUlL",
                         "~",
                         "",
                         "0x10",
                         "yes",
                         "Off",
                         "12",
                         "-3",
                         "1.5",
                         ".inf",
                         "<<",
                         "a: b",
                         "x #y",
                         "- item",
                         "#hash",
                         " lead",
                         "trail ",
                         "line\nbreak",
                         "tab\there",
                         "quote\"back\\slash",
                         "it's",
                         "\x7F",
                         "\xC2\x85",
                         "\xE2\x80\xA8",
                         ("\xEF\xBB\xBF"
                          "bom"),
                         "naïve café",
                         "C:\\path\\file",
                         "[x]",
                         "{y}",
                         "*alias",
                         "&anchor",
                         "!tag",
                         "%dir",
                         "@at",
                         "`tick",
                         "key:",
                         "---",
                         "...",
                         "=",
                         "plain text",
                         "/home/user/Ondrake Rurarozida"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    // Entries keep the order in which they were added, so entries()[0] below is the "k" entry.
    Node root = Node::mapping();
    root.add("k", Node::text(t));
    // The same text is also used as a key, so key quoting is checked along with value quoting.
    root.add(t, Node::text("v"));
    auto written = write(root);
    ASSERT_TRUE(written.ok());
    auto back = parse(*written);
    ASSERT_TRUE(back.ok()) << *written << back.error().detail();
    // Exactly two entries show that the written text did not read as a different structure.
    ASSERT_EQ(back->entries().size(), 2u) << *written;
    EXPECT_TRUE(back->entries()[0].value.is_scalar()) << *written;
    EXPECT_EQ(back->entries()[0].value.text(), t) << *written;
    EXPECT_EQ(back->entries()[1].key.text(), t) << *written;
  }
}

TEST(YamlWrite, WritesBlockStyleThatReadsBack) {
  // The expected output shows block style with two-space indents, list items under their key, and
  // empty collections in flow form.
  Node sender = Node::mapping();
  sender.add("id", Node::text("s1"));
  sender.add("parserPlugin", Node::null());
  Node root = Node::mapping();
  Node accounts = Node::sequence();
  Node account = Node::mapping();
  account.add("imapPort", Node::integer(993));
  account.add("enabled", Node::boolean(true));
  account.add("senders", Node::sequence({sender}));
  account.add("empty", Node::sequence());
  account.add("nested", Node::sequence({Node::sequence({Node::text("a"), Node::text("b")})}));
  accounts.push(account);
  root.add("accounts", accounts);
  root.add("settings", Node::mapping());
  root.add("tagged", Node::plain(""));

  auto written = write(root);
  ASSERT_TRUE(written.ok());
  // A sequence nested in a sequence is written as "- - a", a null as null, and the empty plain
  // scalar as "".
  EXPECT_EQ(*written,
            "accounts:\n"
            "  - imapPort: 993\n"
            "    enabled: true\n"
            "    senders:\n"
            "      - id: s1\n"
            "        parserPlugin: null\n"
            "    empty: []\n"
            "    nested:\n"
            "      - - a\n"
            "        - b\n"
            "settings: {}\n"
            "tagged: \"\"\n");
  // Reading the output back gives the same tree, with null shown as ~ and the empty scalar as an
  // empty text rather than null.
  EXPECT_EQ(
      shape(must_parse(*written)),
      "{accounts: [{imapPort: 993, enabled: true, senders: [{id: s1, parserPlugin: ~}], empty: [], "
      "nested: [[a, b]]}], settings: {}, tagged: \"\"}");
}

TEST(YamlWrite, KeepsSimpleTagsAndRefusesInvalidUtf8) {
  // A simple tag on an empty value is written back as it was read.
  const Node root = must_parse("sign: !crDr\n");
  auto written = write(root);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, "sign: !crDr\n");

  // A tagged empty key, alone and among others, reads back as the same document.
  for (const char* text : {"!a :\n", "!a : 1\nb: !c\n", "- !a : x\n"}) {
    SCOPED_TRACE(text);
    const Node tagged = must_parse(text);
    auto again = write(tagged);
    ASSERT_TRUE(again.ok());
    // The reread tree must have the same shape, and the empty key must still carry its tag.
    auto reread = parse(*again);
    ASSERT_TRUE(reread.ok()) << *again << reread.error().display();
    EXPECT_EQ(shape(*reread), shape(tagged)) << *again;
    // In the list case the tagged key is the first entry of the first item.
    EXPECT_EQ(reread->is_sequence() ? reread->items()[0].entries()[0].key.tag()
                                    : reread->entries()[0].key.tag(),
              "!a");
  }

  // A text that is not valid UTF-8 makes write fail instead of giving output.
  Node bad = Node::mapping();
  bad.add("k", Node::text("\xFF"));
  auto r = write(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "could not write YAML: a text is not valid UTF-8");
}

// A scalar that is only a tag reads back as that tag wherever it stands.
TEST(YamlWrite, BareTagsReadBackInEveryPlace) {
  // A tag that stands alone as the whole document is written with an empty quoted scalar after it.
  struct Case {
    const char* name;
    const char* text;
    std::string written;
  } cases[] = {
      {"a key", "!a : 1\n", "!a : 1\n"},
      {"a value", "k: !a\n", "k: !a\n"},
      {"an item", "- !a\n", "- !a\n"},
      {"the whole document", "!a \"\"\n", "!a \"\"\n"},
  };
  const auto bare = [](const Node& n) {
    return n.is_scalar() && n.tag() == "!a" && n.text().empty();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write(must_parse(c.text));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, c.written);
    const Node again = must_parse(*written);
    // For a mapping, the node is its first key when that key has a tag, and otherwise its value;
    // for a sequence, its first item; otherwise the document itself.
    const Node& node = again.is_mapping()
                           ? (again.entries()[0].key.tag().empty() ? again.entries()[0].value
                                                                   : again.entries()[0].key)
                       : again.is_sequence() ? again.items()[0]
                                             : again;
    EXPECT_TRUE(bare(node)) << *written;
  }
}

// YAML reads "key: value" only for keys up to 1024 characters; longer keys are written in the
// explicit form, at the top level, nested, in a list item and before a nested block.
TEST(YamlWrite, LongKeysReadBack) {
  // The 1500-character plain key is beyond the 1024-character bound and must be written in the
  // explicit "? key" form.
  const std::string plain(1500, 'k');
  std::string escaped;  // 600 characters written as 2,400 bytes
  for (int i = 0; i < 600; ++i) escaped += "\\x06";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"a short key", "short: 1\n"},
      {"a plain key just under the bound", std::string(1000, 'k') + ": 1\n"},
      {"a long plain key", "? " + plain + "\n: 1\n"},
      {"a key that grows when escaped", "? \"" + escaped + "\"\n: 1\n"},
      {"nested", "outer:\n  ? " + plain + "\n  : 1\n"},
      {"in a list item", "- ? " + plain + "\n  : 1\n  b: 2\n"},
      {"before a nested block", "? " + plain + "\n:\n  a: [1, 2]\n"},
  };
  // Each tree is written, parsed and written again, and the two outputs must match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Node tree = must_parse(c.text);
    auto written = write(tree);
    ASSERT_TRUE(written.ok());
    auto again = parse(*written);
    ASSERT_TRUE(again.ok()) << again.error().detail() << "\n" << *written;
    auto rewritten = write(*again);
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(*rewritten, *written);
    // A run of 1001 k's appears in the output only when it appears in the input, so the long plain
    // key is written whole on one line, and the 1000-character key does not gain characters.
    EXPECT_EQ(written->find(std::string(1001, 'k')) != std::string::npos,
              c.text.find(std::string(1001, 'k')) != std::string::npos);
  }
}

}  // namespace
}  // namespace odk::yaml
