// The built-in catalogue of e-mail providers offered when an account is set up: IMAP server and
// port, what to type as user name, which password the provider wants, its setup steps, and the one
// provider whose accounts sign in with Microsoft. Only the interface reads it; the back end never
// looks a provider up again (an account keeps its own host, port and sign-in kind).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/account.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::config {

struct EmailProvider {
  std::string id;  // stored in an account's providerId
  std::string name;
  std::vector<std::string> domains;  // lower-case e-mail domains of the provider's addresses
  std::string imap_host;             // may be empty (the user types one)
  uint16_t imap_port = 0;            // an implicit-TLS port
  std::string username;              // a hint on what to enter, not a value
  std::string password_kind;         // which password the provider wants
  std::optional<std::string> help_url;
  std::optional<std::string> password_url;  // shown instead of help_url when present
  std::vector<std::string> steps;
  std::optional<std::string> notes;
  SignIn sign_in = SignIn::kPassword;

  bool operator==(const EmailProvider&) const = default;
};

// The catalogue in document order, read from the built-in text on every call (nothing is cached).
// A YamlRead error only if the built-in text were broken.
Result<std::vector<EmailProvider>> load_providers();

// Reads a catalogue text of the same shape: a sequence of provider mappings; keys outside the
// record are skipped, a missing required key or a repeated key fails.
Result<std::vector<EmailProvider>> parse_providers(std::string_view text);

// All twelve keys in record order; absent links and notes are null.
void to_json(Json& out, const EmailProvider& provider);

}  // namespace odk::config
