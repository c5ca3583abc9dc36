// Command rows whose workers live in the configuration subsystem (src/config).
// Belong here: list_accounts, save_account, delete_account, save_sender, delete_sender,
// default_save_path, list_email_providers.
#include "app/command_rows.h"

namespace odk::app {

void add_config_commands(CommandTable& /*table*/) {}

}  // namespace odk::app
