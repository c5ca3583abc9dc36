// The reader of IMAP server responses: turns the byte stream of a connection into tagged,
// untagged and continuation responses, with atoms, quoted strings, NIL, nested lists and literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/extract.h"
#include "util/error.h"

namespace odk::mail {

// How much one connection may send before the client gives up on it: a server past any of these
// is broken or hostile, and the session ends with a Mail error that names the bound.
struct ResponseLimits {
  // One line of a response, its literals not counted.
  size_t line_bytes = size_t{4} << 20;
  // One literal: the largest statement file.
  size_t literal_bytes = parse::extract::kMaxStatementBytes;
  // Untagged responses kept while one command's reply is read.
  size_t responses = 10000;
  // Bytes of one command's reply (lines and literals), beyond the literals it asked for.
  size_t reply_bytes = size_t{64} << 20;
};

// Where the reader gets its bytes from. read_some blocks until at least one byte is there and
// returns how many were stored (at most `size`), 0 when the peer closed the connection, or a
// Mail error (I/O, TLS, time-out).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<size_t> read_some(char* data, size_t size) = 0;
};

// One element of response data.
struct ImapValue {
  enum class Type { kAtom, kString, kNil, kList };

  Type type = Type::kAtom;
  // An atom as sent (numbers are atoms), or a string's bytes: a quoted string without its quotes
  // and escapes, a literal's bytes unchanged.
  std::string text;
  std::vector<ImapValue> items;  // for a list

  static ImapValue atom(std::string text);
  static ImapValue string(std::string text);
  static ImapValue nil();
  static ImapValue list(std::vector<ImapValue> items);

  bool is_atom() const { return type == Type::kAtom; }
  bool is_string() const { return type == Type::kString; }
  bool is_list() const { return type == Type::kList; }
  // An atom of decimal digits that fits 32 bits.
  std::optional<uint32_t> number() const;
  // An atom compared without ASCII case.
  bool is_atom(std::string_view word) const;

  bool operator==(const ImapValue&) const = default;
};

struct ImapResponse {
  enum class Kind { kTagged, kUntagged, kContinuation };

  Kind kind = Kind::kUntagged;
  std::string tag;  // tagged responses only

  // Status responses (tagged OK, NO, BAD; untagged OK, NO, BAD, PREAUTH, BYE): the status word
  // upper-cased, the response code between the brackets (empty when none) and the human-readable
  // text after it. For a continuation request `text` is what follows "+ ".
  std::string status;
  std::string code;
  std::string text;

  // Other untagged data: "* 23 EXISTS" has number 23 and name "EXISTS"; "* SEARCH 2 7" has the
  // name "SEARCH" and the data [2, 7]; "* 4 FETCH (…)" has the number, the name and one list.
  std::optional<uint32_t> number;
  std::string name;  // upper-cased
  std::vector<ImapValue> data;

  bool is_status() const { return !status.empty(); }
  bool operator==(const ImapResponse&) const = default;
};

// Reads one response after another through an 8192-byte buffer. Failures are Mail errors:
// "Connection Lost" when the stream ends, "Unable to parse status response" for a response that
// does not follow the grammar, the transport's own error, or past a bound of `limits`:
// "The server sent a line longer than …", "The server sent a literal of N bytes, more than …"
// and "The server sent more than … in answer to one command". Nothing of a response past a
// bound is kept, and no more of it is read.
class ResponseReader {
 public:
  explicit ResponseReader(Transport* transport, ResponseLimits limits = {});

  // Starts the reply to a new command, which may bring `extra_literal_bytes` of literals besides
  // the reply budget of the limits.
  void begin_reply(size_t extra_literal_bytes = 0);
  Result<ImapResponse> next();

  const ResponseLimits& limits() const { return limits_; }

 private:
  Status spend(size_t bytes);

  Result<std::string> read_line();
  Status read_bytes(size_t count, std::string& out);
  Status fill();

  // Parsing of the current line; a literal at its end reads the literal and the next line.
  Status parse_values(std::vector<ImapValue>& out, int depth);
  Result<ImapValue> parse_value(int depth);
  Result<ImapValue> parse_literal();
  Result<ImapValue> parse_quoted();
  ImapValue parse_atom();
  void parse_status_text(ImapResponse& response);
  std::string next_word();
  void skip_spaces();
  bool at_end() const { return pos_ >= line_.size(); }

  Transport* transport_;
  ResponseLimits limits_;
  size_t reply_left_ = 0;
  std::string line_;
  size_t pos_ = 0;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace odk::mail
