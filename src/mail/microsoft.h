// Microsoft sign-in for IMAP: the OAuth 2.0 device-code flow (start, poll) and the exchange of a
// refresh token for an access token, against the Microsoft identity platform's "common" tenant.
// Every request is a form POST with a 30-second time-out and no program-version header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::mail {

// The scope of every request: IMAP access to the Outlook mailbox, staying signed in, and the
// user's e-mail address in the identity token.
inline constexpr std::string_view kImapScope =
    "https://outlook.office.com/IMAP.AccessAsUser.All offline_access openid email";

// Where the requests go and which application they name. Read from the environment on every
// call: ODK_MICROSOFT_LOGIN_URL replaces the identity platform's origin (default
// "https://login.microsoftonline.com"), ODK_MICROSOFT_CLIENT_ID the application id built into
// the program (the build option ODK_MICROSOFT_CLIENT_ID, empty unless configured).
std::string identity_origin();
std::string builtin_client_id();
// origin + "/common/oauth2/v2.0"
std::string identity_endpoint();

// The given id without white space at both ends, or the built-in id when that leaves nothing.
// With neither, an Invalid error asks the user to enter an application id.
Result<std::string> application_id(std::string_view given);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Posts the fields (in order) and parses the reply as JSON whatever its status. Mail errors:
// "couldn't reach Microsoft's sign-in ({}). Check your internet connection and try again." with
// the HTTP client's description when no answer came, the description alone when the body could
// not be read, "unexpected reply from Microsoft's sign-in" when it is not JSON.
Result<Json> identity_post(const std::string& url, const FormFields& fields);

// A readable error text from a reply: its error_description up to " Trace ID", trimmed, or else
// its error code, or else the empty text.
std::string identity_error_description(const Json& reply);

// The answer of microsoft_sign_in_start. JSON keys, in order: userCode, verificationUri,
// deviceCode, interval, expiresIn.
struct DeviceCode {
  std::string user_code;
  std::string verification_uri;
  std::string device_code;
  uint64_t interval = 5;
  uint64_t expires_in = 900;
  bool operator==(const DeviceCode&) const = default;
};
void to_json(Json& out, const DeviceCode& code);

// The answer of microsoft_sign_in_poll: {"status":"pending"} or
// {"status":"done","refreshToken":…,"email":…}.
struct SignInPoll {
  bool done = false;
  std::string refresh_token;
  std::string email;  // may be empty
  bool operator==(const SignInPoll&) const = default;
};
void to_json(Json& out, const SignInPoll& poll);

// Starts a device-code sign-in. A reply without device_code is the Mail error "Microsoft didn't
// start the sign-in: {}" with the reply's description.
Result<DeviceCode> start_device_sign_in(const std::string& client_id);

// Asks whether the user finished the sign-in. Pending while Microsoft answers
// authorization_pending or slow_down; Invalid "The code expired. Click Sign in with Microsoft
// again." and "The sign-in was declined on Microsoft's page."; Mail "Microsoft sign-in failed: {}"
// for other error codes and "Microsoft signed you in but didn't allow staying signed in; try
// again." without a refresh token. The e-mail address comes from the identity token's claims,
// which are read but not verified.
Result<SignInPoll> poll_device_sign_in(const std::string& client_id,
                                       const std::string& device_code);

// One refresh-token exchange: the access token, and the new refresh token when Microsoft sent one
// that differs from the one used.
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// Invalid "Your Microsoft sign-in has expired or was removed ({}). Edit the account and click Sign
// in with Microsoft again." for invalid_grant and interaction_required; Mail "Microsoft sign-in
// failed: {}" for any other error code.
Result<Tokens> refresh_access_token(const std::string& client_id, const std::string& refresh_token);

}  // namespace odk::mail
