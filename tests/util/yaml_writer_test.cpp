/*
 * Checks that the YAML writer emits text the parser reads back as the same tree. Each test builds
 * or parses a Node tree, passes it to write, then feeds the result to parse or must_parse. It then
 * compares texts, tags, or the compact form produced by shape. The cases cover scalars that need
 * quoting, the block layout of nested mappings and sequences, tags on empty scalars in each
 * position, refusal of invalid UTF-8, and keys too long for the inline form.
 */
#include "util/yaml.h"

#include <gtest/gtest.h>

#include <string>

#include "yaml_fixture.h"

namespace odk::yaml {
namespace {

using testing::must_parse;
using testing::shape;

TEST(YamlWrite, TextsThatLookLikeOtherTypesRoundTripAsTexts) {
  // Each entry is a text that could be misread as something else if written plainly: a boolean,
  // null, number, merge key, indicator character, comment start, leading or trailing space, an
  // embedded line break, tab, quote or backslash, or raw bytes outside printable ASCII.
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
    Node root = Node::mapping();
    // Each text is used once as a value and once as a key, so quoting is checked in both
    // positions.
    root.add("k", Node::text(t));
    root.add(t, Node::text("v"));
    auto written = write(root);
    ASSERT_TRUE(written.ok());
    auto back = parse(*written);
    ASSERT_TRUE(back.ok()) << *written << back.error().detail();
    // Exactly two entries shows that no text written as a key merged into the mapping or split it.
    ASSERT_EQ(back->entries().size(), 2u) << *written;
    // Rules out a text such as "a: b" or "- item" being read back as a nested mapping or sequence.
    EXPECT_TRUE(back->entries()[0].value.is_scalar()) << *written;
    EXPECT_EQ(back->entries()[0].value.text(), t) << *written;
    EXPECT_EQ(back->entries()[1].key.text(), t) << *written;
  }
}

TEST(YamlWrite, WritesBlockStyleThatReadsBack) {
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
  // Each level adds two spaces of indent, and a mapping inside a sequence item starts on the dash
  // line. Empty collections use the flow forms [] and {}, the null node is written as null, and
  // the empty plain scalar is quoted.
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
  // shape prints null as ~ and the empty text as "", so this also shows that the quoted empty
  // scalar reads back as text, not null.
  EXPECT_EQ(
      shape(must_parse(*written)),
      "{accounts: [{imapPort: 993, enabled: true, senders: [{id: s1, parserPlugin: ~}], empty: [], "
      "nested: [[a, b]]}], settings: {}, tagged: \"\"}");
}

TEST(YamlWrite, KeepsSimpleTagsAndRefusesInvalidUtf8) {
  // A tag that can be printed as is survives unchanged.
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
    auto reread = parse(*again);
    ASSERT_TRUE(reread.ok()) << *again << reread.error().display();
    EXPECT_EQ(shape(*reread), shape(tagged)) << *again;
    // In the list-item case the tagged key is in the first mapping of the first item; otherwise it
    // is the first top-level key.
    EXPECT_EQ(reread->is_sequence() ? reread->items()[0].entries()[0].key.tag()
                                    : reread->entries()[0].key.tag(),
              "!a");
  }

  Node bad = Node::mapping();
  // A lone 0xFF byte is never valid UTF-8, so write must fail instead of emitting it.
  bad.add("k", Node::text("\xFF"));
  auto r = write(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "could not write YAML: a text is not valid UTF-8");
}

// A scalar that is only a tag reads back as that tag wherever it stands.
TEST(YamlWrite, BareTagsReadBackInEveryPlace) {
  // written is the exact expected output. Only the whole-document case gains explicit empty quotes
  // after the tag; the other positions print the tag alone.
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
    // Picks the tagged node: in a mapping the key when it carries a tag, otherwise the value; in a
    // sequence the first item; otherwise the root.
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
  // 1500 characters exceeds the 1024 bound, so this key needs the explicit form.
  const std::string plain(1500, 'k');
  std::string escaped;  // 600 characters written as 2,400 bytes
  for (int i = 0; i < 600; ++i) escaped += "\\x06";
  // Each text is already in the layout the writer produces. The 1000-character key stays under the
  // bound and is written inline.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Node tree = must_parse(c.text);
    auto written = write(tree);
    ASSERT_TRUE(written.ok());
    auto again = parse(*written);
    ASSERT_TRUE(again.ok()) << again.error().detail() << "\n" << *written;
    // Writing the reparsed tree must give identical text, so the chosen form stays stable across
    // repeated round trips.
    auto rewritten = write(*again);
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(*rewritten, *written);
    // A run of 1001 'k' appears in the output exactly when the input had one, so long plain keys
    // are written whole and short ones are not lengthened.
    EXPECT_EQ(written->find(std::string(1001, 'k')) != std::string::npos,
              c.text.find(std::string(1001, 'k')) != std::string::npos);
  }
}

}  // namespace
}  // namespace odk::yaml
