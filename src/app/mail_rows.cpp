// Command rows whose workers live in the mail subsystem (src/mail).
// Belong here: test_connection, microsoft_sign_in_start, microsoft_sign_in_poll, fetch_statements
// (all asynchronous).
#include "app/command_rows.h"

namespace odk::app {

void add_mail_commands(CommandTable& /*table*/) {}

}  // namespace odk::app
