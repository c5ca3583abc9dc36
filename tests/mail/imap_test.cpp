/*
 * Tests the IMAP client in three ways: the pure helpers (quote and the XOAUTH2 response string)
 * are called directly; sign-in, search and fetch run against a live server whose port comes from
 * ODK_IMAP_PORT; and protocol edge cases run against a ScriptedTlsPeer that plays a fixed list of
 * send, read-line and stall steps. Both fixtures hold a TrustTestCa for the whole test so that TLS
 * verification accepts the test certificate. Scripted tests call finish() on the peer after the
 * client returns and check the lines the client wrote, in tag order a1, a2, a3, as well as the
 * outcome text.
 */
#include "mail/imap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/tls_peer.h"
#include "util/base64.h"

namespace odk::mail {
namespace {

using odk::testing::ScriptedTlsPeer;

// The expected values are C++ literals. In the "backslash before a quote" case the input is the
// two characters \" and each one is escaped on its own, giving a quote, \\, \", and a closing
// quote.
TEST(ImapQuote, EscapesBackslashesAndQuotes) {
  struct Case {
    const char* name;
    std::string text;
    const char* quoted;
  } cases[] = {
      {"plain", "INBOX", "\"INBOX\""},
      {"empty", "", "\"\""},
      {"double quote", "pa\"ss", "\"pa\\\"ss\""},
      {"backslash", "a\\b", "\"a\\\\b\""},
      {"backslash before a quote", "\\\"", "\"\\\\\\\"\""},
      {"utf-8 unchanged", "Kontoauszüge", "\"Kontoauszüge\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto quoted = quote(c.text);
    // ASSERT rather than EXPECT, so a failed result is never dereferenced on the next line.
    ASSERT_TRUE(quoted.ok());
    EXPECT_EQ(*quoted, c.quoted);
  }
}

// Only the first offending character is named: in a\nb\rc the line feed comes before the carriage
// return, so the message shows \n.
TEST(ImapQuote, RefusesLineBreaksAndNul) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"line feed", "pass\nword", "mail error: Invalid character in input: '\\n'"},
      {"carriage return", "pass\rword", "mail error: Invalid character in input: '\\r'"},
      {"nul", std::string("pass\0word", 9), "mail error: Invalid character in input: '\\0'"},
      {"the first one names the error", "a\nb\rc", "mail error: Invalid character in input: '\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto quoted = quote(c.text);
    ASSERT_FALSE(quoted.ok());
    EXPECT_EQ(quoted.error().display(), c.error);
  }
}

// The XOAUTH2 string is not quoted, so the quote in the user name passes through as is. The fields
// are separated by \x01, and the string ends with two of them.
TEST(ImapXoauth2, PlacesTheUserNameUnquoted) {
  EXPECT_EQ(xoauth2_response("u\"x", "t"),
            "user=u\"x\x01"
            "auth=Bearer t\x01\x01");
}

// An unset variable yields "" rather than null, so callers can pass the result to c_str() or atoi
// without a check; atoi("") gives 0, which SetUp treats as not configured.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Trusts the test CA for the duration of a test, as a user's system store would trust theirs.
class TrustTestCa {
 public:
  // Overwrites any existing SSL_CERT_FILE, and the destructor unsets it rather than restoring an
  // earlier value.
  TrustTestCa() { setenv("SSL_CERT_FILE", env("ODK_TEST_CA").c_str(), 1); }
  ~TrustTestCa() { unsetenv("SSL_CERT_FILE"); }
};

ConnectionInfo info_for(Credential credential, std::string user, uint16_t port,
                        std::string mailbox = "INBOX") {
  ConnectionInfo info;
  info.credential = std::move(credential);
  info.host = "localhost";
  info.port = port;
  info.username = std::move(user);
  info.mailbox = std::move(mailbox);
  info.timeouts.connect = std::chrono::seconds(5);
  info.timeouts.io = std::chrono::seconds(10);
  return info;
}

// What a caller sees: "count N" or the error's display text.
std::string outcome(const Result<uint32_t>& result) {
  return result.ok() ? "count " + std::to_string(*result) : result.error().display();
}

class ImapPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing or non-numeric port gives 0 from atoi, and the assertion then stops the test with
    // a hint on how to run it.
    port_ = static_cast<uint16_t>(std::atoi(env("ODK_IMAP_PORT").c_str()));
    ASSERT_NE(port_, 0) << "run through tests/peers/imap.sh";
  }
  ConnectionInfo password(std::string user, std::string secret, std::string mailbox = "INBOX") {
    return info_for(Credential::password(std::move(secret)), std::move(user), port_,
                    std::move(mailbox));
  }

  // As a member, trust_ is built before SetUp and destroyed after the test, so the CA is trusted
  // throughout unless a test unsets the variable itself.
  TrustTestCa trust_;
  uint16_t port_ = 0;
};

// Bob's password holds both characters that quote() escapes, so sign-in only succeeds if the
// escaping round-trips. The xoauth2 case offers carol's password as the bearer token and expects
// the same count of 3.
TEST_F(ImapPeerTest, SignsInAndCountsTheMessages) {
  struct Case {
    const char* name;
    ConnectionInfo info;
    const char* outcome;
  } cases[] = {
      {"empty mailbox", password("alice", "alice-secret"), "count 0"},
      {"three messages", password("carol", "carol-secret"), "count 3"},
      {"password with a quote and a backslash", password("bob", "pa\"ss\\word"), "count 0"},
      {"xoauth2", info_for(Credential::access_token("carol-secret"), "carol", port_), "count 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(test_login(c.info)), c.outcome);
  }
}

TEST_F(ImapPeerTest, ReportsWhyItCouldNotOpenTheMailbox) {
  ConnectionInfo by_address = password("alice", "alice-secret");
  // The certificate names localhost, so connecting by address must fail verification.
  by_address.host = "127.0.0.1";
  ConnectionInfo closed_port = password("alice", "alice-secret");
  // Nothing is expected to listen on port 1, so the connect is refused.
  closed_port.port = 1;
  struct Case {
    const char* name;
    ConnectionInfo info;
    const char* starts_with;
  } cases[] = {
      {"wrong password", password("alice", "wrong"),
       "mail error: No Response: Authentication failed."},
      {"wrong token", info_for(Credential::access_token("wrong"), "carol", port_),
       "mail error: No Response: "},
      {"unknown mailbox", password("alice", "alice-secret", "Nope"),
       "mail error: No Response: Mailbox doesn't exist: Nope"},
      {"line feed in the password", password("alice", "alice\nsecret"),
       "mail error: Invalid character in input: '\\n'"},
      {"certificate does not name the address", by_address,
       "mail error: certificate verify failed: IP address mismatch"},
      {"nothing listens", closed_port, "mail error: Connection refused (os error 111)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = outcome(test_login(c.info));
    // Only a prefix is compared because the tail of some messages, such as the token refusal,
    // comes from the server. substr clamps when the text is shorter than the prefix, so a short
    // error just fails the comparison, and the full text is streamed for diagnosis.
    EXPECT_EQ(text.substr(0, std::string(c.starts_with).size()), c.starts_with) << text;
  }
}

TEST_F(ImapPeerTest, RefusesAServerItDoesNotTrust) {
  // With the variable removed inside the test, the client has no CA that issued the test
  // certificate, so verification fails at the issuer lookup.
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(outcome(test_login(password("alice", "alice-secret"))),
            "mail error: certificate verify failed: unable to get local issuer certificate");
}

TEST_F(ImapPeerTest, SearchesAndFetchesWithoutMarkingMessagesSeen) {
  // open, unlike test_login, keeps the connection; opened->first is the live Session.
  auto opened = open(password("carol", "carol-secret"));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  Session& session = opened->first;

  auto uids = session.uid_search("SINCE 01-Jan-2000 FROM \"bank.example\"");
  ASSERT_TRUE(uids.ok()) << uids.error().display();
  // Two of carol's three messages match the sender search.
  ASSERT_EQ(uids->size(), 2u);

  auto messages = session.fetch_messages(*uids);
  ASSERT_TRUE(messages.ok()) << messages.error().display();
  std::vector<std::string> subjects;
  for (const FetchedItems& m : *messages) {
    ASSERT_TRUE(m.uid() && m.body());
    EXPECT_NE(std::find(uids->begin(), uids->end(), *m.uid()), uids->end());
    size_t at = m.body()->find("Subject: ");
    // Cuts the Subject header from its name up to the next carriage return; the stored messages
    // use CRLF line ends.
    subjects.push_back(m.body()->substr(at, m.body()->find('\r', at) - at));
  }
  // Sorted because the order of fetched items is not part of the contract.
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Subject: Statement m1", "Subject: Statement m2"}));

  auto none = session.uid_search("FROM \"nobody.example\"");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(session.logout().ok());

  // A second session sees every message still unseen.
  auto again = open(password("carol", "carol-secret"));
  ASSERT_TRUE(again.ok()) << again.error().display();
  // A fresh session fetches only FLAGS, which shows whether the earlier body fetch set \Seen; the
  // scripted test below shows the BODY.PEEK[] the client sends.
  auto flags = again->first.uid_fetch("1:*", "(FLAGS)");
  ASSERT_TRUE(flags.ok()) << flags.error().display();
  ASSERT_EQ(flags->size(), 3u);
  for (const FetchedItems& m : *flags) {
    const ImapValue* list = m.find("FLAGS");
    ASSERT_NE(list, nullptr);
    for (const ImapValue& flag : list->items) EXPECT_FALSE(flag.is_atom("\\Seen"));
  }
}

TEST_F(ImapPeerTest, RefusesACommandWithALineBreak) {
  auto opened = open(password("carol", "carol-secret"));
  ASSERT_TRUE(opened.ok());
  // The CRLF would end the SEARCH line and start a second tagged command, so the criteria must be
  // rejected before anything is written.
  auto uids = opened->first.uid_search("FROM \"x\"\r\na9 DELETE INBOX");
  ASSERT_FALSE(uids.ok());
  EXPECT_EQ(uids.error().display(), "mail error: Invalid character in input: '\\r'");
  // Nothing was sent, so the session still answers.
  EXPECT_TRUE(opened->first.uid_search("ALL").ok());
}

// Server behaviour that Dovecot does not show on demand, from a scripted TLS peer.
class ImapScriptPeerTest : public ::testing::Test {
 protected:
  using Step = ScriptedTlsPeer::Step;

  // Each call starts a new peer that serves the test certificate and key; the client reaches it
  // through p.port().
  std::unique_ptr<ScriptedTlsPeer> peer(std::vector<Step> script) {
    return std::make_unique<ScriptedTlsPeer>(env("ODK_TEST_CERT"), env("ODK_TEST_KEY"),
                                             std::move(script));
  }
  ConnectionInfo info(const ScriptedTlsPeer& p, Credential credential, std::string user = "u") {
    return info_for(std::move(credential), std::move(user), p.port());
  }

  TrustTestCa trust_;
};

// Most scripts begin with the greeting followed by a read-line step, which waits for the client's
// first command.
const ScriptedTlsPeer::Step kGreeting = ScriptedTlsPeer::send("* OK ready\r\n");
const ScriptedTlsPeer::Step kRead = ScriptedTlsPeer::read_line();
ScriptedTlsPeer::Step send(std::string text) { return ScriptedTlsPeer::send(std::move(text)); }

// Both challenge forms must get the same base64 initial response, so the client may not act on a
// challenge payload. After a1 OK the client sends EXAMINE and takes the count from EXISTS, 5 here,
// ignoring RECENT.
TEST_F(ImapScriptPeerTest, AnswersEveryXoauth2ChallengeWithTheSameInitialResponse) {
  const std::string expected = base64::encode(
      "user=u\x01"
      "auth=Bearer t\x01\x01");
  struct Case {
    const char* name;
    std::string challenge;
  } cases[] = {
      {"bare plus", "+\r\n"},
      {"plus and base64", "+ eyJzdGF0dXMiOiI0MDAifQ==\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = peer({kGreeting, kRead, send(c.challenge), kRead, send("a1 OK signed in\r\n"), kRead,
                   send("* 5 EXISTS\r\n* 2 RECENT\r\n* OK [UIDVALIDITY 1] ok\r\na2 OK done\r\n")});
    EXPECT_EQ(outcome(test_login(info(*p, Credential::access_token("t")))), "count 5");
    // finish returns the lines the client wrote, in order: the AUTHENTICATE command, the response,
    // and then EXAMINE.
    auto lines = p->finish();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a1 AUTHENTICATE XOAUTH2");
    EXPECT_EQ(lines[1], expected);
    EXPECT_EQ(lines[2], "a2 EXAMINE \"INBOX\"");
  }
}

// Both challenges get the same response, so the second and third sent lines match. The untagged
// CAPABILITY is skipped, and the text after the [AUTHENTICATIONFAILED] code becomes the error.
TEST_F(ImapScriptPeerTest, AFailureChallengeGetsTheSameAnswerAndThenTheRefusal) {
  auto p = peer({kGreeting, kRead, send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), kRead,
                 send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), kRead,
                 send("* CAPABILITY IMAP4rev1\r\na1 NO [AUTHENTICATIONFAILED] Token refused\r\n")});
  EXPECT_EQ(outcome(test_login(info(*p, Credential::access_token("t")))),
            "mail error: No Response: Token refused");
  auto lines = p->finish();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], lines[2]);
}

TEST_F(ImapScriptPeerTest, QuotesTheLoginButNotTheXoauth2UserName) {
  // The a2 OK to EXAMINE carries no EXISTS, so the count is 0; the final read step takes the
  // LOGOUT.
  auto p = peer({kGreeting, kRead, send("a1 OK\r\n"), kRead, send("a2 OK\r\n"), kRead});
  EXPECT_EQ(outcome(test_login(info(*p, Credential::password("p\\q"), "u\"x"))), "count 0");
  auto lines = p->finish();
  ASSERT_EQ(lines.size(), 3u);
  // LOGIN quotes both arguments: u"x becomes "u\"x" and p\q becomes "p\\q".
  EXPECT_EQ(lines[0], "a1 LOGIN \"u\\\"x\" \"p\\\\q\"");
  EXPECT_EQ(lines[2], "a3 LOGOUT");

  auto q =
      peer({kGreeting, kRead, send("+\r\n"), kRead, send("a1 OK\r\n"), kRead, send("a2 OK\r\n")});
  EXPECT_EQ(outcome(test_login(info(*q, Credential::access_token("t"), "u\"x"))), "count 0");
  auto oauth = q->finish();
  ASSERT_GE(oauth.size(), 2u);
  // The second sent line of the XOAUTH2 run is the base64 response, decoded here to show the user
  // name's quote unescaped.
  EXPECT_EQ(base64::decode(oauth[1]),
            "user=u\"x\x01"
            "auth=Bearer t\x01\x01");
}

// A BYE greeting and a connection closed before any reply both read as Connection Lost. An unknown
// tag, or a continuation while no literal is pending, is an unexpected response, while a tag with
// no status word fails status parsing. A bracketed code such as [ALERT] is not taken as text, so
// the fixed phrase fills in.
TEST_F(ImapScriptPeerTest, MapsServerMisbehaviourToItsMessage) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    Credential credential;
    const char* outcome;
  } cases[] = {
      {"bye greeting",
       {send("* BYE shutting down\r\n")},
       Credential::password("p"),
       "mail error: Connection Lost"},
      {"tagged bad",
       {kGreeting, kRead, send("a1 BAD Unknown command\r\n")},
       Credential::password("p"),
       "mail error: Bad Response: Unknown command"},
      {"bad without text",
       {kGreeting, kRead, send("a1 BAD\r\n")},
       Credential::password("p"),
       "mail error: Bad Response: no explanation given"},
      {"no without text",
       {kGreeting, kRead, send("a1 NO [ALERT]\r\n")},
       Credential::password("p"),
       "mail error: No Response: no explanation given"},
      {"closed after the command",
       {kGreeting, kRead},
       Credential::password("p"),
       "mail error: Connection Lost"},
      {"answer with another tag",
       {kGreeting, kRead, send("a7 OK\r\n")},
       Credential::password("p"),
       "mail error: Encountered unexpected parse response"},
      {"continuation without a literal",
       {kGreeting, kRead, send("+ go on\r\n")},
       Credential::password("p"),
       "mail error: Encountered unexpected parse response"},
      {"garbled reply",
       {kGreeting, kRead, send("a1\r\n")},
       Credential::password("p"),
       "mail error: Unable to parse status response"},
      {"challenge not base64",
       {kGreeting, kRead, send("+ not*base64\r\n")},
       Credential::access_token("t"),
       "mail error: Unable to parse authentication response"},
      {"challenge not utf-8",
       {kGreeting, kRead, send("+ \xff\xfe\r\n")},
       Credential::access_token("t"),
       "mail error: Unable to parse data as UTF-8 text"},
      {"unknown mailbox after sign-in",
       {kGreeting, kRead, send("a1 OK\r\n"), kRead, send("a2 NO Mailbox doesn't exist\r\n")},
       Credential::password("p"),
       "mail error: No Response: Mailbox doesn't exist"},
      {"no exists in the examine reply",
       {kGreeting, kRead, send("a1 OK\r\n"), kRead,
        send("* FLAGS (\\Seen)\r\n* 3 EXPUNGE\r\na2 OK [READ-ONLY] done\r\n")},
       Credential::password("p"),
       "count 0"},
      {"failed logout still counts",
       {kGreeting, kRead, send("a1 OK\r\n"), kRead, send("* 2 EXISTS\r\na2 OK\r\n"), kRead,
        send("a3 BAD not now\r\n")},
       Credential::password("p"),
       "count 2"},
  };
  // The loop iterates by non-const reference because each script is moved into its peer. The last
  // two cases show that an EXAMINE reply without EXISTS counts 0, since FLAGS and EXPUNGE do not
  // set it, and that a BAD answer to LOGOUT does not discard a count already read.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = peer(std::move(c.script));
    EXPECT_EQ(outcome(test_login(info(*p, c.credential))), c.outcome);
  }
}

TEST_F(ImapScriptPeerTest, SendsNothingAfterTheGreetingForALineBreakInThePassword) {
  // The peer stalls after the greeting, so any command the client wrote would be recorded; the
  // line feed must be caught before the LOGIN is sent.
  auto p = peer({kGreeting, ScriptedTlsPeer::stall()});
  EXPECT_EQ(outcome(test_login(info(*p, Credential::password("p\nq")))),
            "mail error: Invalid character in input: '\\n'");
  EXPECT_TRUE(p->finish().empty());
}

TEST_F(ImapScriptPeerTest, GivesUpOnAStalledServer) {
  auto p = peer({kGreeting, kRead, ScriptedTlsPeer::stall()});
  ConnectionInfo stalled = info(*p, Credential::password("p"));
  // The LOGIN reply never comes, and the 300 ms I/O timeout turns that into the OS timeout error
  // instead of the 10 s wait.
  stalled.timeouts.io = std::chrono::milliseconds(300);
  EXPECT_EQ(outcome(test_login(stalled)), "mail error: Connection timed out (os error 110)");
}

// The FETCH reply mixes three shapes: a UID with a {5} literal whose next five bytes are hello,
// FLAGS alone, and a UID with BODY[] NIL. All three come back in order, with the missing parts as
// nullopt. The untagged 10 EXISTS goes to unsolicited(), and the two SEARCH lines are joined into
// 7, 8, 12.
TEST_F(ImapScriptPeerTest, ReturnsFetchedItemsAndQueuesUnsolicitedData) {
  auto p = peer({kGreeting, kRead, send("a1 OK\r\n"), kRead, send("* 9 EXISTS\r\na2 OK\r\n"), kRead,
                 send("* 1 FETCH (UID 7 BODY[] {5}\r\nhello)\r\n* 2 FETCH (FLAGS (\\Seen))\r\n"
                      "* 3 FETCH (UID 8 BODY[] NIL)\r\n* 10 EXISTS\r\na3 OK\r\n"),
                 kRead, send("* SEARCH 7 8\r\n* SEARCH 12\r\na4 OK\r\n")});
  auto opened = open(info(*p, Credential::password("p")));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  Session& session = opened->first;
  auto fetched = session.fetch_messages({7, 8});
  ASSERT_TRUE(fetched.ok()) << fetched.error().display();
  ASSERT_EQ(fetched->size(), 3u);
  EXPECT_EQ((*fetched)[0].uid(), 7u);
  EXPECT_EQ((*fetched)[0].body(), "hello");
  EXPECT_EQ((*fetched)[1].uid(), std::nullopt);
  EXPECT_EQ((*fetched)[2].uid(), 8u);
  EXPECT_EQ((*fetched)[2].body(), std::nullopt);
  ASSERT_EQ(session.unsolicited().size(), 1u);
  EXPECT_EQ(session.unsolicited()[0].name, "EXISTS");

  auto uids = session.uid_search("ALL");
  ASSERT_TRUE(uids.ok()) << uids.error().display();
  EXPECT_EQ(*uids, (std::vector<uint32_t>{7, 8, 12}));
  // Assigning an error to opened destroys the Session before the peer is finished.
  opened = AppError::mail("closed");  // drop the session
  auto lines = p->finish();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "a3 UID FETCH 7,8 (UID BODY.PEEK[])");
  EXPECT_EQ(lines[3], "a4 UID SEARCH ALL");
}

// A server may not make the client hold whatever it sends: a reply past a bound ends the session
// with an error that names the bound, gives nothing of that reply, and leaves no session to use.
TEST_F(ImapScriptPeerTest, EndsTheSessionWhenAReplyPassesABound) {
  // Each case trips exactly one bound. The 100 EXPUNGE lines pass 20 responses. Each many_bytes
  // line is 907 bytes, under the 1024-byte line bound, but nine make 8163 and ten make 9070, so
  // the 8192 total is passed at the tenth, before the 21st response. The literal is refused from
  // its {32768} header alone.
  ResponseLimits limits;
  limits.line_bytes = 1024;
  limits.literal_bytes = 2048;
  limits.responses = 20;
  limits.reply_bytes = 8192;
  const std::string big(32 * 1024, 'x');
  std::string many_lines;
  for (int i = 0; i < 100; ++i) many_lines += "* " + std::to_string(i + 1) + " EXPUNGE\r\n";
  std::string many_bytes;
  for (int i = 0; i < 40; ++i) many_bytes += "* OK " + std::string(900, 'y') + "\r\n";
  struct Case {
    const char* name;
    std::string reply;
    const char* error;
  } cases[] = {
      {"a line without an end", "* OK " + big, "The server sent a line longer than 1024 bytes"},
      {"a literal over the statement limit",
       "* 1 FETCH (UID 7 BODY[] {32768}\r\n" + big + ")\r\na3 OK\r\n",
       "The server sent a literal of 32768 bytes, more than the 2048 bytes a statement may have"},
      {"too many untagged responses", many_lines + "a3 OK\r\n",
       "The server sent more than 20 responses to one command"},
      {"a reply too large in all", many_bytes + "a3 OK\r\n",
       "The server sent more than 8192 bytes in answer to one command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = peer({kGreeting, kRead, send("a1 OK\r\n"), kRead, send("* 9 EXISTS\r\na2 OK\r\n"),
                   kRead, send(c.reply)});
    ConnectionInfo bounded = info(*p, Credential::password("p"));
    bounded.limits = limits;
    auto opened = open(bounded);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    // The fetch is the third command, and the oversized reply answers it.
    auto fetched = opened->first.fetch_messages({7});
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().display(), std::string("mail error: ") + c.error);
    // The session is over: the next command is not sent and fails the same way.
    auto again = opened->first.uid_search("ALL");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().display(), fetched.error().display());
    // Only the login, the EXAMINE and the fetch reached the peer; the failed session never wrote
    // the search.
    EXPECT_EQ(p->finish().size(), 3u);
  }
}

// The greeting and the sign-in are read under the same bounds as every other reply.
TEST_F(ImapScriptPeerTest, BoundsTheGreetingAndTheSignIn) {
  // Only the line and response bounds are set. The greeting has no line end, so it trips the line
  // bound before any command is sent. In the xoauth2 case the flood arrives where the challenge
  // would, so both sign-in paths count responses.
  ResponseLimits limits;
  limits.line_bytes = 1024;
  limits.responses = 20;
  std::string many_lines;
  for (int i = 0; i < 100; ++i) many_lines += "* CAPABILITY IMAP4rev1\r\n";
  struct Case {
    const char* name;
    std::vector<Step> script;
    Credential credential;
    const char* outcome;
  } cases[] = {
      {"long greeting",
       {send("* OK " + std::string(32 * 1024, 'g'))},
       Credential::password("p"),
       "mail error: The server sent a line longer than 1024 bytes"},
      {"untagged flood during login",
       {kGreeting, kRead, send(many_lines + "a1 OK\r\n")},
       Credential::password("p"),
       "mail error: The server sent more than 20 responses to one command"},
      {"untagged flood during xoauth2",
       {kGreeting, kRead, send(many_lines + "a1 OK\r\n")},
       Credential::access_token("t"),
       "mail error: The server sent more than 20 responses to one command"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = peer(std::move(c.script));
    ConnectionInfo bounded = info(*p, c.credential);
    bounded.limits = limits;
    EXPECT_EQ(outcome(test_login(bounded)), c.outcome);
  }
}

}  // namespace
}  // namespace odk::mail
