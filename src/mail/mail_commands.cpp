// The account credential, the connection test and the sign-in command workers.
#include "mail/mail_commands.h"

#include "util/json.h"
#include "util/text.h"

namespace odk::mail {

// A secret passed in wins over the stored one, and the store is read only when none is passed. For
// a Microsoft account the value is a refresh token, exchanged here for an access token.
Result<Credential> login_for(config::Secrets& secrets, const config::EmailAccount& account,
                             const std::optional<std::string>& secret) {
  const bool microsoft = account.sign_in == config::SignIn::kMicrosoft;
  std::optional<std::string> stored;
  if (!secret) {
    ODK_ASSIGN_OR_RETURN(stored, secrets.get(config::account_secret_key(account.id)));
    if (!stored)
      return AppError::invalid(
          microsoft ? "This account isn't signed in to Microsoft; edit the account and click Sign "
                      "in with Microsoft"
                    : "No saved password for this account; edit the account and enter it");
  }
  const std::string& value = secret ? *secret : *stored;
  if (!microsoft) return Credential::password(value);

  ODK_ASSIGN_OR_RETURN(std::string client_id, application_id(account.microsoft_client_id));
  ODK_ASSIGN_OR_RETURN(Tokens tokens, refresh_access_token(client_id, value));
  // The refresh token from the answer replaces the stored one only when the stored one was used; a
  // token passed in is not saved.
  if (!secret && tokens.refresh_token)
    ODK_TRY(secrets.set(config::account_secret_key(account.id), *tokens.refresh_token));
  return Credential::access_token(std::move(tokens.access_token));
}

Result<uint32_t> test_connection(config::Secrets& secrets, const config::EmailAccount& account,
                                 std::optional<std::string> password) {
  // An empty password counts as none, so the stored one is used.
  if (password && password->empty()) password.reset();
  // Password accounts with nothing stored fail here with a prompt to enter one; Microsoft accounts
  // get login_for's own message.
  if (!password && account.sign_in == config::SignIn::kPassword) {
    ODK_ASSIGN_OR_RETURN(auto stored, secrets.get(config::account_secret_key(account.id)));
    if (!stored) return AppError::invalid("Enter the password to test");
  }
  ConnectionInfo info;
  // Host, username and mailbox are trimmed; timeouts and limits keep their defaults.
  info.host = std::string(text::trim(account.imap_host));
  info.port = account.imap_port;
  info.username = std::string(text::trim(account.username));
  info.mailbox = std::string(text::trim(account.mailbox));
  ODK_ASSIGN_OR_RETURN(info.credential, login_for(secrets, account, password));
  return test_login(info);
}

// "builtIn" is true when builtin_client_id returns a non-empty id.
Json microsoft_app_info() { return Json{{"builtIn", !builtin_client_id().empty()}}; }

Result<DeviceCode> microsoft_sign_in_start(const std::string& client_id) {
  ODK_ASSIGN_OR_RETURN(std::string id, application_id(client_id));
  return start_device_sign_in(id);
}

Result<SignInPoll> microsoft_sign_in_poll(const std::string& client_id,
                                          const std::string& device_code) {
  ODK_ASSIGN_OR_RETURN(std::string id, application_id(client_id));
  return poll_device_sign_in(id, device_code);
}

}  // namespace odk::mail
