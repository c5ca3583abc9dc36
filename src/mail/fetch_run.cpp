// The fetch run and the fetch_statements worker.
#include "mail/fetch_run.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "mail/mail_commands.h"
#include "util/fs.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::mail::fetch {

namespace stdfs = std::filesystem;

using config::FetchedFile;
using config::file_prefix;
using config::is_statement_file;
using config::safe_name;
using config::SaveStatus;
using config::sender_folder;
using config::sender_label;

namespace {

// Messages are downloaded this many at a time, so that at most one batch is held in memory.
constexpr size_t kBatchSize = 10;

// Zero-padded, so 2024 and March give "2024-03". Because of the padding, keys sort in date order
// as plain strings, which missing_statements relies on.
std::string month_key(std::chrono::year year, std::chrono::month month) {
  return fmt::format("{:04}-{:02}", static_cast<int>(year), static_cast<unsigned>(month));
}

// "%d-%b-%Y" with English month names, whatever the process locale says.
std::string imap_date(const Date& date) {
  // Indexed by month minus one, so March gives kMonths[2], "Mar".
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day 5, March, 2024 gives "05-Mar-2024". The four-digit width matches the year limit in
  // next_day.
  return fmt::format("{:02}-{}-{:04}", static_cast<unsigned>(date.day()),
                     kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()));
}

Date next_day(const Date& date) {
  // Adding a day through sys_days rolls over months and years correctly: 31 Dec 2023 becomes 1 Jan
  // 2024, and 29 Feb 2024 becomes 1 Mar 2024.
  const Date next{std::chrono::sys_days(date) + std::chrono::days(1)};
  // IMAP dates have four-digit years; the last day of year 9999 searches up to itself.
  return next.ok() && next.year() <= std::chrono::year(9999) ? next : date;
}

std::optional<Date> received_date(const MailMessage& message) {
  // A message without a date header gets no received date, and its files go into the "undated"
  // folder.
  if (!message.date) return std::nullopt;
  const Date date{std::chrono::year(message.date->year), std::chrono::month(message.date->month),
                  std::chrono::day(message.date->day)};
  // Header fields that make no real date, such as 30 February, are treated like a missing date.
  if (!date.ok()) return std::nullopt;
  return date;
}

void emit(EventSink& events, std::string_view message, uint64_t done, uint64_t total) {
  events.emit(kProgressEvent, progress(message, done, total));
}

std::vector<config::WatchedSender> selected_senders(const config::EmailAccount& account,
                                                    const std::vector<std::string>& ids) {
  std::vector<config::WatchedSender> out;
  // An empty list selects every sender. Ids that match no sender are ignored. The output follows
  // the account's order, not the order of `ids`.
  for (const auto& sender : account.senders)
    if (ids.empty() || std::find(ids.begin(), ids.end(), sender.id) != ids.end())
      out.push_back(sender);
  return out;
}

// Moves `from` to `to` unless something exists at `to`, even when another writer creates it at
// the same moment.
bool rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  // With RENAME_NOREPLACE the check and the move happen in one step. An existing target makes the
  // call fail with EEXIST, and the function returns false.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only "flag not supported" errors go on to the fallback. Any other failure, such as EEXIST or a
  // missing source, ends here with false.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link refuses an existing target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// A file of an earlier version of the program, stored under the attachment's bare name with the
// same bytes, takes the prefixed name, so the same statement is not kept twice. Failures leave it.
void adopt_bare_file(const stdfs::path& folder, const std::string& bare, const std::string& stored,
                     std::string_view bytes) {
  std::error_code ec;
  // Anything already at the prefixed name stops the adoption, including a dangling symlink. So
  // does an error while reading its status, since that yields a type other than not_found.
  if (stdfs::symlink_status(folder / stored, ec).type() != stdfs::file_type::not_found) return;
  Result<std::string> existing = fs::read_file(folder / bare);
  // Only a bare file with exactly the same bytes is adopted. A different file under the bare name
  // is left alone.
  if (!existing.ok() || *existing != bytes) return;
  rename_no_replace(folder / bare, folder / stored);
}

// Saves the statement attachments of one downloaded message found by `sender`.
void save_message(const config::EmailAccount& account, const config::WatchedSender& sender,
                  uint32_t uid, MailMessage message, FetchReport& report) {
  // The date and the subject are taken out first, because statement_attachments consumes the
  // message.
  const std::optional<Date> received = received_date(message);
  std::string subject = std::move(message.subject);
  std::vector<EmailFile> files = statement_attachments(std::move(message), uid);
  if (files.empty()) {
    // Such a message creates no folder and adds no file record.
    ++report.emails_without_files;
    return;
  }
  // A message received on 2024-03-05 goes to "<sender folder>/2024-03". A message without a usable
  // date goes to "<sender folder>/undated".
  const stdfs::path folder =
      sender_folder(account, sender) /
      (received ? month_key(received->year(), received->month()) : std::string("undated"));
  const std::string prefix = file_prefix(account, sender);
  for (const EmailFile& file : files) {
    FetchedFile record;
    record.received = received;
    record.sender_id = sender.id;
    record.sender = sender.address;
    record.institution = sender_label(sender);
    record.subject = subject;
    record.file_name = prefix + file.name;
    // Adoption runs before the save, so the save finds the adopted file at the prefixed name
    // instead of meeting an empty spot.
    adopt_bare_file(folder, file.name, record.file_name, file.bytes);
    Result<SavedPath> saved = save_file(folder, record.file_name, file.bytes);
    if (saved.ok()) {
      record.path = text::path_text(saved->path);
      record.save = saved->already ? SaveStatus::kAlreadySaved : SaveStatus::kSaved;
    } else {
      // A failed save is recorded with its reason, and the loop goes on with the message's next
      // attachment.
      record.save = SaveStatus::kFailed;
      record.message = fmt::format("Could not save: {}", saved.error().detail());
    }
    report.files.push_back(std::move(record));
  }
}

}  // namespace

Result<FetchRequest> fetch_request_from_json(const Json& value) {
  const auto read_ids = [](const Json& v) { return json::read_list(v, &json::read_text); };
  FetchRequest request;
  if (value.is_array()) {
    // An array of three elements has `senderIds` left out. Four elements carry it. Any other
    // length is refused with one of these texts.
    if (value.size() < 3)
      return AppError::invalid(fmt::format(
          "invalid length {}, expected struct FetchRequest with 4 elements", value.size()));
    if (value.size() > 4)
      return AppError::invalid(
          fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    ODK_ASSIGN_OR_RETURN(request.account_id, json::read_text(value[0]));
    ODK_ASSIGN_OR_RETURN(request.from, json::read_date(value[1]));
    ODK_ASSIGN_OR_RETURN(request.to, json::read_date(value[2]));
    if (value.size() == 4) {
      ODK_ASSIGN_OR_RETURN(request.sender_ids, read_ids(value[3]));
    }
    return request;
  }
  // The record readers note their own failures. finish() turns any noted failure into the result,
  // so `request` is returned only when every field was read.
  json::Record record(value, "struct FetchRequest");
  request.account_id = record.required("accountId", &json::read_text);
  request.from = record.required("from", &json::read_date);
  request.to = record.required("to", &json::read_date);
  // When `senderIds` is absent the list stays empty, which selects every sender.
  request.sender_ids = record.value_or("senderIds", std::vector<std::string>{}, read_ids);
  ODK_TRY(record.finish());
  return request;
}

void to_json(Json& out, const MissingStatement& missing) {
  out = Json::object();
  out["senderId"] = missing.sender_id;
  out["sender"] = missing.sender;
  out["institution"] = missing.institution;
  out["month"] = missing.month;
  out["notYet"] = missing.not_yet;
}

void to_json(Json& out, const FetchReport& report) {
  out = Json::object();
  out["mailbox"] = report.mailbox;
  out["emailsFound"] = report.emails_found;
  out["emailsWithoutFiles"] = report.emails_without_files;
  out["emailsNotReceived"] = report.emails_not_received;
  out["files"] = report.files;
  out["missing"] = report.missing;
}

Json progress(std::string_view message, uint64_t done, uint64_t total) {
  Json out = Json::object();
  out["message"] = std::string(message);
  out["done"] = done;
  out["total"] = total;
  return out;
}

Result<std::string> search_criteria(const config::WatchedSender& sender, const Date& from,
                                    const Date& to) {
  std::string_view address = text::trim(sender.address);
  while (!address.empty() && address.front() == '@') address.remove_prefix(1);
  ODK_ASSIGN_OR_RETURN(std::string quoted, quote(address));
  std::string criteria =
      fmt::format("SINCE {} BEFORE {} FROM {}", imap_date(from), imap_date(next_day(to)), quoted);
  const std::string_view subject = text::trim(sender.subject_contains);
  if (!subject.empty()) {
    ODK_ASSIGN_OR_RETURN(std::string quoted_subject, quote(subject));
    criteria += " SUBJECT " + quoted_subject;
  }
  return criteria;
}

std::vector<std::string> months_of_range(const Date& from, const Date& to) {
  std::vector<std::string> out;
  // Days are dropped, so 2023-11-15 to 2024-02-01 gives 2023-11, 2023-12, 2024-01 and 2024-02. A
  // `from` in a later month than `to` gives an empty list.
  const std::chrono::year_month last = to.year() / to.month();
  for (std::chrono::year_month m = from.year() / from.month(); m <= last;
       m += std::chrono::months(1))
    out.push_back(month_key(m.year(), m.month()));
  return out;
}

std::vector<MissingStatement> missing_statements(const std::vector<config::WatchedSender>& senders,
                                                 const std::vector<config::FetchedFile>& files,
                                                 const Date& from, const Date& to,
                                                 std::string_view current_month) {
  const std::vector<std::string> months = months_of_range(from, to);
  std::vector<MissingStatement> out;
  for (const auto& sender : senders) {
    for (const std::string& month : months) {
      const bool covered = std::any_of(files.begin(), files.end(), [&](const FetchedFile& f) {
        // A file without a received date covers no month, even when it was saved.
        return f.sender_id == sender.id && f.save != SaveStatus::kFailed && f.received &&
               month_key(f.received->year(), f.received->month()) == month;
      });
      if (covered) continue;
      out.push_back(
          {sender.id, sender.address, sender_label(sender), month, month >= current_month});
    }
  }
  return out;
}

// The message is taken by value, so each kept part's bytes can be moved out instead of copied.
std::vector<EmailFile> statement_attachments(MailMessage message, uint32_t uid) {
  std::vector<EmailFile> out;
  for (size_t n = 0; n < message.attachments.size(); ++n) {
    Attachment& part = message.attachments[n];
    const std::string type = text::to_lower(part.content_type);
    // The type is lowercased first, so "Image/PNG" is skipped too. A type with no '/' is compared
    // whole, so a bare "image" is also skipped.
    if (type.substr(0, type.find('/')) == "image") continue;
    std::string name;
    if (part.disposition_filename)
      name = safe_name(*part.disposition_filename);
    else if (part.type_name)
      name = safe_name(*part.type_name);
    else
      name = fmt::format("attachment-{}-{}{}", uid, n, type == "application/pdf" ? ".pdf" : "");
    if (!is_statement_file(name)) continue;
    out.push_back({std::move(name), std::move(part.bytes)});
  }
  return out;
}

Result<FetchReport> run(EventSink& events, const config::EmailAccount& account,
                        const Credential& credential, const FetchRequest& request) {
  const std::vector<config::WatchedSender> senders = selected_senders(account, request.sender_ids);
  // This check runs before connecting, so a run with nothing selected never touches the network.
  if (senders.empty()) return AppError::invalid("No watched senders selected");

  emit(events, fmt::format("Connecting to {}…", account.imap_host), 0, 0);
  ConnectionInfo info;
  info.credential = credential;
  info.host = account.imap_host;
  info.port = account.imap_port;
  info.username = account.username;
  info.mailbox = account.mailbox;
  ODK_ASSIGN_OR_RETURN(auto opened, open(info));
  Session& session = opened.first;

  // Every UID with the first selected sender whose search found it, in ascending UID order.
  std::map<uint32_t, size_t> found;
  for (size_t i = 0; i < senders.size(); ++i) {
    emit(events, fmt::format("Searching for emails from {}…", senders[i].address), 0, 0);
    ODK_ASSIGN_OR_RETURN(std::string criteria,
                         search_criteria(senders[i], request.from, request.to));
    ODK_ASSIGN_OR_RETURN(std::vector<uint32_t> uids, session.uid_search(criteria));
    // emplace keeps an existing key. A message found by two senders is therefore filed under the
    // one that comes first in `senders`.
    for (uint32_t uid : uids) found.emplace(uid, i);
  }

  FetchReport report;
  report.mailbox = account.mailbox;
  // The count of distinct UIDs, not the sum of all search hits.
  report.emails_found = found.size();
  const uint64_t total = report.emails_found;

  std::vector<uint32_t> uids;
  uids.reserve(found.size());
  for (const auto& entry : found) uids.push_back(entry.first);
  // Each found message is handled once, however often the server sends it.
  std::set<uint32_t> received;
  // Each batch is one UID FETCH of up to kBatchSize messages. With 23 UIDs the batches are 1–10,
  // 11–20 and 21–23, and each reports `done` as the number before it.
  for (size_t start = 0; start < uids.size(); start += kBatchSize) {
    const size_t end = std::min(start + kBatchSize, uids.size());
    emit(events, fmt::format("Downloading emails {}–{} of {}…", start + 1, end, total), start,
         total);
    const std::vector<uint32_t> batch(uids.begin() + static_cast<ptrdiff_t>(start),
                                      uids.begin() + static_cast<ptrdiff_t>(end));
    ODK_ASSIGN_OR_RETURN(std::vector<FetchedItems> messages, session.fetch_messages(batch));
    for (FetchedItems& item : messages) {
      const std::optional<uint32_t> uid = item.uid();
      std::optional<std::string> body = item.body();
      // Items without a UID or a body are skipped here. They count later in `emails_not_received`.
      if (!uid || !body) continue;
      const auto sender = found.find(*uid);
      // UIDs that were never requested, and repeats of ones already handled, are ignored.
      if (sender == found.end() || !received.insert(*uid).second) continue;
      Result<MailMessage> message = read_message(*body);
      // The raw body is freed before saving, so it is not held alongside the parsed parts. A
      // message that cannot be parsed still counts as received but adds no file.
      body.reset();
      if (!message.ok()) continue;
      save_message(account, senders[sender->second], *uid, std::move(message).value(), report);
    }
  }
  // For example, 12 found and 11 handled leaves 1 not received.
  report.emails_not_received = found.size() - received.size();
  // The run has what it came for; how the server takes the goodbye does not matter.
  (void)session.logout();

  report.missing = missing_statements(senders, report.files, request.from, request.to,
                                      text::local_time_now("%Y-%m"));
  emit(events, "Done", total, total);
  return report;
}

Result<FetchReport> fetch_statements(Locked<config::ConfigStore>& store, EventSink& events,
                                     config::Secrets& secrets, const FetchRequest& request) {
  // Dates are compared as calendar dates. A range of one day, where from equals to, is allowed.
  if (request.from > request.to) return AppError::invalid("The start date is after the end date");
  std::optional<config::EmailAccount> account;
  {
    // The lock is held only while the account is copied. It is released before the credential
    // lookup and the network run.
    auto guard = store.lock();
    for (const auto& candidate : guard->file().accounts) {
      if (candidate.id == request.account_id) {
        account = candidate;
        break;
      }
    }
  }
  if (!account) return AppError::invalid("Email account not found");
  ODK_ASSIGN_OR_RETURN(Credential credential, login_for(secrets, *account, std::nullopt));
  return run(events, *account, credential, request);
}

}  // namespace odk::mail::fetch
