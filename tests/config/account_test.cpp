/*
 * Checks how an EmailAccount and its watched senders are read from and written to YAML and JSON:
 * which keys are required, which have defaults, how wrong types, out-of-range ports and duplicate
 * keys are reported, and which keys are written back. Helpers build a YAML account with every
 * required key, parse text into an account, reduce a result to "<ok>" or its error detail, and
 * list the keys account_to_yaml writes in order. Round trips through YAML text and through JSON
 * are expected to give back an equal account.
 */
#include "config/account.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace odk::config {
namespace {

// An account in YAML with every required key; `extra` lines are appended at account level.
std::string account_yaml(const std::string& extra = "", const std::string& port = "993") {
  return "id: a1\nlabel: Bank\nemail: me@example.com\nimapHost: imap.example.com\nimapPort: " +
         port + "\nusername: me\nmailbox: INBOX\nsavePath: /tmp/s\nenabled: true\nsenders: []\n" +
         extra;
}

Result<EmailAccount> read_yaml(const std::string& text) {
  // A YAML parse error returns before account_from_yaml runs.
  ODK_ASSIGN_OR_RETURN(yaml::Node root, yaml::parse(text));
  return account_from_yaml(root);
}

std::string outcome(const Result<EmailAccount>& r) { return r.ok() ? "<ok>" : r.error().detail(); }

// Keys in the order account_to_yaml writes them.
std::vector<std::string> written_keys(const EmailAccount& a) {
  std::vector<std::string> keys;
  const yaml::Node written = account_to_yaml(a);
  for (const yaml::Entry& e : written.entries()) keys.push_back(e.key.text());
  return keys;
}

TEST(Account, YamlReadFailures) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // Port 0 reads fine here even though save_account refuses it; the reader checks only the u16
  // range 0 to 65535.
  const Case cases[] = {
      {"complete", account_yaml(), "<ok>"},
      {"port 65535", account_yaml("", "65535"), "<ok>"},
      {"port 0", account_yaml("", "0"), "<ok>"},
      {"port 65536", account_yaml("", "65536"),
       "invalid value: integer `65536`, expected u16 at line 5 column 11"},
      {"negative port", account_yaml("", "-1"),
       "invalid value: integer `-1`, expected u16 at line 5 column 11"},
      {"fractional port", account_yaml("", "1.5"),
       "invalid type: floating point `1.5`, expected u16 at line 5 column 11"},
      {"no senders key",
       "id: a\nlabel: l\nemail: e\nimapHost: h\nimapPort: 1\nusername: u\nmailbox: m\nsavePath: "
       "p\nenabled: false\n",
       "missing field `senders` at line 1 column 1"},
      {"no label and no savePath",
       "id: a\nemail: e\nimapHost: h\nimapPort: 1\nusername: u\nmailbox: m\nenabled: "
       "false\nsenders: []\n",
       "missing field `label` at line 1 column 1"},
      {"an empty mapping", "{}", "missing field `id` at line 1 column 1"},
      {"ID is not id",
       "ID: a\nlabel: l\nemail: e\nimapHost: h\nimapPort: 1\nusername: u\nmailbox: m\nsavePath: "
       "p\nenabled: false\nsenders: []\n",
       "missing field `id` at line 1 column 1"},
      {"a sender without institution",
       account_yaml().substr(0, account_yaml().find("senders")) +
           "senders:\n  - id: s\n    address: bank@example.com\n",
       "missing field `institution` at line 11 column 5"},
      {"signIn Microsoft", account_yaml("signIn: Microsoft\n"),
       "unknown variant `Microsoft`, expected `password` or `microsoft` at line 11 column 9"},
      {"the same key twice with equal values", account_yaml("label: Bank\n"),
       "duplicate key `label` at line 11 column 1"},
      {"enabled as text", account_yaml().replace(account_yaml().find("true"), 4, "'true'"),
       "invalid type: string \"true\", expected a boolean at line 9 column 10"},
      {"a required text given null", account_yaml().replace(account_yaml().find("Bank"), 4, "~"),
       "invalid type: null, expected a string at line 2 column 8"},
  };
  // Only the first missing field is reported, label before savePath, and keys match case exactly.
  // A key written twice fails even with an equal value. Positions count from 1: "label: " is 7
  // characters, so the null label is at column 8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(read_yaml(c.text)), c.error);
  }
}

TEST(Account, DefaultsAndWrittenKeys) {
  // An unknown key such as future, even with nested values, is ignored on read.
  auto a = read_yaml(account_yaml("future: {nested: [1, 2]}\n"));
  ASSERT_TRUE(a.ok()) << a.error().detail();
  EXPECT_EQ(a->provider_id, "custom");
  EXPECT_EQ(a->sign_in, SignIn::kPassword);
  EXPECT_EQ(a->microsoft_client_id, "");
  // signIn is always written, even though it may be missing on read.
  EXPECT_EQ(written_keys(*a),
            (std::vector<std::string>{"id", "providerId", "label", "email", "imapHost", "imapPort",
                                      "username", "mailbox", "savePath", "enabled", "senders",
                                      "signIn"}));
  EXPECT_EQ(account_to_yaml(*a).find("signIn")->text(), "password");

  // microsoftClientId is written only when it isn't empty, and then as the 13th and last key.
  a->microsoft_client_id = "client-1";
  EXPECT_EQ(written_keys(*a).size(), 13u);
  EXPECT_EQ(written_keys(*a).back(), "microsoftClientId");
}

// A sender needs id, address and institution; subjectContains defaults to empty, hasFilePassword
// to false, and a missing or null parserPlugin to none.
TEST(Account, SendersReadWithDefaultsAndWriteAllSixKeys) {
  const std::string text =
      account_yaml().substr(0, account_yaml().find("senders")) +
      "senders:\n  - id: s1\n    address: '@bank.example'\n    institution: Bank\n"
      "  - id: s2\n    address: b@x\n    institution: ''\n    parserPlugin: null\n"
      "  - id: s3\n    address: c@x\n    institution: C\n    subjectContains: Statement\n"
      "    hasFilePassword: true\n    parserPlugin: c-parser.yaml\n";
  auto a = read_yaml(text);
  ASSERT_TRUE(a.ok()) << a.error().detail();
  ASSERT_EQ(a->senders.size(), 3u);
  EXPECT_EQ(a->senders[0], (WatchedSender{"s1", "@bank.example", "Bank", "", false, std::nullopt}));
  EXPECT_EQ(a->senders[1].parser_plugin, std::nullopt);
  EXPECT_EQ(a->senders[2], (WatchedSender{"s3", "c@x", "C", "Statement", true, "c-parser.yaml"}));

  const yaml::Node written = sender_to_yaml(a->senders[0]);
  // A written sender always has all six keys, with parserPlugin null when there is none.
  ASSERT_EQ(written.entries().size(), 6u);
  EXPECT_TRUE(written.find("parserPlugin")->is_null());

  // Writing the account to text and reading it back gives an equal account.
  auto text_back = yaml::write(account_to_yaml(*a));
  ASSERT_TRUE(text_back.ok());
  EXPECT_EQ(read_yaml(*text_back).value(), *a);
}

TEST(Account, JsonForm) {
  EmailAccount a;
  a.id = "a1";
  a.label = "L";
  a.imap_port = 993;
  a.enabled = true;
  a.senders.push_back({"s1", "x@y", "Inst", "", false, std::nullopt});
  a.sign_in = SignIn::kMicrosoft;
  // JSON uses the same camelCase keys and order as YAML, with the sign-in kind in lower case and a
  // missing parser plugin as null.
  EXPECT_EQ(
      json::dump(account_to_json(a)),
      R"({"id":"a1","providerId":"custom","label":"L","email":"","imapHost":"","imapPort":993,)"
      R"("username":"","mailbox":"","savePath":"","enabled":true,"senders":[{"id":"s1","address":"x@y",)"
      R"("institution":"Inst","subjectContains":"","hasFilePassword":false,"parserPlugin":null}],)"
      R"("signIn":"microsoft"})");
  auto back = account_from_json(account_to_json(a));
  ASSERT_TRUE(back.ok()) << back.error().detail();
  EXPECT_EQ(*back, a);
}

TEST(Account, JsonReadFailures) {
  // The sender gets only id, address and institution, so the rest take their defaults.
  const Json base = account_to_json(EmailAccount{.id = "a", .senders = {{"s", "x@y", "I"}}});
  struct Case {
    const char* name;
    const char* pointer;  // the value to change, as a JSON pointer
    Json value;
    const char* error;
  };
  const Case cases[] = {
      {"null subjectContains", "/senders/0/subjectContains", nullptr,
       "invalid type: null, expected a string"},
      {"null parserPlugin", "/senders/0/parserPlugin", nullptr, "<ok>"},
      {"port as text", "/imapPort", "993", "invalid type: string \"993\", expected u16"},
      {"port 65536", "/imapPort", 65536, "invalid value: integer `65536`, expected u16"},
      {"port -1", "/imapPort", -1, "invalid value: integer `-1`, expected u16"},
      {"port 1.5", "/imapPort", 1.5, "invalid type: floating point `1.5`, expected u16"},
      {"signIn Microsoft", "/signIn", "Microsoft",
       "unknown variant `Microsoft`, expected `password` or `microsoft`"},
      {"senders not a list", "/senders", Json::object(), "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = base;
    // Each case replaces one value, found by its JSON pointer, in a copy of the valid base.
    j[Json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(outcome(account_from_json(j)), c.error);
  }
  Json missing = base;
  missing.erase("label");
  missing.erase("savePath");
  // As in YAML, only the first missing field is reported, but JSON errors carry no position.
  EXPECT_EQ(outcome(account_from_json(missing)), "missing field `label`");
  EXPECT_EQ(outcome(account_from_json(Json::array())),
            "invalid type: sequence, expected struct EmailAccount");
}

}  // namespace
}  // namespace odk::config
