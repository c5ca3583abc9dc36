// The account credential and the mail commands that need no saved statements: the connection
// test and the two steps of the Microsoft sign-in. All of them block on the network and run on
// worker threads; none takes the configuration store's lock (the account comes as an argument).
#pragma once

#include <optional>
#include <string>

#include "config/account.h"
#include "config/secrets.h"
#include "mail/imap.h"
#include "mail/microsoft.h"
#include "util/error.h"

namespace odk::mail {

// The credential of the account: its password, or an access token for its Microsoft refresh
// token. `secret` replaces the stored secret (an empty text included); without it the secret
// stored under "imap:" + id is read, and nothing stored is the Invalid error "No saved password
// for this account; edit the account and enter it" (or, for a Microsoft account, "This account
// isn't signed in to Microsoft; edit the account and click Sign in with Microsoft"). A refresh
// token that Microsoft rotated is stored in place of the old one, but only when the old one came
// from the store; a failed write fails the call.
Result<Credential> login_for(config::Secrets& secrets, const config::EmailAccount& account,
                             const std::optional<std::string>& secret);

// The number of messages in the account's mailbox. An empty password counts as none; a password
// account with none given and none stored is the Invalid error "Enter the password to test", and
// no connection is made. Host, user name and mailbox are used without surrounding white space.
Result<uint32_t> test_connection(config::Secrets& secrets, const config::EmailAccount& account,
                                 std::optional<std::string> password);

// The sign-in command workers. The client id without surrounding white space, or the built-in one
// when blank.
Result<DeviceCode> microsoft_sign_in_start(const std::string& client_id);

// {"builtIn": true} when the program has a Microsoft application id of its own (built in, or from
// the environment), so that an account may leave its own id empty; else {"builtIn": false}.
Json microsoft_app_info();
// The device code is sent exactly as given.
Result<SignInPoll> microsoft_sign_in_poll(const std::string& client_id,
                                          const std::string& device_code);

}  // namespace odk::mail
