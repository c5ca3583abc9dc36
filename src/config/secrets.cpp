// The fallback and copy-forward rules of the stored secrets, over any backend.
#include "config/secrets.h"

namespace odk::config {

// The id is appended as it is: account "a1" gives "imap:a1".
std::string account_secret_key(std::string_view account_id) {
  std::string key = "imap:";
  key += account_id;
  return key;
}

// Account "a1" and sender "s2" give "statement:a1:s2"; neither id is escaped.
std::string statement_secret_key(std::string_view account_id, std::string_view sender_id) {
  std::string key = "statement:";
  key += account_id;
  key += ':';
  key += sender_id;
  return key;
}

Result<std::optional<std::string>> Secrets::get_from(std::string_view service,
                                                     std::string_view key) {
  return backend_.read(service, key);
}

// A current entry shadows any legacy one, so after a copy-forward or a later set, the legacy value
// is never returned again.
Result<std::optional<std::string>> Secrets::get(std::string_view key) {
  ODK_ASSIGN_OR_RETURN(auto current, backend_.read(kSecretService, key));
  if (current) return current;
  ODK_ASSIGN_OR_RETURN(auto legacy, backend_.read(kLegacySecretService, key));
  if (!legacy) return legacy;
  // The legacy entry stays until a delete, so a failed copy is simply tried again next time.
  ODK_TRY(backend_.write(kSecretService, key, *legacy));
  return legacy;
}

Status Secrets::set(std::string_view key, std::string_view secret) {
  return backend_.write(kSecretService, key, secret);
}

Status Secrets::remove(std::string_view key) {
  // Current first: if that erase fails, the legacy entry is left alone and the error is returned.
  ODK_TRY(backend_.erase(kSecretService, key));
  return backend_.erase(kLegacySecretService, key);
}

Result<std::optional<std::string>> Secrets::file_password(std::string_view account_id,
                                                          std::string_view sender_id) {
  return get(statement_secret_key(account_id, sender_id));
}

Status Secrets::delete_file_password(std::string_view account_id, std::string_view sender_id) {
  return remove(statement_secret_key(account_id, sender_id));
}

Status Secrets::set_account_password(std::string_view account_id, std::string_view secret) {
  return set(account_secret_key(account_id), secret);
}

// Every lookup goes through get, so collecting also copies legacy entries forward to the current
// service.
Result<std::vector<StoredSecret>> Secrets::collect(const std::vector<EmailAccount>& accounts) {
  std::vector<StoredSecret> out;
  for (const auto& account : accounts) {
    ODK_TRY(add_if_stored(account_secret_key(account.id), out));
    for (const auto& sender : account.senders) {
      if (!sender.has_file_password) continue;
      ODK_TRY(add_if_stored(statement_secret_key(account.id, sender.id), out));
    }
  }
  return out;
}

// The key is taken by value so it can be moved into the output rather than copied.
Status Secrets::add_if_stored(std::string key, std::vector<StoredSecret>& out) {
  ODK_ASSIGN_OR_RETURN(auto secret, get(key));
  if (secret) out.push_back({std::move(key), std::move(*secret)});
  return {};
}

}  // namespace odk::config
