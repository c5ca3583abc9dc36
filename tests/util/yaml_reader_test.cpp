/*
 * Checks yaml::parse on whole documents through the fixture's must_parse and shape. It covers the
 * trees built from merge keys and aliases, the rules the reader enforces (unique keys, a single
 * document, at most 64 levels of nesting, limits on alias expansion, UTF-8 without NUL), the
 * positions given in errors, the allow_empty option, and escapes that survive a write and a second
 * parse.
 */
#include "util/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "yaml_fixture.h"

namespace odk::yaml {
namespace {

using testing::must_parse;
using testing::shape;

// Returns "<ok>" when the text parses and the error detail otherwise; every failure must also have
// kind kYamlRead, so an error of another kind fails the test even when its detail matches.
std::string read_error(std::string_view text, ReadOptions options = {}) {
  auto r = parse(text, options);
  if (r.ok()) return "<ok>";
  EXPECT_EQ(r.error().kind(), AppError::Kind::kYamlRead);
  return r.error().detail();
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
  // Keys pulled in by << come before the mapping's own keys, and a key the mapping gives itself
  // replaces the merged one: with b = {x: 1, y: 2}, {<<: *b, x: 3} reads as {y: 2, x: 3}. In a
  // list of merge maps, the earlier map wins.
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
    // The depth case has no literal text, because its input is built at run time; it only has to
    // parse.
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
  // Columns point at the offending token. The 65th "[" is column 65, and each "{a: " opener is 4
  // characters long, so the 65th starts at 4 × 64 + 1 = 257. In the alias case the anchored value
  // fills levels 2 to 64 under the top mapping, so [*a] reaches 65, and the error points at the
  // alias in column 5. The NUL case passes a length of 13 so that the embedded NULs stay in the
  // string; the first of them is column 5.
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

// Syntax errors are checked only for carrying a position, not for their wording.
TEST(Yaml, ReportsSyntaxErrorsWithTheirPosition) {
  const std::string error = read_error("a: [1, 2\nb: 3\n");
  EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  EXPECT_NE(read_error("a: b: c\n").find("at line 1 column"), std::string::npos);
  EXPECT_NE(read_error("a: *nowhere\n"), "<ok>");
}

// allow_empty turns an empty, comment-only or blank text into a null document, but a second
// document is still refused.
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

// The text "a" holds 10 scalars, and each later anchor lists ten aliases of the one before it, so
// a full expansion of "j" would give 10^10 scalars. Each anchor is aliased exactly ten times, so
// the per-anchor limit is not passed; the event limit has to stop the expansion, and it must do so
// within a second.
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

TEST(Yaml, AnAliasInsideItsOwnAnchorIsRefused) { EXPECT_NE(read_error("a: &a [*a]\n"), "<ok>"); }

// \N and \_ become two-byte UTF-8 sequences, and a \x escape becomes the UTF-8 form of that code
// point rather than a raw byte. The text must survive write and a second parse unchanged.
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

}  // namespace
}  // namespace odk::yaml
