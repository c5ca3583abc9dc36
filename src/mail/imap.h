// The IMAP session: signs in over implicit TLS (LOGIN or AUTHENTICATE XOAUTH2), opens one mailbox
// read-only with EXAMINE, and then searches and fetches by UID without changing any message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap_response.h"
#include "mail/tls_stream.h"
#include "util/error.h"

namespace odk::mail {

// How to sign in.
struct Credential {
  enum class Kind {
    kPassword,     // sent with LOGIN
    kAccessToken,  // a Microsoft OAuth 2.0 access token, sent with AUTHENTICATE XOAUTH2
  };
  Kind kind = Kind::kPassword;
  std::string secret;

  static Credential password(std::string secret) { return {Kind::kPassword, std::move(secret)}; }
  static Credential access_token(std::string token) {
    return {Kind::kAccessToken, std::move(token)};
  }
};

// Everything needed to open one session; the values are used exactly as given.
struct ConnectionInfo {
  Credential credential;
  std::string host;
  uint16_t port = 993;
  std::string username;
  std::string mailbox;
  Timeouts timeouts;
  ResponseLimits limits;
};

// One message of a UID FETCH answer: its sequence number and the data items the server sent,
// by item name as sent (upper-cased), e.g. "UID", "FLAGS", "BODY[]".
struct FetchedItems {
  uint32_t sequence = 0;
  std::vector<std::pair<std::string, ImapValue>> items;

  const ImapValue* find(std::string_view name) const;
  std::optional<uint32_t> uid() const;
  // The whole raw message of BODY[] (asked for as BODY.PEEK[]); none when absent or NIL.
  std::optional<std::string> body() const;
};

// An authenticated session with one mailbox selected read-only. Owned by one thread at a time;
// dropping it closes the connection without LOGOUT. Every failure is a Mail error, with the texts
// of TlsStream and ResponseReader and these: "No Response: …" or "Bad Response: …" with the
// server's text ("no explanation given" when it has none), "Encountered unexpected parse response"
// for a reply that does not belong to the command, and "Invalid character in input: '\r'" (or
// '\n', '\0') when a command would carry a line break or NUL; such a command is not sent.
// A reply that cannot be read to its end (a lost connection, a garbled response, a bound of
// ResponseLimits passed, "The server sent more than N responses to one command" among them)
// ends the session: its connection is closed, nothing of that reply is returned, and every later
// command fails with the same error.
class Session {
 public:
  // UID SEARCH with the criteria as given (the caller quotes strings, see quote()): the UIDs of
  // every SEARCH response, in the order received.
  Result<std::vector<uint32_t>> uid_search(std::string_view criteria);
  // UID FETCH of the UID set (e.g. "4,9,12" or "1:*") with the item list as given, e.g.
  // "(UID BODY.PEEK[])": every FETCH response of the answer, in the order received. The answer
  // may bring `literal_bytes` of literals besides the reply budget of the limits.
  Result<std::vector<FetchedItems>> uid_fetch(std::string_view uid_set, std::string_view items,
                                              size_t literal_bytes = 0);
  // UID FETCH of the whole raw messages without setting \Seen ("(UID BODY.PEEK[])").
  Result<std::vector<FetchedItems>> fetch_messages(const std::vector<uint32_t>& uids);
  Status logout();

  // Untagged responses met while reading replies that no command asked for (EXPUNGE, EXISTS
  // changes, STATUS and the like), at most ResponseLimits::responses of them; nothing reads them
  // yet.
  const std::vector<ImapResponse>& unsolicited() const { return unsolicited_; }

  struct Reply {
    std::vector<ImapResponse> untagged;
    ImapResponse status;  // the tagged status line (OK)
  };
  // Sends one tagged command (without tag and line break) and reads its reply; a NO or BAD
  // answer is an error. The reply may bring `literal_bytes` of literals besides the reply budget.
  Result<Reply> command(std::string_view text, size_t literal_bytes = 0);

 private:
  friend Result<std::pair<Session, uint32_t>> open(const ConnectionInfo& info);

  Session(std::unique_ptr<TlsStream> stream, const ResponseLimits& limits);
  Status send_tagged(std::string_view text, std::string& tag);
  Result<Reply> read_reply(const std::string& tag);
  Result<ImapResponse> next_response();
  AppError end(AppError error);
  AppError too_many_responses() const;
  void keep_unsolicited(ImapResponse response);
  Status authenticate_xoauth2(const std::string& username, const std::string& token);

  ResponseLimits limits_;
  std::unique_ptr<TlsStream> stream_;
  std::unique_ptr<ResponseReader> reader_;
  uint64_t next_tag_ = 1;
  std::vector<ImapResponse> unsolicited_;
  std::optional<AppError> ended_;  // why the connection was closed
};

// Connects, signs in and examines the mailbox: the session and the number of messages in the
// mailbox (0 when the server reports none). Nothing is kept on failure.
Result<std::pair<Session, uint32_t>> open(const ConnectionInfo& info);

// Opens a session, sends LOGOUT (its outcome ignored) and returns the message count.
Result<uint32_t> test_login(const ConnectionInfo& info);

// The IMAP quoted form: backslashes doubled, double quotes escaped, enclosed in double quotes.
// A carriage return, line feed or NUL is refused with "Invalid character in input: '\r'" (or
// '\n', '\0'), the first such character naming the error.
Result<std::string> quote(std::string_view text);

// The XOAUTH2 initial client response, before Base64: "user={}\x01auth=Bearer {}\x01\x01".
std::string xoauth2_response(std::string_view username, std::string_view token);

}  // namespace odk::mail
