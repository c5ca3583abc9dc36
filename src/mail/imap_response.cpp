// Response grammar of IMAP servers, read line by line with literals spliced in.
#include "mail/imap_response.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "util/text.h"

namespace odk::mail {

namespace {

// Each transport read asks for up to this many bytes, and read_bytes reserves at most 16 times
// this (128 KiB) up front, however large a literal claims to be.
constexpr size_t kBufferSize = 8192;
// Deeper lists than this only come from a broken or hostile server; the limit keeps the
// recursive reader's stack bounded.
constexpr int kMaxDepth = 64;
constexpr const char* kParseError = "Unable to parse status response";

// Any break of the grammar gives this one error: an unterminated quoted string, a malformed
// literal header, a bad tag or status word, or nesting past kMaxDepth.
AppError parse_error() { return AppError::mail(kParseError); }

// Only ASCII a to z change; other bytes, including non-ASCII ones, are kept as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Control characters, space and DEL are refused first; then '(', ')', '"' and '{' end an atom. '['
// is handled by parse_atom before this is asked.
bool is_atom_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x21 || u == 0x7f) return false;
  return std::strchr("()\"{", c) == nullptr;
}

// An empty string is not all digits, so an empty atom never counts as a number.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_status_word(std::string_view word) {
  return word == "OK" || word == "NO" || word == "BAD" || word == "PREAUTH" || word == "BYE";
}

}  // namespace

ImapValue ImapValue::atom(std::string text) {
  ImapValue v;
  v.type = Type::kAtom;
  v.text = std::move(text);
  return v;
}
ImapValue ImapValue::string(std::string text) {
  ImapValue v;
  v.type = Type::kString;
  v.text = std::move(text);
  return v;
}
ImapValue ImapValue::nil() {
  ImapValue v;
  v.type = Type::kNil;
  return v;
}
ImapValue ImapValue::list(std::vector<ImapValue> items) {
  ImapValue v;
  v.type = Type::kList;
  v.items = std::move(items);
  return v;
}

// The bound is checked after every digit, so the 64-bit sum cannot overflow. For example,
// "4294967296" passes UINT32_MAX at its last digit and gives none.
std::optional<uint32_t> ImapValue::number() const {
  if (type != Type::kAtom || !all_digits(text)) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// Both sides are upper-cased, so "nil", "Nil" and "NIL" all match "NIL".
bool ImapValue::is_atom(std::string_view word) const {
  return type == Type::kAtom && upper(text) == upper(word);
}

ResponseReader::ResponseReader(Transport* transport, ResponseLimits limits)
    : transport_(transport), limits_(limits), buffer_(kBufferSize) {
  begin_reply();
}

// The budget is reset, not added to: whatever the previous reply left unspent is dropped.
void ResponseReader::begin_reply(size_t extra_literal_bytes) {
  reply_left_ = limits_.reply_bytes + extra_literal_bytes;
}

// On failure reply_left_ is unchanged. The message names reply_bytes even when extra literal bytes
// were granted.
Status ResponseReader::spend(size_t bytes) {
  if (bytes > reply_left_)
    return AppError::mail(fmt::format("The server sent more than {} in answer to one command",
                                      text::byte_amount(limits_.reply_bytes)));
  reply_left_ -= bytes;
  return {};
}

// Only called once the buffer is fully consumed (begin_ == end_), so resetting both positions
// discards nothing. After an error end_ stays 0 and the buffer reads as empty.
Status ResponseReader::fill() {
  begin_ = 0;
  end_ = 0;
  ODK_ASSIGN_OR_RETURN(size_t n, transport_->read_some(buffer_.data(), buffer_.size()));
  if (n == 0) return AppError::mail("Connection Lost");
  end_ = n;
  return {};
}

Result<std::string> ResponseReader::read_line() {
  const auto line_too_long = [this] {
    return AppError::mail(fmt::format("The server sent a line longer than {}",
                                      text::byte_amount(limits_.line_bytes)));
  };
  std::string line;
  for (;;) {
    if (begin_ == end_) ODK_TRY(fill());
    const char* start = buffer_.data() + begin_;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const size_t take =
        newline == nullptr ? end_ - begin_ : static_cast<size_t>(newline - start) + 1;
    // The line break itself (and a carriage return before it) does not count toward the bound.
    if (line.size() + take > limits_.line_bytes + 2) return line_too_long();
    // The line break counts against the reply budget, even though it does not count toward the
    // line bound.
    ODK_TRY(spend(take));
    if (newline == nullptr) {
      line.append(start, take);
      begin_ = end_;
      continue;
    }
    // The LF is dropped here and a CR before it on the next line, so a bare LF also ends a line.
    line.append(start, take - 1);
    begin_ += take;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // This catches a line that passed the loose check because it had no CR. With line_bytes 10,
    // "0123456789\r\n" (take 12) passes, but "01234567890\n" (also take 12) leaves 11 bytes and
    // fails.
    if (line.size() > limits_.line_bytes) return line_too_long();
    return line;
  }
}

// The budget is not charged here; parse_literal spends the whole size before calling this.
Status ResponseReader::read_bytes(size_t count, std::string& out) {
  // The declared size is not trusted for a reservation: memory grows only with bytes received.
  out.reserve(std::min(count, kBufferSize * 16));
  while (count > 0) {
    if (begin_ == end_) ODK_TRY(fill());
    size_t take = std::min(count, end_ - begin_);
    out.append(buffer_.data() + begin_, take);
    begin_ += take;
    count -= take;
  }
  return {};
}

void ResponseReader::skip_spaces() {
  while (pos_ < line_.size() && line_[pos_] == ' ') ++pos_;
}

// Leading spaces are not skipped; callers call skip_spaces first when one may be there.
std::string ResponseReader::next_word() {
  size_t start = pos_;
  while (pos_ < line_.size() && line_[pos_] != ' ') ++pos_;
  return line_.substr(start, pos_ - start);
}

// Stops at the first character that may not be in an atom, such as ')' or a space, so "FLAGS)"
// gives "FLAGS". An unmatched '[' takes the rest of the line.
ImapValue ResponseReader::parse_atom() {
  size_t start = pos_;
  while (pos_ < line_.size()) {
    char c = line_[pos_];
    if (c == '[') {
      // A section such as BODY[HEADER.FIELDS (DATE)] belongs to the atom, blanks and all.
      size_t close = line_.find(']', pos_);
      pos_ = close == std::string::npos ? line_.size() : close + 1;
      continue;
    }
    if (!is_atom_char(c)) break;
    ++pos_;
  }
  return ImapValue::atom(line_.substr(start, pos_ - start));
}

// A backslash takes the next character as it is; a missing closing quote, or a backslash at the
// end of the line, is a parse error.
Result<ImapValue> ResponseReader::parse_quoted() {
  ++pos_;  // opening quote
  std::string text;
  while (pos_ < line_.size()) {
    char c = line_[pos_++];
    if (c == '"') return ImapValue::string(std::move(text));
    if (c == '\\') {
      if (pos_ >= line_.size()) break;
      c = line_[pos_++];
    }
    text.push_back(c);
  }
  return parse_error();
}

// Accepts "{N}", "{N+}" and "~{N}". The closing brace must be the last character of the line, as
// in "* 4 FETCH (BODY[] {12}".
Result<ImapValue> ResponseReader::parse_literal() {
  if (line_[pos_] == '~') ++pos_;
  ++pos_;  // opening brace
  size_t start = pos_;
  while (pos_ < line_.size() && line_[pos_] >= '0' && line_[pos_] <= '9') ++pos_;
  std::string digits = line_.substr(start, pos_ - start);
  if (pos_ < line_.size() && line_[pos_] == '+') ++pos_;
  // The literal's bytes follow the line break right after the closing brace.
  if (!all_digits(digits) || digits.size() > 18 || pos_ + 1 != line_.size() || line_[pos_] != '}')
    return parse_error();
  const uint64_t size = std::stoull(digits);
  if (size > limits_.literal_bytes)
    return AppError::mail(
        fmt::format("The server sent a literal of {} bytes, more than the {} a "
                    "statement may have",
                    size, text::byte_amount(limits_.literal_bytes)));
  // The budget is spent before any byte is read, so an oversized literal fails without consuming
  // it.
  ODK_TRY(spend(size));
  std::string bytes;
  ODK_TRY(read_bytes(size, bytes));
  // The line after the literal replaces the current one and parsing resumes at its start, so a
  // list begun before the literal closes there.
  ODK_ASSIGN_OR_RETURN(line_, read_line());
  pos_ = 0;
  return ImapValue::string(std::move(bytes));
}

// Top-level values are at depth 0 and each '(' adds one, so the 65th nested list is refused.
Result<ImapValue> ResponseReader::parse_value(int depth) {
  char c = line_[pos_];
  if (c == '(') {
    if (depth + 1 > kMaxDepth) return parse_error();
    ++pos_;
    std::vector<ImapValue> items;
    ODK_TRY(parse_values(items, depth + 1));
    return ImapValue::list(std::move(items));
  }
  if (c == '"') return parse_quoted();
  // A '~' not followed by '{' falls through and is read as an atom.
  if (c == '{' || (c == '~' && pos_ + 1 < line_.size() && line_[pos_ + 1] == '{'))
    return parse_literal();
  ImapValue atom = parse_atom();
  // An empty atom means the current character can start no value, for example a control character.
  if (atom.text.empty()) return parse_error();
  if (atom.is_atom("NIL")) return ImapValue::nil();
  return atom;
}

// At depth 0 the values must run to the end of the line, and a stray ')' is an error. Inside a
// list the matching ')' must come first.
Status ResponseReader::parse_values(std::vector<ImapValue>& out, int depth) {
  for (;;) {
    skip_spaces();
    if (at_end()) {
      if (depth > 0) return parse_error();
      return {};
    }
    if (line_[pos_] == ')') {
      if (depth == 0) return parse_error();
      ++pos_;
      return {};
    }
    ODK_ASSIGN_OR_RETURN(ImapValue value, parse_value(depth));
    out.push_back(std::move(value));
  }
}

// The code runs from '[' to the first ']'; with no ']' the bracket stays in the text. Everything
// left on the line becomes the text.
void ResponseReader::parse_status_text(ImapResponse& response) {
  skip_spaces();
  if (pos_ < line_.size() && line_[pos_] == '[') {
    size_t close = line_.find(']', pos_);
    if (close != std::string::npos) {
      response.code = line_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      skip_spaces();
    }
  }
  response.text = line_.substr(pos_);
  pos_ = line_.size();
}

// The first character picks the kind: '+' is a continuation, "* " is untagged, and anything else
// is tagged.
Result<ImapResponse> ResponseReader::next() {
  ODK_ASSIGN_OR_RETURN(line_, read_line());
  pos_ = 0;
  ImapResponse response;

  if (!line_.empty() && line_[0] == '+') {
    response.kind = ImapResponse::Kind::kContinuation;
    // "+ Ready" gives "Ready"; a bare "+" gives an empty text.
    response.text = line_.substr(line_.size() > 1 && line_[1] == ' ' ? 2 : 1);
    return response;
  }

  if (line_.size() >= 2 && line_[0] == '*' && line_[1] == ' ') {
    response.kind = ImapResponse::Kind::kUntagged;
    pos_ = 2;
    std::string word = next_word();
    if (word.empty()) return parse_error();
    // "* 23 EXISTS" becomes number 23, name "EXISTS". A number that does not fit 32 bits is a
    // parse error.
    if (all_digits(word)) {
      response.number = ImapValue::atom(word).number();
      if (!response.number) return parse_error();
      skip_spaces();
      response.name = upper(next_word());
      if (response.name.empty()) return parse_error();
      ODK_TRY(parse_values(response.data, 0));
      return response;
    }
    response.name = upper(word);
    // Untagged status responses keep their text unparsed, with no data values.
    if (is_status_word(response.name)) {
      response.status = response.name;
      parse_status_text(response);
      return response;
    }
    ODK_TRY(parse_values(response.data, 0));
    return response;
  }

  // The tag is the first word and must not be "*". A tagged PREAUTH or BYE is refused, as is any
  // other word in place of OK, NO or BAD.
  response.kind = ImapResponse::Kind::kTagged;
  response.tag = next_word();
  if (response.tag.empty() || response.tag == "*") return parse_error();
  skip_spaces();
  response.status = upper(next_word());
  if (response.status != "OK" && response.status != "NO" && response.status != "BAD")
    return parse_error();
  parse_status_text(response);
  return response;
}

}  // namespace odk::mail
