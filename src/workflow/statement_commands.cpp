// The statement overview command.
#include "workflow/statement_commands.h"

#include "store/read_failures.h"
#include "util/text.h"

namespace odk::workflow {

Result<std::vector<store::statements::StatementEntry>> statement_overview(Store& store) {
  const config::Settings resolved = settings(store);
  std::vector<config::EmailAccount> accounts;
  {
    auto guard = store.lock();
    accounts = guard->file().accounts;
  }
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, open_existing_db(resolved));
  const store::pipeline::FailureMap failures = store::pipeline::load_failures(resolved);
  auto entries = store::statements::overview(accounts, conn ? &*conn : nullptr, failures,
                                             text::local_time_now("%Y-%m"));
  if (!entries.ok()) return invalid("database: " + entries.error().display());
  return std::move(entries).value();
}

}  // namespace odk::workflow
