// Requests to the Microsoft identity platform and the reading of its replies.
#include "mail/microsoft.h"

#include <cstdlib>

#include "util/base64.h"
#include "util/http.h"
#include "util/json.h"
#include "util/text.h"

#ifndef ODK_MICROSOFT_CLIENT_ID
// Without a build-time id the built-in id is the empty text, which application_id treats as absent
// and turns into its Invalid error unless the environment supplies one.
#define ODK_MICROSOFT_CLIENT_ID ""
#endif

namespace odk::mail {

namespace {

constexpr const char* kDefaultOrigin = "https://login.microsoftonline.com";

// An empty variable counts as unset, so ODK_MICROSOFT_LOGIN_URL="" still gives the default origin;
// the value is copied into the returned string.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The member when the reply is an object and the member a string.
std::optional<std::string> string_member(const Json& reply, const char* name) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(name);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing member, a member of another type, or a reply that is not an object all give "", so
// callers compare with "" rather than test for presence.
std::string string_or_empty(const Json& reply, const char* name) {
  return string_member(reply, name).value_or("");
}

// A non-negative integer written without fraction or exponent, else the fallback.
uint64_t count_or(const Json& reply, const char* name, uint64_t fallback) {
  if (!reply.is_object()) return fallback;
  auto it = reply.find(name);
  // Any other kind of value gives the fallback: "interval": "5", 5.5 or -1 all yield 5 in
  // start_device_sign_in.
  if (it == reply.end() || !it->is_number_unsigned()) return fallback;
  return it->get<uint64_t>();
}

// The claims of an identity token, unverified; an empty object when they cannot be read.
Json token_claims(const Json& reply) {
  std::optional<std::string> token = string_member(reply, "id_token");
  if (!token) return Json::object();
  // An identity token is header.payload.signature; only the text between the first and second dot
  // is decoded. For "h.p.s" that is "p", and with no second dot it is everything after the first.
  size_t first = token->find('.');
  if (first == std::string::npos) return Json::object();
  size_t second = token->find('.', first + 1);
  std::string part = token->substr(
      first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  while (!part.empty() && part.back() == '=') part.pop_back();
  auto bytes = base64::decode(part, base64::Alphabet::kUrlSafe, false);
  if (!bytes) return Json::object();
  // The payload must itself parse as JSON; otherwise the claims are empty and the sign-in still
  // completes, only without an e-mail address.
  auto claims = json::parse(*bytes);
  return claims.ok() ? *claims : Json::object();
}

}  // namespace

std::string identity_origin() { return env_or("ODK_MICROSOFT_LOGIN_URL", kDefaultOrigin); }

std::string builtin_client_id() {
  return env_or("ODK_MICROSOFT_CLIENT_ID", ODK_MICROSOFT_CLIENT_ID);
}

std::string identity_endpoint() { return identity_origin() + "/common/oauth2/v2.0"; }

Result<std::string> application_id(std::string_view given) {
  std::string_view trimmed = text::trim(given);
  // Examples: "  abc " gives "abc"; "   " falls through to the built-in id; with that empty too,
  // the error below.
  if (!trimmed.empty()) return std::string(trimmed);
  std::string builtin = builtin_client_id();
  if (!builtin.empty()) return builtin;
  return AppError::invalid(
      "This program has no built-in Microsoft application id; enter the application (client) id "
      "of your Microsoft app registration for the account and try again.");
}

Result<Json> identity_post(const std::string& url, const FormFields& fields) {
  auto made = http::agent(30);
  // A failure to create the HTTP agent keeps only its detail and becomes a Mail error.
  if (!made.ok()) return AppError::mail(made.error().detail());
  http::Agent agent = std::move(made).value();
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.content_type = "application/x-www-form-urlencoded";
  request.body = http::form_body(fields);
  // The identity platform sends OAuth errors as JSON bodies of 4xx replies, so the body is read
  // whatever the status; callers decide by the reply's "error" member, never by the status.
  request.read_error_body = true;
  http::Exchange exchange = agent.send(request);
  switch (exchange.outcome) {
    case http::Exchange::Outcome::kNoResponse:
      return AppError::mail("couldn't reach Microsoft's sign-in (" + exchange.error +
                            "). Check your internet connection and try again.");
    case http::Exchange::Outcome::kBodyFailed: return AppError::mail(exchange.error);
    // A reply of any status falls through to the JSON parse.
    case http::Exchange::Outcome::kResponse: break;
  }
  auto reply = json::parse(exchange.body);
  if (!reply.ok()) return AppError::mail("unexpected reply from Microsoft's sign-in");
  return std::move(reply).value();
}

std::string identity_error_description(const Json& reply) {
  std::string description = string_or_empty(reply, "error_description");
  // Example: "Bad code. Trace ID: x" becomes "Bad code."; a description that is empty after
  // trimming gives way to the error code.
  size_t trace = description.find(" Trace ID");
  if (trace != std::string::npos) description.resize(trace);
  std::string trimmed(text::trim(description));
  if (!trimmed.empty()) return trimmed;
  return string_or_empty(reply, "error");
}

void to_json(Json& out, const DeviceCode& code) {
  // The object is rebuilt from scratch, dropping anything already in `out`; interval and expiresIn
  // are written as numbers.
  out = Json::object();
  out["userCode"] = code.user_code;
  out["verificationUri"] = code.verification_uri;
  out["deviceCode"] = code.device_code;
  out["interval"] = code.interval;
  out["expiresIn"] = code.expires_in;
}

void to_json(Json& out, const SignInPoll& poll) {
  out = Json::object();
  // A pending poll writes only the status, never an empty token or address.
  if (!poll.done) {
    out["status"] = "pending";
    return;
  }
  out["status"] = "done";
  out["refreshToken"] = poll.refresh_token;
  out["email"] = poll.email;
}

Result<DeviceCode> start_device_sign_in(const std::string& client_id) {
  ODK_ASSIGN_OR_RETURN(
      Json reply, identity_post(identity_endpoint() + "/devicecode",
                                {{"client_id", client_id}, {"scope", std::string(kImapScope)}}));
  // Even a successful HTTP status without device_code fails here; when the reply has no
  // description or code, the message ends in ": ".
  if (!reply.is_object() || !reply.contains("device_code"))
    return AppError::mail("Microsoft didn't start the sign-in: " +
                          identity_error_description(reply));
  DeviceCode code;
  code.user_code = string_or_empty(reply, "user_code");
  code.verification_uri = string_or_empty(reply, "verification_uri");
  code.device_code = string_or_empty(reply, "device_code");
  // Missing or unusable values fall back to the same 5 and 900 that DeviceCode defaults to.
  code.interval = count_or(reply, "interval", 5);
  code.expires_in = count_or(reply, "expires_in", 900);
  return code;
}

Result<SignInPoll> poll_device_sign_in(const std::string& client_id,
                                       const std::string& device_code) {
  ODK_ASSIGN_OR_RETURN(
      Json reply, identity_post(identity_endpoint() + "/token",
                                {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                 {"client_id", client_id},
                                 {"device_code", device_code}}));
  std::string error = string_or_empty(reply, "error");
  // slow_down is answered like authorization_pending, with an empty, not-done SignInPoll; nothing
  // here lengthens the interval.
  if (error == "authorization_pending" || error == "slow_down") return SignInPoll{};
  if (error == "expired_token")
    return AppError::invalid("The code expired. Click Sign in with Microsoft again.");
  if (error == "authorization_declined")
    return AppError::invalid("The sign-in was declined on Microsoft's page.");
  // Any other non-empty code is a Mail error, after the four codes handled above.
  if (!error.empty())
    return AppError::mail("Microsoft sign-in failed: " + identity_error_description(reply));

  std::string refresh = string_or_empty(reply, "refresh_token");
  // Without a refresh token nothing could be stored for later access tokens, so a success without
  // one is still an error.
  if (refresh.empty())
    return AppError::mail("Microsoft signed you in but didn't allow staying signed in; try again.");
  Json claims = token_claims(reply);
  SignInPoll poll;
  poll.done = true;
  poll.refresh_token = std::move(refresh);
  // The email claim is preferred, then preferred_username; with neither the poll is done with an
  // empty address.
  std::string email = string_or_empty(claims, "email");
  poll.email = !email.empty() ? email : string_or_empty(claims, "preferred_username");
  return poll;
}

Result<Tokens> refresh_access_token(const std::string& client_id,
                                    const std::string& refresh_token) {
  ODK_ASSIGN_OR_RETURN(Json reply, identity_post(identity_endpoint() + "/token",
                                                 {{"grant_type", "refresh_token"},
                                                  {"client_id", client_id},
                                                  {"refresh_token", refresh_token},
                                                  {"scope", std::string(kImapScope)}}));
  std::string error = string_or_empty(reply, "error");
  // These two codes mean the stored refresh token can no longer be used, hence Invalid with a
  // request to sign in again; every other code is a Mail error.
  if (error == "invalid_grant" || error == "interaction_required")
    return AppError::invalid("Your Microsoft sign-in has expired or was removed (" +
                             identity_error_description(reply) +
                             "). Edit the account and click Sign in with Microsoft again.");
  if (!error.empty())
    return AppError::mail("Microsoft sign-in failed: " + identity_error_description(reply));
  Tokens tokens;
  tokens.access_token = string_or_empty(reply, "access_token");
  std::string rotated = string_or_empty(reply, "refresh_token");
  // A token echoed back unchanged leaves refresh_token empty, so nothing is written back to the
  // secret store.
  if (!rotated.empty() && rotated != refresh_token) tokens.refresh_token = std::move(rotated);
  return tokens;
}

}  // namespace odk::mail
