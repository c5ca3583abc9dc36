// Command rows whose workers live in the mail subsystem (src/mail).
// Belong here: test_connection, microsoft_sign_in_start, microsoft_sign_in_poll, fetch_statements
// (all asynchronous), and microsoft_app_info.
#include "app/command_rows.h"
#include "app/config_args.h"
#include "config/secret_service.h"
#include "mail/fetch_run.h"
#include "mail/mail_commands.h"

namespace odk::app {

template <>
struct JsonArg<mail::fetch::FetchRequest> : JsonArgFrom<&mail::fetch::fetch_request_from_json> {};

namespace {

// The connection test against the desktop's secret store.
Result<uint32_t> test_connection(const config::EmailAccount& account,
                                 const std::optional<std::string>& password) {
  config::SecretServiceBackend backend;
  config::Secrets secrets(backend);
  return mail::test_connection(secrets, account, password);
}

// The fetch run against the desktop's secret store.
Result<mail::fetch::FetchReport> fetch_statements(SharedStore& store, EventSink& events,
                                                  const mail::fetch::FetchRequest& req) {
  auto secrets = config::system_secrets();
  return mail::fetch::fetch_statements(store, events, secrets, req);
}

}  // namespace

void add_mail_commands(CommandTable& table) {
  table.async("test_connection", &test_connection, "account", "password");
  table.sync("microsoft_app_info", &mail::microsoft_app_info);
  table.async("microsoft_sign_in_start", &mail::microsoft_sign_in_start, "clientId");
  table.async("microsoft_sign_in_poll", &mail::microsoft_sign_in_poll, "clientId", "deviceCode");
  table.async("fetch_statements", &fetch_statements, "req");
}

}  // namespace odk::app
