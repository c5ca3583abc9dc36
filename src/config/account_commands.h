// The account and sender commands: the only place where accounts and watched senders are checked,
// given ids and tied to their secrets. Every command runs on the caller's thread and holds the
// store's lock from its first look at stored data until it returns, across the secret-store calls
// and the write of the configuration file; checks that need no stored data come before the lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/account.h"
#include "config/config_store.h"
#include "config/secrets.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/locked.h"

namespace odk::config {

// The argument `req` of save_account. For an account that signs in with Microsoft the password
// is the refresh token of a new sign-in. An empty password counts as none.
struct SaveAccountRequest {
  EmailAccount account;
  std::optional<std::string> password;
  bool move_files = false;  // the saved files may follow a new label or save folder
};

// `account` is required ("missing field `account`"); `password` is a string, null or missing;
// `moveFiles` a boolean, null or missing (false); other keys are ignored. A bad argument is an
// Invalid error with the reader's message.
Result<SaveAccountRequest> save_account_request_from_json(const Json& json);

// The checks of save_account that need no stored data: the account's fields and the password.
Status check_save_request(const SaveAccountRequest& request);

// Every account in stored order, senders included.
std::vector<EmailAccount> list_accounts(SharedStore& store);

// Checks the account, then stores it: a stored id keeps its stored senders (this command never
// changes senders); an unknown id makes a new account with a new id and no senders, and needs a
// password; a password with a line break or NUL is refused ("Password can't contain a line break
// or a NUL character"). Creates the save folder, stores a given password under "imap:" + id, then
// writes the
// configuration. Changing the sign-in kind of a stored account without a new password drops the
// old secret, which belongs to the other kind. Replies with the account as stored.
Result<EmailAccount> save_account(SharedStore& store, Secrets& secrets, SaveAccountRequest request);

// Removes the account and writes the configuration (also when no account had the id), then
// deletes its password and every sender's file password.
Status delete_account(SharedStore& store, Secrets& secrets, const std::string& id);

// Checks the sender's address and parser plugin, then stores the sender in its account (a new id
// for a sender the account does not have). A given file password is stored and sets
// hasFilePassword; without one, a sender flagged false has its stored file password deleted.
// Replies with the sender as stored.
Result<WatchedSender> save_sender(SharedStore& store, Secrets& secrets,
                                  const std::string& account_id, WatchedSender sender,
                                  std::optional<std::string> file_password);

// Removes the sender from its account and deletes its file password; an unknown account is no
// error and changes nothing.
Status delete_sender(SharedStore& store, Secrets& secrets, const std::string& account_id,
                     const std::string& sender_id);

// The folder "Statements" beside the configuration file in use, as text.
std::string default_save_path(SharedStore& store);

}  // namespace odk::config
