/*
 * Checks parse_unique_keys. A key repeated inside one object is refused with its name, while keys
 * shared between nested or sibling objects are accepted, and accepted text gives the same tree as
 * parse.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace odk::json {
namespace {

TEST(JsonUniqueKeys, RefusesAKeyGivenTwiceInOneObject) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // empty: parses
  } cases[] = {
      {"distinct keys", R"({"a":1,"b":{"a":2}})", ""},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", ""},
      {"repeated at the top", R"({"a":1,"a":2})", "duplicate field `a`"},
      {"repeated in a nested object", R"({"p":[{"x":1,"y":2,"x":3}]})", "duplicate field `x`"},
      {"repeated after a nested object closes", R"({"a":{"b":1},"c":2,"a":3})",
       "duplicate field `a`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_unique_keys(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(parsed.ok()) << parsed.error().display();
      EXPECT_EQ(dump(*parsed), dump(*parse(c.text)));
    } else {
      ASSERT_FALSE(parsed.ok());
      // The error names only the repeated key, not the path to the object that holds it.
      EXPECT_EQ(parsed.error().display(), c.error);
    }
  }
  // Unbalanced text fails as well.
  EXPECT_FALSE(parse_unique_keys("{").ok());
}

}  // namespace
}  // namespace odk::json
