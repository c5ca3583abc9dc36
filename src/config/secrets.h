// Stored secrets: account passwords, Microsoft refresh tokens and statement-file passwords, kept in
// the desktop's secret store under entry keys, with the entries of the former service name carried
// forward. This is the only code that decides where a secret lives; no secret ever goes to a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/account.h"
#include "util/error.h"

namespace odk::config {

// Every write goes to the current service; the legacy one is only read (when the current service
// has no entry for the key) and deleted from.
inline constexpr std::string_view kSecretService = "ondrake-rurarozida";
inline constexpr std::string_view kLegacySecretService = "odk-rurarozida";

// "imap:" + account id: the account's IMAP password or its Microsoft refresh token.
std::string account_secret_key(std::string_view account_id);
// "statement:" + account id + ":" + sender id: the password that opens that sender's statement
// files.
std::string statement_secret_key(std::string_view account_id, std::string_view sender_id);

// One secret store addressed by (service name, entry key). The real one is the Secret Service
// (config/secret_service.h); tests use an in-memory one. Every failure is a Keyring error whose
// detail is the store client's message. Implementations keep no state between calls that callers
// could observe, and may be called from any thread.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // The secret exactly as stored, or none when the store has no such entry.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view key) = 0;
  // Creates the entry or replaces its secret.
  virtual Status write(std::string_view service, std::string_view key, std::string_view secret) = 0;
  // Removes the entry; an absent entry is success.
  virtual Status erase(std::string_view service, std::string_view key) = 0;
};

// A stored (entry key, secret) pair, as the backup export collects them.
struct StoredSecret {
  std::string key;
  std::string secret;
  bool operator==(const StoredSecret&) const = default;
};

// The operations every subsystem uses. Holds only a reference to the backend, which must outlive
// it; takes no lock of its own (two callers on one key get the store's own ordering). Every call
// goes to the store: nothing is cached.
class Secrets {
 public:
  explicit Secrets(SecretBackend& backend) : backend_(backend) {}

  // One lookup in one service.
  Result<std::optional<std::string>> get_from(std::string_view service, std::string_view key);
  // The current service's entry; else the legacy one, which is then copied to the current service
  // (a failed copy fails the call; the legacy entry always stays).
  Result<std::optional<std::string>> get(std::string_view key);
  // Creates or replaces the entry in the current service only.
  Status set(std::string_view key, std::string_view secret);
  // Removes the entry from the current and then from the legacy service. Absent entries are no
  // error; a failure in the current service leaves the legacy one untouched.
  Status remove(std::string_view key);

  // Every stored secret of these accounts, in their order: per account its "imap:" entry, then the
  // entries of its senders flagged as having a file password, in sender order. Absent entries are
  // left out; the first failure ends the call with no list.
  Result<std::vector<StoredSecret>> collect(const std::vector<EmailAccount>& accounts);

  Result<std::optional<std::string>> file_password(std::string_view account_id,
                                                   std::string_view sender_id);
  Status delete_file_password(std::string_view account_id, std::string_view sender_id);
  Status set_account_password(std::string_view account_id, std::string_view secret);

 private:
  Status add_if_stored(std::string key, std::vector<StoredSecret>& out);

  SecretBackend& backend_;
};

}  // namespace odk::config
