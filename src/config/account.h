// The e-mail account records: EmailAccount (one mailbox), WatchedSender (one sender in it whose
// messages carry statements) and SignIn, with their YAML form (inside config.yaml) and their JSON
// form (the command interface). Both forms use the same camelCase keys in the same order.
//
// Readers check only presence and type of each key: keys outside a record's list are skipped with
// their whole value, a missing optional key takes its default, the first missing required key in
// key order fails the read ("missing field `label`"), a value of the wrong type fails at its key.
// YAML failures are YamlRead errors with line and column; JSON failures are Invalid errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json_fwd.h"
#include "util/yaml.h"

namespace odk::config {

// How an account signs in. Written as its bare name: "password" or "microsoft".
enum class SignIn { kPassword, kMicrosoft };

std::string_view sign_in_name(SignIn sign_in);

// The provider id of an account set up by hand: "custom".
std::string custom_provider();

struct WatchedSender {
  std::string id;  // key `id`; the statement-file password lives under statement:<account>:<id>
  std::string address;           // `address`: an address, or "@domain" for every sender of a domain
  std::string institution;       // `institution`
  std::string subject_contains;  // `subjectContains`, default ""
  bool has_file_password = false;            // `hasFilePassword`, default false
  std::optional<std::string> parser_plugin;  // `parserPlugin`: a plugin file name; none is null

  bool operator==(const WatchedSender&) const = default;
};

struct EmailAccount {
  std::string id;                               // `id`; its secret lives under imap:<id>
  std::string provider_id = custom_provider();  // `providerId`, default "custom"
  std::string label;                            // `label`
  std::string email;                            // `email`
  std::string imap_host;                        // `imapHost`
  uint16_t imap_port = 0;                       // `imapPort`
  std::string username;                         // `username`
  std::string mailbox;                          // `mailbox`
  std::string save_path;                        // `savePath`
  bool enabled = false;                         // `enabled`
  std::vector<WatchedSender> senders;           // `senders` (required, may be empty)
  SignIn sign_in = SignIn::kPassword;           // `signIn`, default password
  std::string microsoft_client_id;  // `microsoftClientId`, default ""; written only when not empty

  bool operator==(const EmailAccount&) const = default;
};

// YAML form. A YAML null for a key with a default gives the default; for a required key it fails.
Result<SignIn> sign_in_from_yaml(const yaml::Node& node);
Result<WatchedSender> sender_from_yaml(const yaml::Node& node);
Result<EmailAccount> account_from_yaml(const yaml::Node& node);
yaml::Node sign_in_to_yaml(SignIn sign_in);
yaml::Node sender_to_yaml(
    const WatchedSender& sender);  // all six keys, parserPlugin null when none
yaml::Node account_to_yaml(const EmailAccount& account);  // 12 keys, or 13 with a client id

// JSON form. Texts must be JSON strings (null fails), except parserPlugin, where null is none.
Result<SignIn> sign_in_from_json(const Json& value);
Result<WatchedSender> sender_from_json(const Json& value);
Result<EmailAccount> account_from_json(const Json& value);
Json sign_in_to_json(SignIn sign_in);
Json sender_to_json(const WatchedSender& sender);
Json account_to_json(const EmailAccount& account);

// nlohmann conversion hooks for replies (found by argument-dependent lookup).
void to_json(Json& out, SignIn sign_in);
void to_json(Json& out, const WatchedSender& sender);
void to_json(Json& out, const EmailAccount& account);

}  // namespace odk::config
