/*
 * Checks the script that hands a named event and its JSON payload to the page. It calls
 * window.__odkEvent only if the page has defined it, and both arguments are written as JSON
 * literals.
 */
#include "shell/event_bridge.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace odk::shell {
namespace {

TEST(EventBridge, WritesNameAndPayloadAsJsonLiteralsOnly) {
  struct Case {
    const char* name;
    std::string event;
    Json payload;
    std::string script;
  };
  const Case cases[] = {
      {"progress", "fetch-progress", Json{{"message", "Saved"}, {"done", 1}, {"total", 2}},
       R"(window.__odkEvent && window.__odkEvent("fetch-progress", {"message":"Saved","done":1,"total":2});)"},
      {"no payload", "window-close-requested", nullptr,
       R"(window.__odkEvent && window.__odkEvent("window-close-requested", null);)"},
      {"text that tries to end the call", "e", Json("\"); alert(1); (\""),
       R"(window.__odkEvent && window.__odkEvent("e", "\"); alert(1); (\"");)"},
      {"line separators and non-ASCII text", "e", Json("a\u2028b ₹"),
       R"(window.__odkEvent && window.__odkEvent("e", "a\u2028b \u20b9");)"},
      {"a closing script tag", "e", Json("</script>"),
       R"(window.__odkEvent && window.__odkEvent("e", "</script>");)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_script(c.event, c.payload), c.script);
  }
}

// The byte 0xFF is not valid UTF-8, and it becomes U+FFFD instead of making the call fail.
TEST(EventBridge, ReplacesInvalidUtf8InPayloads) {
  EXPECT_EQ(event_script("e", Json(std::string("a\xff"))),
            R"(window.__odkEvent && window.__odkEvent("e", "a\ufffd");)");
}

}  // namespace
}  // namespace odk::shell
