// Sign-in, EXAMINE, UID SEARCH and UID FETCH over one TLS connection.
#include "mail/imap.h"

#include <fmt/format.h>

#include "util/base64.h"
#include "util/text.h"

namespace odk::mail {

namespace {

// Used whenever a response does not fit the exchange at all: the wrong tag, a request to continue
// that was not expected, or a malformed greeting.
AppError unexpected() { return AppError::mail("Encountered unexpected parse response"); }

// The first character that must never reach a command line, written as an escape.
std::optional<std::string> forbidden_character(std::string_view text) {
  // Each character is checked in turn, and the first carriage return, line feed or NUL is
  // reported. Any of these would end or break the command line on the wire.
  for (char c : text) {
    if (c == '\r') return "'\\r'";
    if (c == '\n') return "'\\n'";
    if (c == '\0') return "'\\0'";
  }
  return std::nullopt;
}

AppError invalid_character(const std::string& escaped) {
  return AppError::mail("Invalid character in input: " + escaped);
}

// A tagged status line that answers the command with `tag`: nothing for OK, else its error.
Status check_status(const ImapResponse& response, const std::string& tag) {
  // A tagged line carrying another command's tag does not fit this exchange at all.
  if (response.tag != tag) return unexpected();
  if (response.status == "OK") return {};
  std::string text =
      response.text.empty() ? "no explanation given" : text::lossy_utf8(response.text);
  if (response.status == "NO") return AppError::mail("No Response: " + text);
  // Any status other than OK or NO, BAD included, is reported as a bad response.
  return AppError::mail("Bad Response: " + text);
}

}  // namespace

// Returns the first item with this exact name. uid_fetch uppercases item names, so look up
// uppercase names.
const ImapValue* FetchedItems::find(std::string_view name) const {
  for (const auto& [key, value] : items)
    if (key == name) return &value;
  return nullptr;
}

std::optional<uint32_t> FetchedItems::uid() const {
  const ImapValue* value = find("UID");
  return value != nullptr ? value->number() : std::nullopt;
}

std::optional<std::string> FetchedItems::body() const {
  const ImapValue* value = find("BODY[]");
  // Only string values (quoted or literal) give a body. NIL or an atom gives none.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->text;
}

// A backslash or double quote gets a backslash before it, so a"b\c becomes "a\"b\\c". Line breaks
// and NUL are refused outright, because a quoted string cannot hold them.
Result<std::string> quote(std::string_view text) {
  if (auto bad = forbidden_character(text)) return invalid_character(*bad);
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The SASL XOAUTH2 initial response: the user and bearer-token fields, each ended by a 0x01 byte,
// plus one more 0x01 at the end. The caller base64-encodes it.
std::string xoauth2_response(std::string_view username, std::string_view token) {
  std::string out = "user=";
  out += username;
  out +=
      "\x01"
      "auth=Bearer ";
  out += token;
  out += "\x01\x01";
  return out;
}

Session::Session(std::unique_ptr<TlsStream> stream, const ResponseLimits& limits)
    : limits_(limits),
      stream_(std::move(stream)),
      reader_(std::make_unique<ResponseReader>(stream_.get(), limits)) {}

Result<ImapResponse> Session::next_response() {
  Result<ImapResponse> response = reader_->next();
  // Any read failure ends the session, so later commands fail at once with the same error.
  if (!response.ok()) return end(response.error());
  return response;
}

AppError Session::too_many_responses() const {
  return AppError::mail(
      fmt::format("The server sent more than {} responses to one command", limits_.responses));
}

AppError Session::end(AppError error) {
  // The rest of the stream can no longer be told apart from what follows: nothing more is read
  // from this server.
  ended_ = error;
  // The reader goes first because it points into the stream.
  reader_.reset();
  stream_.reset();
  return error;
}

void Session::keep_unsolicited(ImapResponse response) {
  // Capped at limits_.responses. Once full, further unsolicited responses are dropped.
  if (unsolicited_.size() < limits_.responses) unsolicited_.push_back(std::move(response));
}

Status Session::send_tagged(std::string_view text, std::string& tag) {
  // After end(), every command returns the stored error without touching the stream.
  if (ended_) return *ended_;
  if (auto bad = forbidden_character(text)) return invalid_character(*bad);
  // Tags are "a" followed by a counter that grows with each command, so each reply can be matched
  // to its command.
  tag = "a" + std::to_string(next_tag_++);
  std::string line = tag;
  line += ' ';
  line += text;
  line += "\r\n";
  return stream_->write_all(line);
}

Result<Session::Reply> Session::read_reply(const std::string& tag) {
  Reply reply;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(ImapResponse response, next_response());
    switch (response.kind) {
      case ImapResponse::Kind::kTagged:
        ODK_TRY(check_status(response, tag));
        reply.status = std::move(response);
        return reply;
      case ImapResponse::Kind::kUntagged:
        // Hitting the limit ends the session, because the unread rest of the reply cannot be
        // skipped reliably.
        if (reply.untagged.size() == limits_.responses) return end(too_many_responses());
        reply.untagged.push_back(std::move(response));
        break;
      case ImapResponse::Kind::kContinuation:
        // No command of this client sends a literal, so nothing may ask to continue one.
        return unexpected();
    }
  }
}

Result<Session::Reply> Session::command(std::string_view text, size_t literal_bytes) {
  std::string tag;
  ODK_TRY(send_tagged(text, tag));
  // Sets the literal budget for this reply alone. fetch_messages raises it so that whole bodies
  // fit.
  reader_->begin_reply(literal_bytes);
  return read_reply(tag);
}

Status Session::authenticate_xoauth2(const std::string& username, const std::string& token) {
  std::string tag;
  ODK_TRY(send_tagged("AUTHENTICATE XOAUTH2", tag));
  reader_->begin_reply();
  // The answer is built once and sent again for every challenge.
  const std::string answer = base64::encode(xoauth2_response(username, token)) + "\r\n";
  size_t untagged = 0;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(ImapResponse response, next_response());
    switch (response.kind) {
      case ImapResponse::Kind::kTagged: return check_status(response, tag);
      case ImapResponse::Kind::kUntagged:
        // Untagged lines during authentication are counted against the limit but not kept.
        if (++untagged > limits_.responses) return end(too_many_responses());
        break;
      case ImapResponse::Kind::kContinuation:
        // The challenge must be valid UTF-8 and valid base64, or the exchange stops without ending
        // the session.
        if (!text::is_valid_utf8(response.text))
          return AppError::mail("Unable to parse data as UTF-8 text");
        if (!base64::decode(response.text))
          return AppError::mail("Unable to parse authentication response");
        // The challenge is not read: a server reporting a failure in it gets the same answer
        // and then ends the exchange with its tagged NO.
        ODK_TRY(stream_->write_all(answer));
        break;
    }
  }
}

Result<std::vector<uint32_t>> Session::uid_search(std::string_view criteria) {
  ODK_ASSIGN_OR_RETURN(Reply reply, command("UID SEARCH " + std::string(criteria)));
  std::vector<uint32_t> uids;
  for (auto& response : reply.untagged) {
    // Only an untagged SEARCH without a message number carries search results. Anything else that
    // is not a status response is kept as unsolicited.
    if (response.name != "SEARCH" || response.number) {
      if (!response.is_status()) keep_unsolicited(std::move(response));
      continue;
    }
    for (const ImapValue& value : response.data) {
      if (value.is_list()) continue;  // e.g. (MODSEQ n) of a server with CONDSTORE
      std::optional<uint32_t> uid = value.number();
      if (!uid) return AppError::mail("Unable to parse status response");
      uids.push_back(*uid);
    }
  }
  return uids;
}

Result<std::vector<FetchedItems>> Session::uid_fetch(std::string_view uid_set,
                                                     std::string_view items, size_t literal_bytes) {
  ODK_ASSIGN_OR_RETURN(
      Reply reply,
      command("UID FETCH " + std::string(uid_set) + " " + std::string(items), literal_bytes));
  std::vector<FetchedItems> messages;
  for (auto& response : reply.untagged) {
    // A FETCH response has to carry its message's sequence number. Others go the same way as in
    // uid_search.
    if (response.name != "FETCH" || !response.number) {
      if (!response.is_status()) keep_unsolicited(std::move(response));
      continue;
    }
    // The data must be one parenthesised list of name/value pairs, so its length must be even.
    if (response.data.size() != 1 || !response.data[0].is_list() ||
        response.data[0].items.size() % 2 != 0)
      return AppError::mail("Unable to parse status response");
    FetchedItems message;
    message.sequence = *response.number;
    auto& values = response.data[0].items;
    for (size_t i = 0; i < values.size(); i += 2) {
      if (!values[i].is_atom()) return AppError::mail("Unable to parse status response");
      std::string name = values[i].text;
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      message.items.emplace_back(std::move(name), std::move(values[i + 1]));
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

Result<std::vector<FetchedItems>> Session::fetch_messages(const std::vector<uint32_t>& uids) {
  // An empty set sends no command, since "UID FETCH  …" is not a valid command.
  if (uids.empty()) return std::vector<FetchedItems>{};
  std::string set;
  for (uint32_t uid : uids) {
    if (!set.empty()) set += ',';
    set += std::to_string(uid);
  }
  // Each message may come whole, up to the largest literal.
  return uid_fetch(set, "(UID BODY.PEEK[])", uids.size() * limits_.literal_bytes);
}

Status Session::logout() {
  ODK_TRY(command("LOGOUT"));
  return {};
}

Result<std::pair<Session, uint32_t>> open(const ConnectionInfo& info) {
  ODK_ASSIGN_OR_RETURN(auto stream, TlsStream::connect(info.host, info.port, info.timeouts));
  Session session(std::move(stream), info.limits);

  // The greeting has to be read before any command is sent.
  ODK_ASSIGN_OR_RETURN(ImapResponse greeting, session.next_response());
  // A server that says goodbye at once has closed or is closing the connection.
  if (greeting.kind == ImapResponse::Kind::kUntagged && greeting.status == "BYE")
    return AppError::mail("Connection Lost");

  // A password goes through LOGIN as two quoted strings. Any other credential kind is used as an
  // XOAUTH2 token.
  if (info.credential.kind == Credential::Kind::kPassword) {
    ODK_ASSIGN_OR_RETURN(std::string user, quote(info.username));
    ODK_ASSIGN_OR_RETURN(std::string password, quote(info.credential.secret));
    ODK_TRY(session.command("LOGIN " + user + " " + password));
  } else {
    ODK_TRY(session.authenticate_xoauth2(info.username, info.credential.secret));
  }

  ODK_ASSIGN_OR_RETURN(std::string mailbox, quote(info.mailbox));
  // EXAMINE opens the mailbox read-only, so this session changes no flags in it.
  ODK_ASSIGN_OR_RETURN(Session::Reply reply, session.command("EXAMINE " + mailbox));
  uint32_t count = 0;
  for (auto& response : reply.untagged) {
    if (response.name == "EXISTS" && response.number) {
      // The message count comes from EXISTS. When the server sends several, the last one wins.
      count = *response.number;
    } else if (response.is_status() || response.name == "RECENT" || response.name == "FLAGS") {
      // Flags, permanent flags, UIDVALIDITY, UIDNEXT, UNSEEN and RECENT are of no use here.
    } else {
      session.keep_unsolicited(std::move(response));
    }
  }
  return std::pair<Session, uint32_t>(std::move(session), count);
}

Result<uint32_t> test_login(const ConnectionInfo& info) {
  ODK_ASSIGN_OR_RETURN(auto opened, open(info));
  // The answer to LOGOUT does not change the outcome of the test.
  (void)opened.first.logout();
  // Returns the message count reported by EXAMINE.
  return opened.second;
}

}  // namespace odk::mail
