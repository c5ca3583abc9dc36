// Account records in both forms. The two readers mirror each other key for key; only the value
// readers (YAML nodes or JSON values) and the handling of YAML nulls differ.
#include "config/account.h"

#include "util/json_record.h"

namespace odk::config {

namespace {

// The word at each position is the name of the SignIn enumerator with that value: kPassword is 0
// and maps to "password", kMicrosoft is 1 and maps to "microsoft". Both sign_in_name and the
// readers' cast from a matched index depend on this order, so a new enumerator needs its word at
// the same position.
constexpr std::string_view kSignInWords[] = {"password", "microsoft"};
// The keys the YAML sender record knows, in the order sender_to_yaml writes them; with
// UnknownKeys::kSkip any other key is passed over with its whole value.
constexpr std::string_view kSenderKeys[] = {
    "id", "address", "institution", "subjectContains", "hasFilePassword", "parserPlugin"};
// All 13 account keys. account_to_yaml writes the first 12 always and microsoftClientId only when
// it is not empty.
constexpr std::string_view kAccountKeys[] = {
    "id",      "providerId", "label",   "email",   "imapHost", "imapPort",         "username",
    "mailbox", "savePath",   "enabled", "senders", "signIn",   "microsoftClientId"};

}  // namespace

// Indexes the word table by the enumerator's numeric value, so SignIn::kMicrosoft (1) gives
// "microsoft".
std::string_view sign_in_name(SignIn sign_in) { return kSignInWords[static_cast<size_t>(sign_in)]; }

std::string custom_provider() { return "custom"; }

// ---- YAML ---------------------------------------------------------------------------------------

Result<SignIn> sign_in_from_yaml(const yaml::Node& node) {
  // read_variant answers the position of the matching word, e.g. "microsoft" gives 1, which the
  // cast turns back into SignIn::kMicrosoft.
  ODK_ASSIGN_OR_RETURN(size_t i, yaml::read_variant(node, kSignInWords, "enum SignIn"));
  return static_cast<SignIn>(i);
}

Result<WatchedSender> sender_from_yaml(const yaml::Node& node) {
  // required and optional hand back a value even when a key is missing or has the wrong type; the
  // failure only surfaces at finish() below, so no field may be trusted before that call.
  yaml::Record r(node, "struct WatchedSender", kSenderKeys, yaml::UnknownKeys::kSkip);
  WatchedSender s;
  s.id = r.required("id", yaml::read_text);
  s.address = r.required("address", yaml::read_text);
  s.institution = r.required("institution", yaml::read_text);
  // A missing subjectContains becomes empty text and a missing hasFilePassword becomes false; a
  // YAML null for either also takes the default.
  s.subject_contains = r.optional("subjectContains", yaml::read_text).value_or("");
  s.has_file_password = r.optional("hasFilePassword", yaml::read_bool).value_or(false);
  // There is no value_or here: a missing key leaves parser_plugin empty, meaning no plugin.
  s.parser_plugin = r.optional("parserPlugin", yaml::read_text);
  // Reports the first failure gathered by the reads above. Only after it passes does the sender
  // leave this function, so a half-filled sender is never returned.
  ODK_TRY(r.finish());
  return s;
}

Result<EmailAccount> account_from_yaml(const yaml::Node& node) {
  yaml::Record r(node, "struct EmailAccount", kAccountKeys, yaml::UnknownKeys::kSkip);
  EmailAccount a;
  a.id = r.required("id", yaml::read_text);
  // When providerId is absent it defaults to "custom", the same value as EmailAccount's member
  // initializer.
  a.provider_id = r.optional("providerId", yaml::read_text).value_or(custom_provider());
  a.label = r.required("label", yaml::read_text);
  a.email = r.required("email", yaml::read_text);
  a.imap_host = r.required("imapHost", yaml::read_text);
  // read_u16 limits the port to 0..65535. A port of 0 is accepted here and is refused later by
  // check_account in account_commands.cpp.
  a.imap_port = r.required("imapPort", yaml::read_u16);
  a.username = r.required("username", yaml::read_text);
  a.mailbox = r.required("mailbox", yaml::read_text);
  a.save_path = r.required("savePath", yaml::read_text);
  a.enabled = r.required("enabled", yaml::read_bool);
  // The senders key is required, but an empty list is accepted. Each element is read by
  // sender_from_yaml, so a bad sender fails the whole account.
  a.senders = r.required("senders",
                         [](const yaml::Node& n) { return yaml::read_list(n, sender_from_yaml); });
  a.sign_in = r.optional("signIn", sign_in_from_yaml).value_or(SignIn::kPassword);
  a.microsoft_client_id = r.optional("microsoftClientId", yaml::read_text).value_or("");
  ODK_TRY(r.finish());
  return a;
}

yaml::Node sign_in_to_yaml(SignIn sign_in) {
  // Written as a plain scalar holding the bare name, e.g. password, which sign_in_from_yaml
  // matches against the same word table.
  return yaml::Node::plain(std::string(sign_in_name(sign_in)));
}

yaml::Node sender_to_yaml(const WatchedSender& s) {
  yaml::Node n = yaml::Node::mapping();
  n.add("id", yaml::Node::text(s.id));
  n.add("address", yaml::Node::text(s.address));
  n.add("institution", yaml::Node::text(s.institution));
  n.add("subjectContains", yaml::Node::text(s.subject_contains));
  n.add("hasFilePassword", yaml::Node::boolean(s.has_file_password));
  // The parserPlugin key is always written, as null when there is no plugin, so every sender map
  // carries all six keys.
  n.add("parserPlugin", s.parser_plugin ? yaml::Node::text(*s.parser_plugin) : yaml::Node::null());
  return n;
}

yaml::Node account_to_yaml(const EmailAccount& a) {
  yaml::Node n = yaml::Node::mapping();
  n.add("id", yaml::Node::text(a.id));
  n.add("providerId", yaml::Node::text(a.provider_id));
  n.add("label", yaml::Node::text(a.label));
  n.add("email", yaml::Node::text(a.email));
  n.add("imapHost", yaml::Node::text(a.imap_host));
  n.add("imapPort", yaml::Node::unsigned_integer(a.imap_port));
  n.add("username", yaml::Node::text(a.username));
  n.add("mailbox", yaml::Node::text(a.mailbox));
  n.add("savePath", yaml::Node::text(a.save_path));
  n.add("enabled", yaml::Node::boolean(a.enabled));
  yaml::Node senders = yaml::Node::sequence();
  for (const WatchedSender& s : a.senders) senders.push(sender_to_yaml(s));
  n.add("senders", senders);
  n.add("signIn", sign_in_to_yaml(a.sign_in));
  // Leaving the key out for empty text is lossless, since reading it back gives the default "".
  if (!a.microsoft_client_id.empty())
    n.add("microsoftClientId", yaml::Node::text(a.microsoft_client_id));
  return n;
}

// ---- JSON ---------------------------------------------------------------------------------------

Result<SignIn> sign_in_from_json(const Json& value) {
  // Same index-to-enumerator mapping as the YAML reader, over the same word table.
  ODK_ASSIGN_OR_RETURN(size_t i, json::read_variant(value, kSignInWords, "enum SignIn"));
  return static_cast<SignIn>(i);
}

Result<WatchedSender> sender_from_json(const Json& value) {
  json::Record r(value, "struct WatchedSender");
  WatchedSender s;
  s.id = r.required("id", json::read_text);
  s.address = r.required("address", json::read_text);
  s.institution = r.required("institution", json::read_text);
  // A missing key gives the default, but a JSON null for a text fails, unlike the YAML reader.
  s.subject_contains = r.value_or("subjectContains", std::string(), json::read_text);
  s.has_file_password = r.value_or("hasFilePassword", false, json::read_bool);
  // Here null and a missing key both mean no plugin; any other non-string value fails.
  s.parser_plugin = r.optional("parserPlugin", json::read_text);
  ODK_TRY(r.finish());
  return s;
}

Result<EmailAccount> account_from_json(const Json& value) {
  json::Record r(value, "struct EmailAccount");
  EmailAccount a;
  a.id = r.required("id", json::read_text);
  a.provider_id = r.value_or("providerId", custom_provider(), json::read_text);
  a.label = r.required("label", json::read_text);
  a.email = r.required("email", json::read_text);
  a.imap_host = r.required("imapHost", json::read_text);
  a.imap_port = r.required("imapPort", json::read_u16);
  a.username = r.required("username", json::read_text);
  a.mailbox = r.required("mailbox", json::read_text);
  a.save_path = r.required("savePath", json::read_text);
  a.enabled = r.required("enabled", json::read_bool);
  a.senders =
      r.required("senders", [](const Json& v) { return json::read_list(v, sender_from_json); });
  a.sign_in = r.value_or("signIn", SignIn::kPassword, sign_in_from_json);
  a.microsoft_client_id = r.value_or("microsoftClientId", std::string(), json::read_text);
  ODK_TRY(r.finish());
  return a;
}

Json sign_in_to_json(SignIn sign_in) { return Json(std::string(sign_in_name(sign_in))); }

Json sender_to_json(const WatchedSender& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["address"] = s.address;
  j["institution"] = s.institution;
  j["subjectContains"] = s.subject_contains;
  j["hasFilePassword"] = s.has_file_password;
  // Written as JSON null when there is no plugin, matching the YAML writer key for key.
  j["parserPlugin"] = s.parser_plugin ? Json(*s.parser_plugin) : Json(nullptr);
  return j;
}

Json account_to_json(const EmailAccount& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["providerId"] = a.provider_id;
  j["label"] = a.label;
  j["email"] = a.email;
  j["imapHost"] = a.imap_host;
  j["imapPort"] = a.imap_port;
  j["username"] = a.username;
  j["mailbox"] = a.mailbox;
  j["savePath"] = a.save_path;
  j["enabled"] = a.enabled;
  Json senders = Json::array();
  for (const WatchedSender& s : a.senders) senders.push_back(sender_to_json(s));
  j["senders"] = std::move(senders);
  j["signIn"] = sign_in_to_json(a.sign_in);
  // Omitted when empty, as in the YAML form; account_from_json reads it back as "".
  if (!a.microsoft_client_id.empty()) j["microsoftClientId"] = a.microsoft_client_id;
  return j;
}

// Each hook simply delegates to the matching writer, so replies that nlohmann builds from these
// types have the same shape as the explicit calls.
void to_json(Json& out, SignIn sign_in) { out = sign_in_to_json(sign_in); }
void to_json(Json& out, const WatchedSender& sender) { out = sender_to_json(sender); }
void to_json(Json& out, const EmailAccount& account) { out = account_to_json(account); }

}  // namespace odk::config
