// Command rows whose workers live in the configuration subsystem (src/config); save_account goes
// through workflow, which moves the account's saved files along with a new label or save folder.
#include "app/command_rows.h"
#include "app/config_args.h"
#include "config/account_commands.h"
#include "config/providers.h"
#include "config/secret_service.h"
#include "workflow/account_files.h"

namespace odk::app {

namespace {

// The account and sender commands against the desktop's secret store.
Result<workflow::AccountSaved> save_account(SharedStore& store, config::SaveAccountRequest req) {
  auto secrets = config::system_secrets();
  return workflow::save_account(store, secrets, std::move(req));
}
Status delete_account(SharedStore& store, const std::string& id) {
  auto secrets = config::system_secrets();
  return config::delete_account(store, secrets, id);
}
Result<config::WatchedSender> save_sender(SharedStore& store, const std::string& account_id,
                                          config::WatchedSender sender,
                                          std::optional<std::string> file_password) {
  auto secrets = config::system_secrets();
  return config::save_sender(store, secrets, account_id, std::move(sender),
                             std::move(file_password));
}
Status delete_sender(SharedStore& store, const std::string& account_id,
                     const std::string& sender_id) {
  auto secrets = config::system_secrets();
  return config::delete_sender(store, secrets, account_id, sender_id);
}

}  // namespace

void add_config_commands(CommandTable& table) {
  table.sync("list_accounts", &config::list_accounts);
  table.sync("save_account", &save_account, "req");
  table.sync("delete_account", &delete_account, "id");
  table.sync("save_sender", &save_sender, "accountId", "sender", "filePassword");
  table.sync("delete_sender", &delete_sender, "accountId", "senderId");
  table.sync("default_save_path", &config::default_save_path);
  table.sync("list_email_providers", &config::load_providers);
}

}  // namespace odk::app
