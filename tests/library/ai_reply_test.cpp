/*
 * Checks how yaml_from_reply picks YAML out of a reply text, using a table of named cases. It
 * takes the first backtick-fenced block labelled yaml, yml or nothing, matched case-insensitively.
 * Failing that, it takes the whole reply with each line trimmed.
 */
#include "library/ai_reply.h"

#include <gtest/gtest.h>

namespace odk::library {
namespace {

// The cases fix these edge rules: a labelled closing fence ends a block but never opens one, an
// unclosed block runs to the end, an empty result is still a single newline, and tilde fences are
// plain text.
TEST(AiReply, TakesTheFirstYamlBlockOrTheWholeReply) {
  struct Case {
    const char* name;
    const char* reply;
    const char* yaml;
  } cases[] = {
      {"block between sentences", "Here it is:\n```yaml\na: 1\nb:\n  - x\n```\nNotes follow.\n",
       "a: 1\nb:\n  - x\n"},
      {"label in capitals", "```YAML\nname: x\n```", "name: x\n"},
      {"yml label with spaces", "```  yml  \nname: x\n```\n", "name: x\n"},
      {"unlabelled block", "```\nname: x\n```\n", "name: x\n"},
      {"more than three backticks", "````yaml\nname: x\n````\n", "name: x\n"},
      {"json block skipped with its content", "```json\n{\"a\": 1}\n```\n```yaml\nb: 2\n```\n",
       "b: 2\n"},
      {"yaml followed by another word is another language",
       "```yaml extra\nskip: me\n```\n```yaml\ntake: me\n```\n", "take: me\n"},
      {"only the first of two blocks",
       "```yaml\nfirst: 1\n```\n```yaml\nsecond: 2\nlonger: 3\n```\n", "first: 1\n"},
      {"a json fence closes the yaml block", "```yaml\na: 1\n```json\nb: 2\n```\n", "a: 1\n"},
      {"a closing fence with a label never opens a block", "```json\nx\n```yaml\nnot: taken\n",
       "```json\nx\n```yaml\nnot: taken\n"},
      {"never closed: lines to the end", "```yaml\na: 1\nb: 2", "a: 1\nb: 2\n"},
      {"empty block", "text\n```yaml\n```\nmore", "\n"},
      {"opening fence on the last line", "  Here:\n```yaml\n", "Here:\n```yaml\n"},
      {"no fence at all", "\n  name: x\nversion: 1  \n\n", "name: x\nversion: 1\n"},
      {"empty reply", "", "\n"},
      {"carriage returns dropped", "```yaml\r\na: 1\r\nb: 2\r\n```\r\n", "a: 1\nb: 2\n"},
      {"indented fence, lines keep their indentation", "  ```yaml\n  a:\n    b: 1  \n  ```\n",
       "  a:\n    b: 1  \n"},
      {"tilde fences are not fences", "~~~yaml\na: 1\n~~~\n", "~~~yaml\na: 1\n~~~\n"},
  };
  for (const auto& c : cases) {
    // All cases share one assertion, so the trace is what tells a failure's case apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(yaml_from_reply(c.reply), c.yaml);
  }
}

}  // namespace
}  // namespace odk::library
