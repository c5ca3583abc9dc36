/*
 * Tests sharing a plugin with the library service: finding a waiting pull request in an error
 * text, choosing the service address, and the full send against an HTTP test peer. A send first
 * checks the draft built from the plugin and the given library details and sends nothing while it
 * has problems. It then posts the plugin text with the details appended, records the share in the
 * plugins folder on success and, when asked, saves the details into the plugin file without
 * leaving it half written. Failed answers leave the plugin as it was and record nothing, except an
 * error naming a waiting pull request.
 */
#include "library/share_send.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_store.h"
#include "library/share_records.h"
#include "support/env_guard.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/http_standin.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::library {
namespace {

namespace stdfs = std::filesystem;
using testing::EnvGuard;
using testing::put_file;
using testing::TempDir;

// The first word holding /pull/ decides: it must end in decimal digits, after an optional plus
// sign, that fit in 64 bits, or the result is empty even when a later word would match. A no-break
// space and a tab both separate words.
TEST(WaitingPull, TheFirstPullWordEndingInANumber) {
  using Pull = std::optional<std::pair<std::string, uint64_t>>;
  struct Case {
    const char* text;
    Pull pull;
  } cases[] = {
      {"Already waiting: repo/pull/42", Pull({"repo/pull/42", 42})},
      {"see\u00a0https://x/pull/+7\tplease", Pull({"https://x/pull/+7", 7})},
      {"a/pull/42x then b/pull/43", std::nullopt},
      {"a/pull/ b/pull/1", std::nullopt},
      {"a/pull/+", std::nullopt},
      {"a/pull/18446744073709551615", Pull({"a/pull/18446744073709551615", UINT64_MAX})},
      {"a/pull/18446744073709551616", std::nullopt},
      {"a/pull/-1", std::nullopt},
      {"no link here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(waiting_pull(c.text), c.pull);
  }
}

TEST(ShareUrl, TheVariableReplacesTheWholeAddress) {
  {
    // The guard restores the variable when the block ends; unsetting it inside shows that the
    // built-in address is used only while the variable is absent.
    EnvGuard unset("ODK_SHARE_URL", "");
    unsetenv("ODK_SHARE_URL");
    EXPECT_EQ(share_url(), "https://ondrake.tarvo.app/api/submit-plugin");
  }
  EnvGuard set("ODK_SHARE_URL", "http://127.0.0.1:9/else");
  EXPECT_EQ(share_url(), "http://127.0.0.1:9/else");
  // An empty value still counts as set and is returned as it is instead of falling back to the
  // built-in address.
  EnvGuard empty("ODK_SHARE_URL", "");
  EXPECT_EQ(share_url(), "");
}

// A small parser plugin; its name and version reappear in the request body and in the record.
const std::string kParser =
    "name: Acme cards\nversion: 4\nfileTypes: [csv]\ntable:\n  columns:\n    date: Date\n"
    "    description: Details\n    amount: Amount\n";

// Submissions to the plain stand-in of tests/peers/http.sh.
class ShareSendPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test is skipped, not failed, when the HTTP test peer is not running.
    if (!standin_.available()) GTEST_SKIP() << "needs the HTTP stand-in (tests/peers/http.sh)";
    file_.settings.plugins_dir = plugins_.string();
    put_file(plugins_ / "acme-parser.yaml", kParser);
    details_.country = "India";
    details_.institution = "Acme";
    details_.statement_type = "Cards";
    // Details that pass the draft check; single tests change one field to make it fail.
    details_.email_domains = {"@acme.in"};
  }

  // Makes the peer give this one reply to the next POST to /submit.
  void answer(int status, const std::string& body) {
    standin_.set_routes({{"POST /submit", Json::array({{{"status", status}, {"body", body}}})}});
  }

  Result<ShareResult> send(bool save) {
    // A fresh store over a config file in the temporary folder, so each send sees the plugins
    // folder set in SetUp.
    config::SharedStore store(dir_ / "config.yaml", file_);
    return share_send(store, locks_, "acme-parser.yaml", details_, save);
  }

  SharedRecords records() const { return load_shared_records(plugins_); }

  Locks locks_;

  // The peer is declared before the guard that points the share address at its /submit route,
  // since members are built in declaration order.
  testing::HttpStandIn standin_{"ODK_HTTP_URL"};
  EnvGuard url_{"ODK_SHARE_URL", standin_.url("/submit")};
  TempDir dir_;
  stdfs::path plugins_ = dir_ / "Plugins";
  config::ConfigFile file_;
  plugin::LibraryInfo details_;
};

TEST_F(ShareSendPeerTest, ASuccessfulShareIsRecordedAndOptionallySaved) {
  // The reply carries an extra key, which is ignored: the result keeps only the address and
  // number.
  answer(201, R"({"url":"https://x/pull/7","number":7,"extra":true})");
  auto sent = send(false);
  ASSERT_TRUE(sent.ok()) << sent.error().display();
  EXPECT_EQ(*sent, (ShareResult{"https://x/pull/7", 7}));
  EXPECT_EQ(json::dump(Json(*sent)), R"({"url":"https://x/pull/7","number":7})");
  // Without saving, the plugin file keeps its original text.
  EXPECT_EQ(*fs::read_file(plugins_ / "acme-parser.yaml"), kParser);
  const std::string today = text::local_time_now("%Y-%m-%d");
  // The record's path is built from the lowercased country and institution as folders and the
  // lowercased statement type plus -parser.yaml, and its date is the local day of the send.
  EXPECT_EQ(records(),
            (SharedRecords{{"acme-parser.yaml",
                            {"india/acme/cards-parser.yaml", 4, "https://x/pull/7", 7, today}}}));

  const Json request = standin_.requests().at(0);
  EXPECT_EQ(request["path"], "/submit");
  EXPECT_EQ(request["headers"]["Content-Type"], "application/json");
  // The app version header and the appVersion field of the body carry the same value.
  EXPECT_EQ(request["headers"]["X-ODK-App"], "1.0.8");
  const Json body = *json::parse(request["body"].get<std::string>());
  const std::string content = body["content"];
  // Comparing the dumps checks key order too; the content is copied from the body itself because
  // only its start is fixed.
  EXPECT_EQ(json::dump(body), json::dump(Json{{"path", "india/acme/cards-parser.yaml"},
                                              {"content", content},
                                              {"name", "Acme cards"},
                                              {"version", 4},
                                              {"author", "Anonymous"},
                                              {"appVersion", "1.0.8"}}));
  // The sent content is the plugin text followed by an appended library block holding the details.
  EXPECT_TRUE(content.starts_with(kParser + "library:\n  country: India\n"));

  answer(201, R"({"url":"https://x/pull/8","number":8})");
  // A second share with saving writes that same content into the plugin and replaces the record
  // under the same name instead of adding one.
  ASSERT_TRUE(send(true).ok());
  EXPECT_EQ(*fs::read_file(plugins_ / "acme-parser.yaml"), content);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(records().at("acme-parser.yaml").number, 8u);
}

// "Save details" truncated the plugin and then wrote it: a failed write left a part of it.
TEST_F(ShareSendPeerTest, AFailedSaveOfTheDetailsKeepsThePluginWhole) {
  answer(201, R"({"url":"https://x/pull/7","number":7})");
  Result<ShareResult> sent = AppError::invalid("not run");
  {
    // Caps the size of files written within this block at 16 bytes, so saving the longer content
    // fails.
    testing::FileSizeLimit no_room(16);
    sent = send(true);
  }
  ASSERT_FALSE(sent.ok());
  // The plugin keeps its old text and no temporary file named after it remains in the folder.
  EXPECT_EQ(*fs::read_file(plugins_ / "acme-parser.yaml"), kParser);
  for (const auto& entry : stdfs::directory_iterator(plugins_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".acme-parser.yaml.tmp"))
        << entry.path();
}

// A 409 naming a waiting pull request records that link and number; every other failure records
// nothing. A reply that is not JSON is unexpected, an error status fails even with a result in the
// body, and an error text fails even with status 200.
TEST_F(ShareSendPeerTest, TheServicesAnswersThatFail) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* error;
    std::optional<uint64_t> recorded;
  } cases[] = {
      {"a waiting pull request", 409, R"({"error":"Already waiting: repo/pull/42"})",
       "Already waiting: repo/pull/42", 42},
      {"a pull word that is no link", 409, R"({"error":"x/pull/42x and y/pull/43"})",
       "x/pull/42x and y/pull/43", std::nullopt},
      {"an HTML page", 500, "<html>oops</html>", "unexpected reply from the website", std::nullopt},
      {"an error status with a result", 400, R"({"url":"u","number":1})",
       "the website answered 400", std::nullopt},
      {"a success without a number", 200, R"({"url":"u"})", "unexpected reply from the website",
       std::nullopt},
      {"a success with an error text", 200, R"({"error":"slow down"})", "slow down", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the records file so each case starts without records.
    stdfs::remove(plugins_ / ".library-shared.yaml");
    answer(c.status, c.body);
    auto sent = send(true);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().display(), c.error);
    EXPECT_EQ(*fs::read_file(plugins_ / "acme-parser.yaml"), kParser);
    if (c.recorded) {
      ASSERT_EQ(records().count("acme-parser.yaml"), 1u);
      EXPECT_EQ(records().at("acme-parser.yaml").url, "repo/pull/42");
      EXPECT_EQ(records().at("acme-parser.yaml").number, *c.recorded);
    } else {
      EXPECT_TRUE(records().empty());
    }
  }
}

TEST_F(ShareSendPeerTest, NothingIsSentWhileTheDraftHasProblems) {
  answer(201, R"({"url":"u","number":1})");
  // An empty country and a blank statement type are both reported, one problem per line, and no
  // request reaches the peer.
  details_.country = "";
  details_.statement_type = " ";
  auto sent = send(false);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().display(),
            "Fix these first:\nlibrary.country: required for plugins in the library\n"
            "library.statementType: required for plugins in the library");
  EXPECT_EQ(standin_.requests().size(), 0u);

  details_.country = "India";
  details_.statement_type = "Cards";
  // An author link that looks personal fails the check with a problem given against a line of the
  // draft.
  details_.author = plugin::Author{"Ann", "https://x.example/pay/12345678901234567890"};
  auto personal = send(false);
  ASSERT_FALSE(personal.ok());
  EXPECT_TRUE(personal.error().display().starts_with("Fix these first:\nLine "))
      << personal.error().display();
  EXPECT_EQ(standin_.requests().size(), 0u);
}

TEST_F(ShareSendPeerTest, AnUnreachableServiceNamesTheSharingHost) {
  // The connection to this address fails, and the message names the built-in sharing host, not the
  // address in the variable.
  EnvGuard dead("ODK_SHARE_URL", "http://127.0.0.1:9/submit");
  auto sent = send(false);
  ASSERT_FALSE(sent.ok());
  const std::string text = sent.error().display();
  EXPECT_TRUE(text.starts_with("couldn't reach ondrake.tarvo.app (")) << text;
  EXPECT_TRUE(text.ends_with("). Check your internet connection and try again.")) << text;
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace odk::library
