// The data update, added statements and re-read months.
#include "workflow/statement_updates.h"

#include <algorithm>
#include <utility>

#include "config/resolved_settings.h"
#include "mail/saved_files.h"
#include "store/backups.h"
#include "store/existing_db.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {

namespace {

bool has_parser(const config::WatchedSender& sender) {
  // A plugin that is set to an empty name counts as no parser.
  return sender.parser_plugin.has_value() && !sender.parser_plugin->empty();
}

bool has_parser_sender(const config::EmailAccount& account) {
  return std::any_of(account.senders.begin(), account.senders.end(), has_parser);
}

std::vector<config::EmailAccount> copy_accounts(config::SharedStore& store) {
  // The store lock is held only for the copy; the temporary guard ends with this statement.
  return store.lock()->file().accounts;
}

// The caller must already hold `turn`, which process_with receives as proof of the data-update
// lock.
AccountUpdate run_account(const config::Settings& settings, const config::EmailAccount& account,
                          const std::optional<MonthRange>& months, bool reread,
                          config::Secrets& secrets, Mutex& turn) ODK_REQUIRES(turn) {
  const auto files = saved_files(account, months);
  return AccountUpdate{config::account_label(account),
                       process_with(settings, account, files, reread, secrets, turn)};
}

}  // namespace

void to_json(Json& out, const AccountUpdate& update) {
  out = Json::object();
  out["account"] = update.account;
  out["summary"] = workflow::to_json(update.summary);
}

void to_json(Json& out, const AddStatementsReport& report) {
  out = Json::object();
  out["files"] = report.files;
  out["parserLinked"] = report.parser_linked;
  out["summary"] = workflow::to_json(report.summary);
}

std::vector<AccountUpdate> update_data(config::SharedStore& store, Locks& locks,
                                       config::Secrets& secrets, const ManualStep& manual,
                                       const std::optional<std::string>& from,
                                       const std::optional<std::string>& to) {
  // Held until return, so the manual step below also runs under it.
  MutexLock whole_run(locks.data_update);
  const config::Settings resolved = config::settings(store);
  const std::vector<config::EmailAccount> accounts = copy_accounts(store);
  std::optional<MonthRange> months;
  // A range is built only when both bounds are given; a single bound is ignored and every saved
  // month is read.
  if (from && to) months = MonthRange(*from, *to);

  std::vector<AccountUpdate> out;
  for (const config::EmailAccount& account : accounts) {
    // Accounts with no parser-linked sender get no entry at all, not even an empty summary.
    if (!has_parser_sender(account)) continue;
    out.push_back(run_account(resolved, account, months, false, secrets, locks.data_update));
  }
  // An empty std::function skips the step, and a none answer adds no entry.
  if (manual) {
    if (std::optional<PipelineSummary> summary = manual(resolved, locks.data_update))
      out.push_back(AccountUpdate{"Manual items", std::move(*summary)});
  }
  return out;
}

Result<std::vector<AccountUpdate>> reread_statements(config::SharedStore& store, Locks& locks,
                                                     config::Secrets& secrets,
                                                     const std::string& from,
                                                     const std::string& to) {
  MutexLock whole_run(locks.data_update);
  const config::Settings resolved = config::settings(store);
  const std::vector<config::EmailAccount> accounts = copy_accounts(store);
  {
    // A missing database file yields no connection and no backup; an existing file that cannot be
    // opened fails here, before any file is read.
    ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(resolved));
    if (conn) {
      auto taken = store::backup(*conn, resolved.database_path, "re-read");
      // The backup's own error text is kept after the "database backup: " prefix.
      if (!taken.ok()) return AppError::invalid("database backup: " + taken.error().display());
    }
  }  // the backup's connection is closed before the pipeline opens its own

  const std::optional<MonthRange> months = MonthRange(from, to);
  std::vector<AccountUpdate> out;
  out.reserve(accounts.size());
  // Unlike update_data, every account is run, including those with no parser sender, and always
  // with reread true.
  for (const config::EmailAccount& account : accounts)
    out.push_back(run_account(resolved, account, months, true, secrets, locks.data_update));
  return out;
}

bool is_month_text(std::string_view month) {
  // "1234-99" passes, because the month number itself is not checked; "12-3456" fails because the
  // dash is not fifth.
  if (month.size() != 7 || month[4] != '-') return false;
  for (size_t i = 0; i < month.size(); ++i)
    if (i != 4 && (month[i] < '0' || month[i] > '9')) return false;
  return true;
}

Result<AddStatementsReport> add_statements(config::SharedStore& store, Locks& locks,
                                           config::Secrets& secrets, const std::string& account_id,
                                           const std::string& sender_id, const std::string& month,
                                           const std::vector<std::string>& paths) {
  // These two checks run before the store is touched, so bad input never takes a lock.
  if (!is_month_text(month)) return AppError::invalid("Choose a month");
  if (paths.empty()) return AppError::invalid("Choose at least one statement file");
  const config::Settings resolved = config::settings(store);

  std::optional<config::EmailAccount> account;
  {
    auto guard = store.lock();
    for (const config::EmailAccount& a : guard->file().accounts)
      if (a.id == account_id) {
        // The account is copied so the lock can be released before any file is copied.
        account = a;
        break;
      }
  }
  if (!account) return AppError::invalid("That mailbox no longer exists");
  // `sender` points into the local copy, which stays valid for the rest of the function.
  auto sender = std::find_if(account->senders.begin(), account->senders.end(),
                             [&](const config::WatchedSender& s) { return s.id == sender_id; });
  if (sender == account->senders.end())
    return AppError::invalid("That institution no longer exists");

  AddStatementsReport report;
  report.files.reserve(paths.size());
  for (const std::string& path : paths)
    report.files.push_back(mail::fetch::add_file(*account, *sender, month, path));
  report.parser_linked = has_parser(*sender);
  if (report.parser_linked) {
    // Only the pipeline run takes the data-update lock; copying the files happens outside it. When
    // no parser is linked, the summary stays at its default.
    MutexLock run(locks.data_update);
    report.summary =
        process_with(resolved, *account, report.files, false, secrets, locks.data_update);
  }
  return report;
}

}  // namespace odk::workflow
