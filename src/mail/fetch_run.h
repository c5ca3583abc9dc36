// The fetch run: for one e-mail account, finds the chosen watched senders' messages of a date
// range, downloads them without marking them read, saves their statement attachments into the
// senders' month folders, reports progress as "fetch-progress" events and answers with a
// FetchReport.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/account.h"
#include "config/config_store.h"
#include "config/secrets.h"
#include "config/statement_layout.h"
#include "mail/imap.h"
#include "mail/mime_message.h"
#include "mail/saved_files.h"
#include "util/error.h"
#include "util/event_sink.h"
#include "util/json_fwd.h"
#include "util/locked.h"

namespace odk::mail::fetch {

using Date = std::chrono::year_month_day;

// The argument "req" of fetch_statements.
struct FetchRequest {
  std::string account_id;               // `accountId`
  Date from;                            // `from`, YYYY-MM-DD, the first day
  Date to;                              // `to`, YYYY-MM-DD, the last day (inclusive)
  std::vector<std::string> sender_ids;  // `senderIds`, optional; empty means every sender

  bool operator==(const FetchRequest&) const = default;
};

// An object with the four keys in any order (others ignored), or an array of the values in that
// order with `senderIds` optional. Failures are Invalid errors with the record readers' texts.
Result<FetchRequest> fetch_request_from_json(const Json& value);

// One sender month of the range for which the run found no statement.
struct MissingStatement {
  std::string sender_id;    // `senderId`
  std::string sender;       // `sender`: the address as configured
  std::string institution;  // `institution`: the sender label
  std::string month;        // `month`: YYYY-MM
  bool not_yet = false;     // `notYet`: the current month or later; it may still arrive

  bool operator==(const MissingStatement&) const = default;
};

struct FetchReport {
  std::string mailbox;                // the account's mailbox as configured
  uint64_t emails_found = 0;          // distinct messages the searches found
  uint64_t emails_without_files = 0;  // downloaded messages without a statement attachment
  // Found messages that no answer of the server brought (with their UID and body), so that the
  // report adds up to what the searches found.
  uint64_t emails_not_received = 0;
  std::vector<config::FetchedFile> files;
  std::vector<MissingStatement> missing;
};

// Keys senderId, sender, institution, month, notYet, in this order.
void to_json(Json& out, const MissingStatement& missing);
// Keys mailbox, emailsFound, emailsWithoutFiles, emailsNotReceived, files, missing, in this order.
void to_json(Json& out, const FetchReport& report);

// The event the run reports through, with its payload {message, done, total}.
inline constexpr std::string_view kProgressEvent = "fetch-progress";
Json progress(std::string_view message, uint64_t done, uint64_t total);

// The UID SEARCH criteria for one sender: "SINCE {from} BEFORE {to + 1 day} FROM {address}", with
// " SUBJECT {filter}" when the sender's subject filter is not blank. Dates are written like
// 05-Mar-2024; the address loses surrounding white space and its leading at signs; address and
// filter are IMAP quoted strings (a line break in either is refused, see quote()).
Result<std::string> search_criteria(const config::WatchedSender& sender, const Date& from,
                                    const Date& to);

// The month keys (YYYY-MM) from the month of `from` to the month of `to`, both included.
std::vector<std::string> months_of_range(const Date& from, const Date& to);

// For every sender (in order) and month of the range (in order) that no file of `files` covers:
// a file covers a month when it is this sender's, was saved or already saved, and has a received
// date in that month. `current_month` (YYYY-MM) decides `notYet`.
std::vector<MissingStatement> missing_statements(const std::vector<config::WatchedSender>& senders,
                                                 const std::vector<config::FetchedFile>& files,
                                                 const Date& from, const Date& to,
                                                 std::string_view current_month);

// One statement attachment of a message: its safe name and its decoded bytes.
struct EmailFile {
  std::string name;
  std::string bytes;
  bool operator==(const EmailFile&) const = default;
};

// The statement attachments of the message with this UID, in order. Images are left out; a part is
// named by its Content-Disposition filename, else its Content-Type name (both through safe_name),
// else "attachment-{uid}-{n}" with ".pdf" for an application/pdf part, n counting every attachment
// from 0; only names of statement files are kept.
std::vector<EmailFile> statement_attachments(MailMessage message, uint32_t uid);

// One run over an open mailbox, for the account's senders that `request` selects. Fails with
// Invalid "No watched senders selected" before connecting when none is selected, with the error of
// mail::open, or with the Mail error of a failed search or download; files saved before a failure
// stay. Files that cannot be saved are reported as failed and the run goes on. Emits its progress
// on `events` from the calling thread; "Done" only when it succeeds.
Result<FetchReport> run(EventSink& events, const config::EmailAccount& account,
                        const Credential& credential, const FetchRequest& request);

// The worker of fetch_statements: checks the range ("The start date is after the end date"),
// copies the account out of the store under its lock ("Email account not found"), resolves its
// credential from the secret store (login_for) and runs. Blocks on the network; run it on a
// worker thread.
Result<FetchReport> fetch_statements(Locked<config::ConfigStore>& store, EventSink& events,
                                     config::Secrets& secrets, const FetchRequest& request);

}  // namespace odk::mail::fetch
