#include "library/catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "support/env_guard.h"
#include "support/http_standin.h"
#include "util/json.h"

namespace odk::library {
namespace {

using testing::EnvGuard;

// Reads cleanly on its own in EntryWithOnlyTheRequiredKeys; later tests reuse it as the known-good
// entry, so only the key under test varies.
const char* kMinimalEntry =
    R"({"path":"in/acme/cards-parser.yaml","kind":"parser","name":"Acme cards","version":3,)"
    R"("sha256":"ab","size":12})";

// Joins the given entries into a format 1 index. The fetch tests accept format 1, reject 0 as
// unreadable and report 2 as newer.
std::string index_with(const std::string& entry) {
  return R"({"format":1,"plugins":[)" + entry + "]}";
}

TEST(CatalogueReading, EntryWithOnlyTheRequiredKeys) {
  auto catalogue = parse_catalogue(index_with(kMinimalEntry));
  ASSERT_TRUE(catalogue.ok()) << catalogue.error().display();
  ASSERT_EQ(catalogue->plugins.size(), 1u);
  CatalogueEntry expected;
  expected.path = "in/acme/cards-parser.yaml";
  expected.kind = "parser";
  expected.name = "Acme cards";
  expected.version = 3;
  expected.sha256 = "ab";
  expected.size = 12;
  // Comparing the whole struct proves every optional field keeps its default when its key is
  // absent.
  EXPECT_EQ(catalogue->plugins[0], expected);
}

// Uses the largest u32 version and the largest u64 size to show both bounds survive reading. Also
// adds an unknown "extra" key that must not stop the parse.
TEST(CatalogueReading, EntryWithEveryKey) {
  auto catalogue = parse_catalogue(index_with(
      R"({"path":"de/rules/basic-rule.yaml","kind":"other","name":"Basic","description":"d",)"
      R"("version":4294967295,"country":"Germany","institution":"","statementType":"s",)"
      R"("fileTypes":["pdf","csv"],"emailDomains":["@bank.de"],"author":{"name":"Ann"},)"
      R"("maintainer":"ann","updated":"2026-10-04","sha256":"cd","size":18446744073709551615,)"
      R"("extra":{"any":[1,2]}})"));
  ASSERT_TRUE(catalogue.ok()) << catalogue.error().display();
  const CatalogueEntry& e = catalogue->plugins.at(0);
  EXPECT_EQ(e.kind, "other");
  EXPECT_EQ(e.description, "d");
  EXPECT_EQ(e.version, 4294967295u);
  EXPECT_EQ(e.country, "Germany");
  EXPECT_EQ(e.statement_type, "s");
  EXPECT_EQ(e.file_types, (std::vector<std::string>{"pdf", "csv"}));
  EXPECT_EQ(e.email_domains, (std::vector<std::string>{"@bank.de"}));
  // An author given only a name reads with an empty second member.
  EXPECT_EQ(e.author, (plugin::Author{"Ann", ""}));
  EXPECT_EQ(e.maintainer, "ann");
  EXPECT_EQ(e.updated, "2026-10-04");
  EXPECT_EQ(e.size, 18446744073709551615u);
}

// One faulty entry fails the whole parse rather than being skipped. Errors inside an entry carry a
// plugins[i] prefix, for example plugins[1] for the second entry. The duplicate-key case is the
// exception: its expected text has no prefix.
TEST(CatalogueReading, AFaultAnywhereMakesTheWholeIndexUnreadable) {
  const std::string good = kMinimalEntry;
  const std::string without_hash =
      R"({"path":"p","kind":"parser","name":"n","version":1,"size":1})";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"one entry lacks sha256", index_with(good + "," + without_hash),
       "plugins[1]: missing field `sha256`"},
      {"format missing", R"({"plugins":[]})", "missing field `format`"},
      {"plugins missing", R"({"format":1})", "missing field `plugins`"},
      {"format negative", R"({"format":-1,"plugins":[]})",
       "invalid value: integer `-1`, expected u32"},
      {"version out of range",
       index_with(
           R"({"path":"p","kind":"k","name":"n","version":4294967296,"sha256":"s","size":1})"),
       "plugins[0]: invalid value: integer `4294967296`, expected u32"},
      {"size as text",
       index_with(R"({"path":"p","kind":"k","name":"n","version":1,"sha256":"s","size":"1"})"),
       "plugins[0]: invalid type: string \"1\", expected u64"},
      {"null description",
       index_with(R"({"path":"p","kind":"k","name":"n","description":null,"version":1,)"
                  R"("sha256":"s","size":1})"),
       "plugins[0]: invalid type: null, expected a string"},
      {"author without name",
       index_with(R"({"path":"p","kind":"k","name":"n","version":1,"author":{"link":"x"},)"
                  R"("sha256":"s","size":1})"),
       "plugins[0]: missing field `name`"},
      {"a listed key given twice",
       index_with(R"({"path":"p","kind":"k","name":"n","version":1,"version":2,"sha256":"s",)"
                  R"("size":1})"),
       "duplicate field `version`"},
      {"plugins not a list", R"({"format":1,"plugins":{}})",
       "invalid type: map, expected a sequence"},
      {"not an object", "[]", "invalid type: sequence, expected struct Catalogue"},
  };
  // Each case must fail, and its message is compared word for word, so changes to error wording
  // show up here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto catalogue = parse_catalogue(c.text);
    ASSERT_FALSE(catalogue.ok());
    EXPECT_EQ(catalogue.error().display(), c.error);
  }
}

// Unknown top-level keys are ignored, and an explicit null author reads as absent. By contrast, a
// null description is an error in the case table above.
TEST(CatalogueReading, NullAuthorAndFurtherKeysOfTheIndex) {
  auto catalogue =
      parse_catalogue(R"({"format":1,"plugins":[],"generated":"2026-10-04","note":{"a":1}})");
  ASSERT_TRUE(catalogue.ok());
  EXPECT_TRUE(catalogue->plugins.empty());
  auto with_null = parse_catalogue(index_with(
      R"({"path":"p","kind":"k","name":"n","version":1,"author":null,"sha256":"s","size":1})"));
  ASSERT_TRUE(with_null.ok());
  EXPECT_FALSE(with_null->plugins[0].author.has_value());
}

// Covers three states of the variable. Set: one source made from its value. Empty: one source with
// bare relative addresses. Unset or invalid: the two built-in sources.
TEST(CatalogueSources, TheEnvironmentVariableReplacesBothBuiltInSources) {
  {
    // The index and files addresses are the value with index.json and files/ appended.
    EnvGuard set("ODK_LIBRARY_URL", "http://127.0.0.1:9/lib/");
    auto sources = catalogue_sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].index_url, "http://127.0.0.1:9/lib/index.json");
    EXPECT_EQ(sources[0].download_prefix, "http://127.0.0.1:9/lib/files/");
  }
  {
    // An empty value still counts as set. The relative index.json cannot be fetched, so
    // fetch_catalogue fails with the unreachable message naming it.
    EnvGuard empty("ODK_LIBRARY_URL", "");
    auto sources = catalogue_sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].index_url, "index.json");
    EXPECT_EQ(sources[0].download_prefix, "files/");
    auto fetched = fetch_catalogue();
    ASSERT_FALSE(fetched.ok());
    EXPECT_TRUE(fetched.error().display().starts_with(
        "The plugin library couldn't be reached: couldn't reach index.json ("))
        << fetched.error().display();
  }
  // The guard is created first, then setenv or unsetenv changes the variable under it. Both an
  // unset variable and a value that is not UTF-8 fall back to the built-ins.
  for (const char* value : {static_cast<const char*>(nullptr), "\xff/"}) {
    SCOPED_TRACE(value ? "not UTF-8" : "unset");
    EnvGuard guard("ODK_LIBRARY_URL", "");
    if (value)
      setenv("ODK_LIBRARY_URL", value, 1);
    else
      unsetenv("ODK_LIBRARY_URL");
    auto sources = catalogue_sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(sources[0].index_url.starts_with("https://"));
    EXPECT_TRUE(sources[0].index_url.ends_with("/plugins/index.json"));
    EXPECT_TRUE(sources[0].download_prefix.ends_with("/plugins/files/"));
    EXPECT_TRUE(sources[1].index_url.starts_with("https://"));
    // The second built-in source keeps its index at the root of its download prefix. The first
    // keeps its index in plugins/, next to files/.
    EXPECT_EQ(sources[1].index_url, sources[1].download_prefix + "index.json");
    EXPECT_TRUE(sources[1].download_prefix.ends_with("/ondrake-plugins/main/"));
  }
}

// Unreserved bytes (letters, digits, - _ . ~) pass through unchanged. Every other byte becomes %
// plus two upper-case hex digits, including / and %. For example, the two bytes C3 BC of ü become
// %C3%BC. plugin_file_url encodes each path segment but keeps the slashes, even around empty
// segments.
TEST(CatalogueUrls, SegmentsArePercentEncoded) {
  struct Case {
    const char* segment;
    const char* encoded;
  } cases[] = {
      {"abc-DEF_1.2~x", "abc-DEF_1.2~x"},
      {"a b&c.yaml", "a%20b%26c.yaml"},
      {"\xC3\xBC", "%C3%BC"},
      {"", ""},
      {"%/?#", "%25%2F%3F%23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(urlencode(c.segment), c.encoded);
  }
  EXPECT_EQ(plugin_file_url("https://h/files/", "in/acme/cards parser.yaml"),
            "https://h/files/in/acme/cards%20parser.yaml");
  EXPECT_EQ(plugin_file_url("p/", "a//b/"), "p/a//b/");
}

// Fetching against the plain stand-in of tests/peers/http.sh.
class CataloguePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!standin_.available()) GTEST_SKIP() << "needs the HTTP stand-in (tests/peers/http.sh)";
  }
  CatalogueSource source(const std::string& name) const {
    return {standin_.url("/" + name + "/index.json"), standin_.url("/" + name + "/files/")};
  }
  // A route's reply is a JSON array of reply objects; this one holds a single status and body.
  static Json reply(int status, const std::string& body) {
    return Json::array({{{"status", status}, {"body", body}}});
  }

  testing::HttpStandIn standin_{"ODK_HTTP_URL"};
};

// Shows the variable's source is asked once for its index, and the request carries the X-ODK-App
// header.
TEST_F(CataloguePeerTest, TheVariableNamesTheOnlySource) {
  standin_.set_routes({{"GET /lib/index.json", reply(200, index_with(kMinimalEntry))}});
  EnvGuard url("ODK_LIBRARY_URL", standin_.url("/lib/"));
  auto fetched = fetch_catalogue();
  ASSERT_TRUE(fetched.ok()) << fetched.error().display();
  EXPECT_EQ(fetched->download_prefix, standin_.url("/lib/files/"));
  ASSERT_EQ(fetched->catalogue.plugins.size(), 1u);
  Json log = standin_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/lib/index.json");
  EXPECT_EQ(log[0]["headers"]["X-ODK-App"], "1.0.8");
}

// Covers each way the first source can fail: bad status, non-JSON body, rejected structure, format
// 0, or a body over kIndexLimit. In every case the fetch moves on and returns the second source's
// catalogue and download prefix.
TEST_F(CataloguePeerTest, EachFailureMovesOnToTheNextSource) {
  const std::string good = index_with(kMinimalEntry);
  struct Case {
    const char* name;
    Json first;
  } cases[] = {
      {"error status", reply(404, "gone")},
      {"not JSON", reply(200, "<html>")},
      {"not a catalogue", reply(200, R"({"format":1})")},
      {"format 0", reply(200, R"({"format":0,"plugins":[]})")},
      {"too large", Json::array({{{"status", 200}, {"bodySize", kIndexLimit + 1}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin_.set_routes({{"GET /a/index.json", c.first}, {"GET /b/index.json", reply(200, good)}});
    auto fetched = fetch_catalogue_from({source("a"), source("b")});
    ASSERT_TRUE(fetched.ok()) << fetched.error().display();
    EXPECT_EQ(fetched->download_prefix, standin_.url("/b/files/"));
    EXPECT_EQ(fetched->catalogue.plugins.at(0).name, "Acme cards");
  }
}

TEST_F(CataloguePeerTest, LaterSourcesAreNotAskedOnceOneServes) {
  standin_.set_routes({{"GET /a/index.json", reply(200, index_with(kMinimalEntry))}});
  auto fetched = fetch_catalogue_from({source("a"), source("b")});
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched->download_prefix, standin_.url("/a/files/"));
  EXPECT_EQ(standin_.requests().size(), 1u);
}

// Source a always serves format 2, which would be reported as newer, but only b's failure reaches
// the message. Errors carry b's index address, except the newer-format one.
TEST_F(CataloguePeerTest, OnlyTheLastFailureIsReported) {
  const std::string b = standin_.url("/b/index.json");
  struct Case {
    const char* name;
    Json second;
    std::string message;
  } cases[] = {
      {"status", reply(500, "x"), b + " answered 500"},
      {"reader error", reply(200, R"({"format":1,"plugins":[{}]})"),
       b + ": plugins[0]: missing field `path`"},
      {"newer format", reply(200, R"({"format":2,"plugins":[]})"),
       "the plugin library uses a newer format (2); update Ondrake Rurarozida"},
      {"too large", Json::array({{{"status", 200}, {"bodySize", kIndexLimit + 1}}}),
       b + " is larger than expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin_.set_routes({{"GET /a/index.json", reply(200, R"({"format":2,"plugins":[]})")},
                         {"GET /b/index.json", c.second}});
    auto fetched = fetch_catalogue_from({source("a"), source("b")});
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().display(), "The plugin library couldn't be reached: " + c.message);
  }
}

// The minimal index is 25 bytes, padded with kIndexLimit - 25 spaces to exactly the limit. It
// still reads, whereas one byte more fails as too large in the tests above.
TEST_F(CataloguePeerTest, AnIndexOfExactlyTheLimitIsRead) {
  std::string body = R"({"format":1,"plugins":[]})";
  body.append(kIndexLimit - body.size(), ' ');
  standin_.set_routes({{"GET /a/index.json", reply(200, body)}});
  auto fetched = fetch_catalogue_from({source("a")});
  ASSERT_TRUE(fetched.ok()) << fetched.error().display();
  EXPECT_TRUE(fetched->catalogue.plugins.empty());
}

}  // namespace
}  // namespace odk::library
