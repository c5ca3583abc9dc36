// Password sources, candidate lists, the password probe and extraction over the candidates.
#include "workflow/statement_passwords.h"

#include <filesystem>
#include <utility>

#include "config/config_store.h"
#include "config/statement_layout.h"
#include "parse/extract.h"
#include "util/fs.h"
#include "util/json_record.h"
#include "util/record_messages.h"
#include "util/text.h"

namespace odk::workflow {

namespace {

namespace stdfs = std::filesystem;

// The last component of the path as text; a trailing separator does not hide it.
std::string file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const stdfs::path name = stdfs::path(std::string(path)).filename();
  if (name == "." || name == ".." || name == "/") return {};
  return text::path_text(name);
}

// Gathers the stored passwords of every sender flagged as having one, in configured account and
// sender order, and returns the first failed secret-store read as the whole result, so no partial
// list ever escapes. A sender whose flag is set but whose secret is absent adds nothing.
Result<std::vector<Candidate>> automatic(const std::vector<config::EmailAccount>& accounts,
                                         std::string_view path, config::Secrets& secrets) {
  // A path such as "/stmts/x.pdf//" loses its trailing separators first and gives "x.pdf"; ".",
  // ".." and "/" give empty text.
  const std::string name = file_name_of(path);
  std::vector<Candidate> own;
  std::vector<Candidate> others;
  for (const config::EmailAccount& account : accounts) {
    for (const config::WatchedSender& sender : account.senders) {
      if (!sender.has_file_password) continue;
      ODK_ASSIGN_OR_RETURN(std::optional<std::string> stored,
                           secrets.file_password(account.id, sender.id));
      if (!stored) continue;
      // A sender counts as the file's own when the file's name begins with that sender's file
      // prefix; every other flagged sender goes to the later group.
      const bool mine = name.starts_with(config::file_prefix(account, sender));
      (mine ? own : others).push_back(std::move(stored));
    }
  }
  // Order is own passwords, then no password, then the rest. Because the no-password entry is
  // always inserted, the list is never empty: with nothing stored it is just [none].
  std::vector<Candidate> all = std::move(own);
  all.push_back(std::nullopt);
  for (Candidate& c : others) all.push_back(std::move(c));

  std::vector<Candidate> out;
  // Only equal neighbours collapse. For example, [A, A, none, B, A] becomes [A, none, B, A], so
  // the trailing A, which is not next to the first A, stays.
  for (Candidate& c : all)
    if (out.empty() || out.back() != c) out.push_back(std::move(c));
  return out;
}

}  // namespace

Result<PasswordSource> password_source_from_json(const Json& value) {
  static constexpr std::string_view kRecord = "internally tagged enum PasswordSource";
  if (!value.is_object()) return json::invalid_type(value, kRecord);
  // A missing "kind" is reported before anything else is checked.
  const Json* tag = value.contains("kind") ? &value.at("kind") : nullptr;
  if (tag == nullptr) return AppError::invalid(record::missing_field("kind"));
  // The index into kPasswordSourceKinds is cast straight to Kind, so that array and the enum must
  // list the kinds in the same order.
  ODK_ASSIGN_OR_RETURN(size_t index,
                       json::read_variant(*tag, kPasswordSourceKinds, "variant identifier"));
  PasswordSource source;
  source.kind = static_cast<PasswordSource::Kind>(index);
  json::Record record(value, kRecord);
  switch (source.kind) {
    case PasswordSource::Kind::kNone:
    // These kinds return before finish() runs, so keys they do not use are never examined.
    case PasswordSource::Kind::kAuto: return source;
    case PasswordSource::Kind::kSender:
      // The fields are read through the record, and the finish() call below settles whether the
      // source is accepted.
      source.account_id = record.required("accountId", json::read_text);
      source.sender_id = record.required("senderId", json::read_text);
      break;
    case PasswordSource::Kind::kTyped:
      source.password = record.required("password", json::read_text);
      break;
  }
  ODK_TRY(record.finish());
  return source;
}

Result<std::vector<Candidate>> password_candidates(
    const PasswordSource& source, const std::vector<config::EmailAccount>& accounts,
    std::string_view path, config::Secrets& secrets) {
  using Kind = PasswordSource::Kind;
  switch (source.kind) {
    case Kind::kNone: break;
    case Kind::kTyped:
      // An empty typed password falls through to the single no-password candidate at the end.
      if (!source.password.empty()) return std::vector<Candidate>{source.password};
      break;
    case Kind::kSender: {
      ODK_ASSIGN_OR_RETURN(std::optional<std::string> stored,
                           secrets.file_password(source.account_id, source.sender_id));
      // A sender without a stored secret yields [none] rather than an error.
      return std::vector<Candidate>{std::move(stored)};
    }
    case Kind::kAuto: return automatic(accounts, path, secrets);
  }
  // Reached by kNone and by an empty typed password.
  return std::vector<Candidate>{std::nullopt};
}

Result<std::optional<std::string>> resolve_password(config::SharedStore& store,
                                                    config::Secrets& secrets,
                                                    const PasswordSource& source,
                                                    const std::optional<std::string>& file_path) {
  const std::string path = file_path.value_or("");
  // The lock guard is a temporary released at the end of this statement, so the secret store and
  // the file are read without it.
  const std::vector<config::EmailAccount> accounts = store.lock()->file().accounts;
  ODK_ASSIGN_OR_RETURN(std::vector<Candidate> candidates,
                       password_candidates(source, accounts, path, secrets));
  // With one candidate there is nothing to choose, so the file is not read at all.
  if (candidates.size() == 1) return std::move(candidates.front());

  // An empty path names no file: reading it would look at the working folder instead.
  if (path.empty()) return std::optional<std::string>();
  auto bytes = parse::extract::read_file(path);
  // An unreadable file is not an error here; it simply resolves to no password.
  if (!bytes.ok()) return std::optional<std::string>();
  for (Candidate& candidate : candidates)
    if (parse::extract::pdf_opens(*bytes, candidate)) return std::move(candidate);
  return std::optional<std::string>();
}

Result<parse::Content> read_with(std::string_view path, const SharedText& bytes,
                                 const std::vector<Candidate>& candidates,
                                 const std::optional<std::string>& sheet) {
  std::optional<AppError> last;
  for (const Candidate& candidate : candidates) {
    auto content = parse::extract::read(stdfs::path(std::string(path)), bytes, candidate, sheet);
    if (content.ok()) return content;
    // Only password failures move on to the next candidate; any other extraction failure ends the
    // loop with that error.
    if (!parse::extract::is_password_failure(content.error()))
      return AppError::invalid(content.error());
    last = std::move(content).error();
  }
  // Reached only when the candidate list is empty, since any tried candidate sets `last`.
  if (!last) return AppError::invalid("");
  if (candidates.size() == 1) return AppError::invalid(*last);
  return AppError::invalid(std::string(kNoPasswordOpens));
}

}  // namespace odk::workflow
