/*
 * Tests that `ResponseReader` turns raw IMAP server bytes into `ImapResponse` values, and that
 * `ImapValue::number` reads a 32-bit decimal atom. `StringTransport` feeds scripted bytes to the
 * reader in fixed-size pieces. Most tests run each input at every size in `kChunks`, so the
 * expected result must not depend on where a read stops. Small builder functions create the
 * expected responses, and parse errors and early closes are checked by their display text.
 */
#include "mail/imap_response.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace odk::mail {
namespace {

// Hands out the scripted bytes `chunk` at a time, then reports the connection closed.
class StringTransport : public Transport {
 public:
  StringTransport(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> read_some(char* out, size_t size) override {
    // Each read hands out the smallest of the caller's room, `chunk_` and what is left. With ten
    // bytes and chunk 7, reads give 7, then 3, then 0 from then on. The tests expect the reader to
    // report a 0-byte read as "Connection Lost".
    size_t n = std::min({size, chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, out);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t chunk_;
  // Offset of the next byte to hand out; it never passes `data_.size()` because `n` is capped by
  // the remainder.
  size_t pos_ = 0;
};

using V = ImapValue;

// The first response of `input` handed out `chunk` bytes at a time; `rest`, when given, gets
// the display text of what reading on yields.
Result<ImapResponse> read_first(const std::string& input, size_t chunk,
                                std::string* rest = nullptr) {
  // The transport and reader exist only inside this call, so each case starts from a fresh byte
  // stream and an empty reader.
  StringTransport transport(input, chunk);
  ResponseReader reader(&transport);
  auto response = reader.next();
  // A second `next()` shows whether the first left bytes behind. A parsed response becomes
  // "another response"; otherwise it is the error's display text.
  if (rest != nullptr) {
    auto after = reader.next();
    *rest = after.ok() ? "another response" : after.error().display();
  }
  return response;
}

// Only `kind`, `tag`, `status`, `code` and `text` are set; `name`, `number` and `data` keep their
// defaults, so expected values must match the reader's defaults for tagged lines.
ImapResponse tagged(std::string tag, std::string status, std::string code, std::string text) {
  ImapResponse r;
  r.kind = ImapResponse::Kind::kTagged;
  r.tag = std::move(tag);
  r.status = std::move(status);
  r.code = std::move(code);
  r.text = std::move(text);
  return r;
}

// `kind` keeps its default for untagged lines. The status word is stored both as `status` and as
// `name`, so it is copied before being moved, and this order of the two assignments matters.
ImapResponse untagged_status(std::string status, std::string code, std::string text) {
  ImapResponse r;
  r.status = status;
  r.name = std::move(status);
  r.code = std::move(code);
  r.text = std::move(text);
  return r;
}

// Pass `std::nullopt` for data lines without a leading message number, such as FLAGS or SEARCH;
// `status`, `code` and `text` stay empty.
ImapResponse data(std::optional<uint32_t> number, std::string name, std::vector<V> values) {
  ImapResponse r;
  r.number = number;
  r.name = std::move(name);
  r.data = std::move(values);
  return r;
}

// Only `kind` and `text` are set; a bare "+" is expected to yield empty text.
ImapResponse continuation(std::string text) {
  ImapResponse r;
  r.kind = ImapResponse::Kind::kContinuation;
  r.text = std::move(text);
  return r;
}

// Sizes of the pieces the transport hands out: whole, one byte at a time, and a size that cuts
// lines and literals in odd places.
constexpr size_t kChunks[] = {1 << 20, 1, 7};

// Literal counts are byte counts: `{11}` covers exactly "Subject: x\n", 7 letters plus colon,
// blank, x and the line feed. The expected values also require status words in upper case ("bad"
// gives "BAD") and brackets, parentheses and blanks inside a section to stay part of one atom.
TEST(ImapResponseReader, ReadsEachKindOfResponse) {
  struct Case {
    const char* name;
    std::string input;
    ImapResponse expected;
  } cases[] = {
      {"tagged ok with code and text", "a1 OK [READ-ONLY] Examine completed (0.001 secs).\r\n",
       tagged("a1", "OK", "READ-ONLY", "Examine completed (0.001 secs).")},
      {"tagged no without code", "a2 NO Authentication failed.\r\n",
       tagged("a2", "NO", "", "Authentication failed.")},
      {"status word in lower case", "a3 bad Error in IMAP command\r\n",
       tagged("a3", "BAD", "", "Error in IMAP command")},
      {"tagged ok without text", "a4 OK\r\n", tagged("a4", "OK", "", "")},
      {"text keeps odd characters", "a5 NO [ALERT] can't (\"really\") {3}\r\n",
       tagged("a5", "NO", "ALERT", "can't (\"really\") {3}")},
      {"greeting", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Dovecot ready.\r\n",
       untagged_status("OK", "CAPABILITY IMAP4rev1 AUTH=PLAIN", "Dovecot ready.")},
      {"bye", "* BYE Server shutting down\r\n", untagged_status("BYE", "", "Server shutting down")},
      {"bare line feed ends a line", "* 0 EXISTS\n", data(0, "EXISTS", {})},
      {"exists", "* 23 EXISTS\r\n", data(23, "EXISTS", {})},
      {"flags with backslashes", "* FLAGS (\\Answered \\Seen $Forwarded)\r\n",
       data(std::nullopt, "FLAGS",
            {V::list({V::atom("\\Answered"), V::atom("\\Seen"), V::atom("$Forwarded")})})},
      {"permanent flags code", "* OK [PERMANENTFLAGS (\\Deleted \\*)] Limited\r\n",
       untagged_status("OK", "PERMANENTFLAGS (\\Deleted \\*)", "Limited")},
      {"empty search", "* SEARCH\r\n", data(std::nullopt, "SEARCH", {})},
      {"search", "* SEARCH 3 17 4294967295\r\n",
       data(std::nullopt, "SEARCH", {V::atom("3"), V::atom("17"), V::atom("4294967295")})},
      {"quoted strings with escapes and NIL",
       "* LIST (\\HasNoChildren) \"/\" \"a \\\"b\\\" \\\\c\" nil\r\n",
       data(std::nullopt, "LIST",
            {V::list({V::atom("\\HasNoChildren")}), V::string("/"), V::string("a \"b\" \\c"),
             V::nil()})},
      {"nested lists", "* NAMESPACE ((\"\" \".\")) NIL ((\"#s\" NIL) ())\r\n",
       data(std::nullopt, "NAMESPACE",
            {V::list({V::list({V::string(""), V::string(".")})}), V::nil(),
             V::list({V::list({V::string("#s"), V::nil()}), V::list({})})})},
      {"fetch with a literal body", "* 4 FETCH (UID 42 BODY[] {11}\r\nSubject: x\n)\r\n",
       data(4, "FETCH",
            {V::list(
                {V::atom("UID"), V::atom("42"), V::atom("BODY[]"), V::string("Subject: x\n")})})},
      {"literal keeps CR LF, NUL and brackets",
       "* 1 FETCH (BODY[] {10}\r\n" + std::string("(\r\n\0\")]{1}", 10) + ")\r\n",
       data(1, "FETCH",
            {V::list({V::atom("BODY[]"), V::string(std::string("(\r\n\0\")]{1}", 10))})})},
      {"empty literal", "* 2 FETCH (BODY[] {0}\r\n)\r\n",
       data(2, "FETCH", {V::list({V::atom("BODY[]"), V::string("")})})},
      {"two literals in one response", "* 3 FETCH (A {1}\r\nx B {2}\r\nyz UID 9)\r\n",
       data(3, "FETCH",
            {V::list({V::atom("A"), V::string("x"), V::atom("B"), V::string("yz"), V::atom("UID"),
                      V::atom("9")})})},
      {"literal inside a nested list", "* 5 FETCH (ENVELOPE (NIL {3}\r\nabc NIL))\r\n",
       data(5, "FETCH",
            {V::list({V::atom("ENVELOPE"), V::list({V::nil(), V::string("abc"), V::nil()})})})},
      {"literal8", "* 6 FETCH (BINARY[] ~{2}\r\nhi)\r\n",
       data(6, "FETCH", {V::list({V::atom("BINARY[]"), V::string("hi")})})},
      {"section with blanks and parentheses",
       "* 7 FETCH (BODY[HEADER.FIELDS (DATE FROM)] {2}\r\nok)\r\n",
       data(7, "FETCH", {V::list({V::atom("BODY[HEADER.FIELDS (DATE FROM)]"), V::string("ok")})})},
      {"partial body origin", "* 8 FETCH (BODY[]<0> \"ab\")\r\n",
       data(8, "FETCH", {V::list({V::atom("BODY[]<0>"), V::string("ab")})})},
      {"bare continuation", "+\r\n", continuation("")},
      {"continuation with challenge", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n",
       continuation("eyJzdGF0dXMiOiI0MDEifQ==")},
      {"continuation with text", "+ Ready for literal data\r\n",
       continuation("Ready for literal data")},
  };
  // Chunk 1 makes the reader build every line and literal from single-byte reads, and chunk 7
  // splits `\r\n` pairs and literal headers mid-way.
  for (const auto& c : cases) {
    for (size_t chunk : kChunks) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      std::string rest;
      auto response = read_first(c.input, chunk, &rest);
      // An ASSERT failure returns from the whole test, so the remaining cases and chunk sizes are
      // skipped.
      ASSERT_TRUE(response.ok()) << response.error().display();
      EXPECT_EQ(*response, c.expected);
      // Everything was consumed: the next read finds the closed connection.
      EXPECT_EQ(rest, "mail error: Connection Lost");
    }
  }
}

// With 5-byte reads, the third read ends at byte 15, past the 12-byte first line. The test passes
// only if bytes read beyond one response are kept for the next call.
TEST(ImapResponseReader, ReadsResponsesOneAfterAnother) {
  StringTransport transport("* 2 EXISTS\r\n* 1 RECENT\r\na1 OK done\r\n", 5);
  ResponseReader reader(&transport);
  EXPECT_EQ(*reader.next(), data(2, "EXISTS", {}));
  EXPECT_EQ(*reader.next(), data(1, "RECENT", {}));
  EXPECT_EQ(*reader.next(), tagged("a1", "OK", "", "done"));
}

// Every malformed line shares one parse message, while running out of bytes before a response is
// complete gives "Connection Lost". 4294967296 is one past the largest `uint32_t`. A depth of 100
// parentheses is expected to be refused.
TEST(ImapResponseReader, RefusesWhatIsNotAResponse) {
  struct Case {
    const char* name;
    std::string input;
    const char* error;
  } cases[] = {
      {"empty line", "\r\n", "mail error: Unable to parse status response"},
      {"tag without status", "a1\r\n", "mail error: Unable to parse status response"},
      {"tagged line with another word", "a1 MAYBE fine\r\n",
       "mail error: Unable to parse status response"},
      {"star alone", "* \r\n", "mail error: Unable to parse status response"},
      {"number without a name", "* 12\r\n", "mail error: Unable to parse status response"},
      {"number too large", "* 4294967296 EXISTS\r\n",
       "mail error: Unable to parse status response"},
      {"unclosed list", "* FLAGS (\\Seen\r\n", "mail error: Unable to parse status response"},
      {"stray closing parenthesis", "* FLAGS \\Seen)\r\n",
       "mail error: Unable to parse status response"},
      {"unterminated quoted string", "* LIST () \"/ INBOX\r\n",
       "mail error: Unable to parse status response"},
      {"literal not at the end of the line", "* 1 FETCH (BODY[] {3} x)\r\n",
       "mail error: Unable to parse status response"},
      {"literal size not a number", "* 1 FETCH (BODY[] {x}\r\n",
       "mail error: Unable to parse status response"},
      {"lists nested too deeply", "* X " + std::string(100, '(') + std::string(100, ')') + "\r\n",
       "mail error: Unable to parse status response"},
      {"closed before the line ends", "* OK no line end", "mail error: Connection Lost"},
      {"closed inside a literal", "* 1 FETCH (BODY[] {10}\r\nshort", "mail error: Connection Lost"},
      {"closed after a literal", "* 1 FETCH (BODY[] {2}\r\nab", "mail error: Connection Lost"},
      {"nothing at all", "", "mail error: Connection Lost"},
  };
  // Errors must be the same at every chunk size, so an early close is never mistaken for a parse
  // error just because the pieces arrived differently.
  for (const auto& c : cases) {
    for (size_t chunk : kChunks) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      auto response = read_first(c.input, chunk);
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().display(), c.error);
    }
  }
}

// One 20000-byte atom line and a 100000-byte literal. The second response's expected data comes
// entirely from bytes that follow a long first line.
TEST(ImapResponseReader, ReadsLinesAndLiteralsLongerThanItsBuffer) {
  std::string body(100000, 'x');
  std::string list(20000, 'y');
  std::string input = "* SEARCH " + list + "\r\n* 1 FETCH (BODY[] {100000}\r\n" + body + ")\r\n";
  StringTransport transport(input, 1 << 20);
  ResponseReader reader(&transport);
  auto search = reader.next();
  ASSERT_TRUE(search.ok());
  // The run of 'y' has no blanks, so it must come back as a single atom rather than being split.
  EXPECT_EQ(search->data, std::vector<V>{V::atom(list)});
  auto fetch = reader.next();
  ASSERT_TRUE(fetch.ok());
  ASSERT_EQ(fetch->data.size(), 1u);
  // Index 1 is the literal that follows the `BODY[]` atom; `at` throws rather than reading past a
  // shorter list.
  EXPECT_EQ(fetch->data[0].items.at(1).text, body);
}

// Leading zeros are accepted ("00000000012" gives 12), while a sign, trailing letters or 2^32 give
// none. A quoted string or NIL gives none even when it holds digits.
TEST(ImapValue, NumberIsADecimalAtomOf32Bits) {
  struct Case {
    V value;
    std::optional<uint32_t> number;
  } cases[] = {
      {V::atom("0"), 0u},
      {V::atom("4294967295"), 4294967295u},
      {V::atom("4294967296"), std::nullopt},
      {V::atom("00000000012"), 12u},
      {V::atom("12a"), std::nullopt},
      {V::atom("-1"), std::nullopt},
      {V::string("12"), std::nullopt},
      {V::nil(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.text);
    EXPECT_EQ(c.value.number(), c.number);
  }
}

}  // namespace
}  // namespace odk::mail
