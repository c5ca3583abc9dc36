// Account and sender commands. Each change is made on a copy of the account and handed to the
// store, which writes config.yaml at once; secrets go to the secret store, never into the record.
#include "config/account_commands.h"

#include <utility>

#include "plugin/plugin_files.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::config {

namespace {

// These example addresses appear only inside the error texts of check_address.
constexpr std::string_view kExampleAddress = "statements@bank.example";
constexpr std::string_view kExampleDomain = "bank.example";

// Texts that end up inside IMAP commands (LOGIN, EXAMINE, SEARCH) must not be able to end the
// command line early or start another command.
Status check_command_text(std::string_view field, std::string_view value) {
  // The explicit length 3 matters: built from the literal alone, the view would stop at the
  // embedded NUL and search only for CR and LF.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return {};
  return AppError::invalid(std::string(field) + " can't contain a line break or a NUL character");
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Quotes, list separators, comment and angle brackets, square brackets and any white space that
// text::is_white_space recognises all count as bad.
bool bad_address_char(char32_t c) {
  switch (c) {
    case '"':
    case ',':
    case ';':
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']': return true;
    default: return text::is_white_space(c);
  }
}

// The checks run in a fixed order: empty, then line break or NUL, then bad characters, then a
// missing @, then the domain's shape. The first one that fails decides the message.
Status check_address(std::string_view address) {
  if (address.empty()) return AppError::invalid("Sender address is required");
  ODK_TRY(check_command_text("Sender address", address));
  for (size_t pos = 0; pos < address.size();) {
    const size_t start = pos;
    // decode_utf8 moves pos past the whole character, so start..pos spans its complete UTF-8 bytes
    // and the message quotes the character intact.
    const char32_t c = text::decode_utf8(address, pos);
    if (bad_address_char(c))
      return AppError::invalid(
          "The sender address has a character that can't be in an email address: '" +
          std::string(address.substr(start, pos - start)) + "'. Use " +
          std::string(kExampleAddress) + " or @" + std::string(kExampleDomain) + ".");
  }
  // Only the first @ splits the address. "@bank.example" (at 0, domain "bank.example") passes;
  // "a@b@c" fails on the second @; "a@.x" fails on the leading dot and "a@x." on the trailing one.
  const size_t at = address.find('@');
  if (at == std::string_view::npos)
    return AppError::invalid("The sender needs an @: a full address (" +
                             std::string(kExampleAddress) + ") or a domain (@" +
                             std::string(kExampleDomain) + ").");
  const std::string_view domain = address.substr(at + 1);
  if (domain.empty() || domain.find('@') != std::string_view::npos || domain.front() == '.' ||
      address.back() == '.')
    return AppError::invalid("'" + std::string(address) +
                             "' doesn't look like an address or @domain.");
  return {};
}

// The trimmed plugin name, none for a blank one, or the reason it can't read statements.
Result<std::optional<std::string>> check_parser_plugin(const std::optional<std::string>& given) {
  // Having no plugin is not an error; the sender is stored with no parser plugin.
  if (!given) return std::optional<std::string>();
  const std::string name(text::trim(*given));
  // A name that is blank after trimming also means no plugin, so sending "  " clears a plugin.
  if (name.empty()) return std::optional<std::string>();
  ODK_TRY(plugin::check_file_name(name));
  if (plugin::plugin_kind_of(name) != plugin::PluginKind::kParser)
    return AppError::invalid(name + " isn't a parser plugin");
  return std::optional<std::string>(name);
}

Status check_account(const EmailAccount& account) {
  // Each pair points at a field of account and gives its display name, e.g. "Save path is
  // required". The first blank field in this order is the one reported.
  const std::pair<const std::string*, const char*> required[] = {
      {&account.label, "Label"},         {&account.email, "Email"},
      {&account.imap_host, "IMAP host"}, {&account.username, "Username"},
      {&account.mailbox, "Mailbox"},     {&account.save_path, "Save path"},
  };
  for (const auto& [value, name] : required)
    if (text::is_blank(*value)) return AppError::invalid(std::string(name) + " is required");
  // 0 is the only port refused here, since read_u16 already keeps the value within 16 bits.
  if (account.imap_port == 0) return AppError::invalid("IMAP port is required");
  ODK_TRY(check_command_text("Email", account.email));
  ODK_TRY(check_command_text("IMAP host", account.imap_host));
  ODK_TRY(check_command_text("Username", account.username));
  ODK_TRY(check_command_text("Mailbox", account.mailbox));
  return {};
}

}  // namespace

// Runs without the store's lock, because it looks only at the request.
Status check_save_request(const SaveAccountRequest& request) {
  ODK_TRY(check_account(request.account));
  // LOGIN could never send such a password: refused now, not at every sign-in.
  if (request.password && !request.password->empty())
    ODK_TRY(check_command_text("Password", *request.password));
  return {};
}

namespace {

// The pointer points into the locked store's account list, so callers use it only while they hold
// the lock.
EmailAccount* find_account(ConfigStore& store, std::string_view id) {
  for (auto& account : store.file().accounts)
    if (account.id == id) return &account;
  return nullptr;
}

}  // namespace

// A missing or null moveFiles gives false; a missing or null password leaves none.
Result<SaveAccountRequest> save_account_request_from_json(const Json& json) {
  json::Record r(json, "struct SaveAccountRequest");
  SaveAccountRequest request;
  request.account = r.required("account", account_from_json);
  request.password = r.optional("password", json::read_text);
  request.move_files = r.optional("moveFiles", json::read_bool).value_or(false);
  ODK_TRY(r.finish());
  return request;
}

std::vector<EmailAccount> list_accounts(SharedStore& store) {
  // Copies the list while locked, so the caller gets a snapshot taken at one moment.
  auto locked = store.lock();
  return locked->file().accounts;
}

Result<EmailAccount> save_account(SharedStore& store, Secrets& secrets,
                                  SaveAccountRequest request) {
  ODK_TRY(check_save_request(request));
  EmailAccount& account = request.account;
  std::optional<std::string>& password = request.password;
  // From here on, an empty password is treated exactly like none.
  if (password && password->empty()) password.reset();

  auto locked = store.lock();
  bool drop_old_secret = false;
  if (const EmailAccount* stored = find_account(*locked, account.id)) {
    // The request's senders are ignored for a stored account; only save_sender and delete_sender
    // change them.
    account.senders = stored->senders;
    // The stored secret is a password or a refresh token, whichever the stored kind uses; kept
    // across a change of kind it would be sent to the wrong peer.
    drop_old_secret = !password && stored->sign_in != account.sign_in;
  } else {
    if (!password)
      return AppError::invalid(account.sign_in == SignIn::kMicrosoft
                                   ? "Sign in with Microsoft first"
                                   : "Password is required for a new account");
    // A client-chosen id that is not stored is replaced by a fresh UUID, and any senders it sent
    // are discarded.
    account.id = hash::uuid_v4();
    account.senders.clear();
  }

  // The trimmed save path is created; a failure here is reported as Invalid, with the cause given
  // as detail.
  auto created = fs::create_dirs(std::string(text::trim(account.save_path)));
  if (!created.ok()) return AppError::invalid("Cannot use save path: " + created.error().detail());

  // The secret is written before config.yaml; the account is then written through upsert.
  if (password) ODK_TRY(secrets.set_account_password(account.id, *password));
  ODK_TRY(locked->upsert(account));
  // Only once config.yaml names the new kind: a failed write keeps the old kind with its secret.
  if (drop_old_secret) ODK_TRY(secrets.remove(account_secret_key(account.id)));
  return std::move(account);
}

Status delete_account(SharedStore& store, Secrets& secrets, const std::string& id) {
  auto locked = store.lock();
  // Answers the removed account, or none when no account had the id; in that case no secrets are
  // touched.
  ODK_ASSIGN_OR_RETURN(std::optional<EmailAccount> removed, locked->remove(id));
  if (!removed) return {};
  ODK_TRY(secrets.remove(account_secret_key(id)));
  // Stops at the first file password that cannot be deleted, leaving the later senders' passwords
  // in place.
  for (const auto& sender : removed->senders) ODK_TRY(secrets.delete_file_password(id, sender.id));
  return {};
}

Result<WatchedSender> save_sender(SharedStore& store, Secrets& secrets,
                                  const std::string& account_id, WatchedSender sender,
                                  std::optional<std::string> file_password) {
  sender.address = std::string(text::trim(sender.address));
  ODK_TRY(check_address(sender.address));
  ODK_TRY(check_command_text("Subject filter", sender.subject_contains));
  ODK_ASSIGN_OR_RETURN(sender.parser_plugin, check_parser_plugin(sender.parser_plugin));

  auto locked = store.lock();
  const EmailAccount* stored = find_account(*locked, account_id);
  if (stored == nullptr) return AppError::invalid("Email account not found");
  // All edits are made on this copy, so a failure before upsert leaves the stored account
  // unchanged.
  EmailAccount account = *stored;

  WatchedSender* existing = nullptr;
  for (auto& s : account.senders)
    if (s.id == sender.id) {
      existing = &s;
      break;
    }
  // An id that the account does not have, including an empty one, is replaced by a new UUID.
  if (existing == nullptr) sender.id = hash::uuid_v4();
  // The sender's own entry is skipped because its id matches, so saving an unchanged sender
  // passes. Any other sender whose address matches without regard to ASCII case is refused.
  for (const auto& other : account.senders)
    if (other.id != sender.id && ascii_iequal(other.address, sender.address))
      return AppError::invalid(sender.address + " is already watched on this account");

  // An empty file password counts as none. With no password and hasFilePassword true, the stored
  // file password is kept as it is.
  if (file_password && !file_password->empty()) {
    ODK_TRY(secrets.set(statement_secret_key(account.id, sender.id), *file_password));
    sender.has_file_password = true;
  } else if (!sender.has_file_password) {
    ODK_TRY(secrets.delete_file_password(account.id, sender.id));
  }

  // existing points into the copy's senders, so this replaces the entry in the copy rather than in
  // the store.
  if (existing != nullptr)
    *existing = sender;
  else
    account.senders.push_back(sender);
  ODK_TRY(locked->upsert(std::move(account)));
  return sender;
}

Status delete_sender(SharedStore& store, Secrets& secrets, const std::string& account_id,
                     const std::string& sender_id) {
  auto locked = store.lock();
  const EmailAccount* stored = find_account(*locked, account_id);
  if (stored == nullptr) return {};
  EmailAccount account = *stored;
  // An unknown sender id removes nothing, yet its file password is still deleted and the account
  // is written back.
  std::erase_if(account.senders, [&](const WatchedSender& s) { return s.id == sender_id; });
  ODK_TRY(secrets.delete_file_password(account.id, sender_id));
  return locked->upsert(std::move(account));
}

std::string default_save_path(SharedStore& store) {
  auto locked = store.lock();
  // When the configuration path is a bare file name its parent is empty, and the answer is the
  // relative folder "Statements".
  const auto folder = locked->path().parent_path();
  if (folder.empty()) return "Statements";
  return text::path_text(folder / "Statements");
}

}  // namespace odk::config
