// Where statement files live on disk and what they are called: the folder layout under an account's
// save path, the file prefix tying a file to its account and watched sender, which names count as
// statements, and the record of one saved or attempted file. The saving itself is mail's
// (mail/saved_files.h); the pipeline, the overview and the backups read the same layout.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/account.h"
#include "util/json_fwd.h"

namespace odk::config {

// The outcome of saving one file. JSON: "saved", "alreadySaved", "failed".
enum class SaveStatus { kSaved, kAlreadySaved, kFailed };

std::string_view save_status_word(SaveStatus status);

// One saved or attempted statement file.
struct FetchedFile {
  std::optional<std::chrono::year_month_day> received;  // the Date header's calendar date
  std::string sender_id;                                // the watched sender's id
  std::string sender;                                   // its address as configured
  std::string institution;          // the sender label (institution, else the address)
  std::string subject;              // empty for local files
  std::string file_name;            // stored name before numbering; a local file's own name
  std::optional<std::string> path;  // where the bytes are stored (lossy UTF-8); none if nothing was
  SaveStatus save = SaveStatus::kFailed;
  std::optional<std::string> message;  // why it failed; none unless failed

  bool operator==(const FetchedFile&) const = default;
};

// Keys received, senderId, sender, institution, subject, fileName, path, save, message, in this
// order; empty optionals are null, the date is YYYY-MM-DD.
void to_json(Json& out, const FetchedFile& file);

// A text made fit to be one file or folder name: trimmed of Unicode white space; control
// characters (U+0000–U+001F, U+007F–U+009F) and " * / : < > ? \ | replaced by "_"; dots and
// blanks then trimmed at both ends; "unnamed" when nothing is left. Never ".", ".." or empty.
std::string safe_name(std::string_view text);

// The account label (label, else e-mail when the label is blank) and the sender label
// (institution, else address when blank).
std::string account_label(const config::EmailAccount& account);
std::string sender_label(const config::WatchedSender& sender);

// "{account label} - {sender label} - ", each label through safe_name.
std::string file_prefix(const config::EmailAccount& account, const config::WatchedSender& sender);

// The account's save path, trimmed, joined with safe_name of the sender label.
std::filesystem::path sender_folder(const config::EmailAccount& account,
                                    const config::WatchedSender& sender);

// Whether the text after the name's last dot is pdf, csv, xls or xlsx (ASCII case ignored).
bool is_statement_file(std::string_view name);

// The name itself when it is already one harmless path component (not empty, not "." or "..", no
// "/" and no control character), else safe_name of it. Names that come from outside go through
// this before they are joined to a folder.
std::string one_component(std::string_view name);

}  // namespace odk::config
