// Which password a statement file is read with: where it comes from (none, tried automatically,
// one sender's stored password, or typed), the ordered candidates that follow from it, which
// candidate opens a given PDF, and extraction that tries the candidates in turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/account.h"
#include "config/secrets.h"
#include "config/shared_store.h"
#include "parse/content.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/shared_text.h"

namespace odk::workflow {

// Where a statement file's password comes from. JSON: an object tagged by "kind" ("none", "auto",
// "sender" with "accountId" and "senderId", "typed" with "password"); keys a kind does not use
// are ignored.
struct PasswordSource {
  enum class Kind { kNone, kAuto, kSender, kTyped };
  Kind kind = Kind::kNone;
  std::string account_id;  // kSender
  std::string sender_id;   // kSender
  std::string password;    // kTyped; secret: never shown or logged

  static PasswordSource none() { return {}; }
  static PasswordSource automatic() { return {Kind::kAuto, {}, {}, {}}; }
  static PasswordSource sender(std::string account_id, std::string sender_id) {
    return {Kind::kSender, std::move(account_id), std::move(sender_id), {}};
  }
  static PasswordSource typed(std::string password) {
    return {Kind::kTyped, {}, {}, std::move(password)};
  }
  bool operator==(const PasswordSource&) const = default;
};

// The words of "kind", in the order "expected one of" messages list them.
inline constexpr std::string_view kPasswordSourceKinds[] = {"none", "auto", "sender", "typed"};

// Reads the JSON form. Failures (Invalid): "missing field `kind`", the unknown-variant message
// listing the four kinds, "missing field `accountId`" and the like, or a wrong JSON type.
Result<PasswordSource> password_source_from_json(const Json& value);

// One password to try; none means the file is read without a password.
using Candidate = std::optional<std::string>;

// The message of read_with when two or more candidates were tried and none opened the PDF.
inline constexpr std::string_view kNoPasswordOpens =
    "none of the saved statement file passwords open this PDF; link its sender's password on "
    "Watched senders or type it";

// The passwords to try for the file at `path` (may be empty), in order; never an empty list.
//   none: no password. typed: the text as given (an empty one is no password).
//   sender: the secret under "statement:{account}:{sender}", or no password when none is stored;
//     the configuration is not consulted.
//   auto: the stored passwords of every sender flagged as having one, walked in configured order:
//     first those whose file prefix begins the file's name, then no password, then the rest;
//     equal neighbours collapsed into one.
// A failed secret-store read is the error; no partial list is used. Touches no file.
Result<std::vector<Candidate>> password_candidates(
    const PasswordSource& source, const std::vector<config::EmailAccount>& accounts,
    std::string_view path, config::Secrets& secrets);

// The password that opens the file at `file_path`: the only candidate when there is one (the file
// is not touched), else the first candidate with which the PDF loads; none for no password, for a
// file that cannot be read or is no PDF, and when no candidate opens it. The accounts are copied
// under one short lock; the secret store and the file are read after it is released. Fails only
// with the error of a failed secret-store read.
Result<std::optional<std::string>> resolve_password(config::SharedStore& store,
                                                    config::Secrets& secrets,
                                                    const PasswordSource& source,
                                                    const std::optional<std::string>& file_path);

// Extracts the file held in `bytes` (its type judged from `path`) with each candidate in turn:
// the first success is the answer; a password failure moves to the next candidate, any other
// failure is returned at once. When every candidate failed on its password: the one candidate's
// own failure, or kNoPasswordOpens for two or more. Failures are Invalid errors carrying the
// message alone. Reads no file and keeps no state.
Result<parse::Content> read_with(std::string_view path, const SharedText& bytes,
                                 const std::vector<Candidate>& candidates,
                                 const std::optional<std::string>& sheet);

}  // namespace odk::workflow
