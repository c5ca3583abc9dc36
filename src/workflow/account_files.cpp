// Moving an account's saved statement files to the names of its new label and save folder.
#include "workflow/account_files.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "config/appdata.h"
#include "config/resolved_settings.h"
#include "config/statement_layout.h"
#include "store/existing_db.h"
#include "store/statements.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {

namespace stdfs = std::filesystem;

// For each of `before`'s senders whose folder or file prefix differs under `after`, lists the old
// sender folder and pairs each matching file with its new path. For example, with prefix "Bank-"
// becoming "Card-", "m1/Bank-x.pdf" under the old folder maps to "m1/Card-x.pdf" under the new
// one.
std::vector<FileMove> planned_moves(const config::EmailAccount& before,
                                    const config::EmailAccount& after) {
  std::vector<FileMove> out;
  for (const config::WatchedSender& sender : before.senders) {
    const stdfs::path old_folder = config::sender_folder(before, sender);
    const stdfs::path new_folder = config::sender_folder(after, sender);
    const std::string old_prefix = config::file_prefix(before, sender);
    const std::string new_prefix = config::file_prefix(after, sender);
    if (old_folder == new_folder && old_prefix == new_prefix) continue;
    auto listed = config::list_files(old_folder);
    // A sender folder that cannot be listed adds no moves and no report.
    if (!listed.ok()) continue;
    for (const stdfs::path& relative : *listed) {
      // Only files exactly one folder deep (month folder, then file) count; files directly in the
      // sender folder or deeper are left alone.
      if (std::distance(relative.begin(), relative.end()) != 2) continue;
      const std::string name = text::path_text(relative.filename());
      if (!name.starts_with(old_prefix)) continue;
      // The month folder is kept, and only the leading prefix of the name is swapped.
      out.push_back({old_folder / relative, new_folder / *relative.begin() /
                                                (new_prefix + name.substr(old_prefix.size()))});
    }
  }
  return out;
}

// Works in two passes: first every file is moved, then the store records the new paths of only the
// moved ones. `done` points into `moves`, which outlives it.
MoveReport move_saved_files(config::SharedStore& store, const std::vector<FileMove>& moves) {
  MoveReport report;
  std::vector<const FileMove*> done;
  for (const FileMove& move : moves) {
    const std::string from = text::path_text(move.from);
    // When the target folder cannot be made, the file stays and is reported.
    if (Status made = fs::create_dirs(move.to.parent_path()); !made.ok()) {
      report.problems.push_back(fmt::format("{} was not moved: {}", from, made.error().detail()));
      continue;
    }
    // A save folder on another file system gets copies, and the originals go once they are whole.
    if (Status moved = fs::move_file_new(move.from, move.to); !moved.ok()) {
      // EEXIST means something already sits at the target, which move_file_new refuses to replace;
      // other failures report the system's text for the error.
      const int err = moved.error().os_error();
      report.problems.push_back(
          err == EEXIST
              ? fmt::format("{} was not moved: {} already exists", from, text::path_text(move.to))
              : fmt::format("{} was not moved: {}", from, std::strerror(err)));
      continue;
    }
    ++report.moved;
    done.push_back(&move);
  }
  // With nothing moved, the store is never opened.
  if (done.empty()) return report;
  auto conn = store::open_existing_db(config::settings(store));
  if (!conn.ok()) {
    report.problems.push_back(fmt::format(
        "The files were moved, but {}; the next update finds them again", conn.error().display()));
    return report;
  }
  // No existing statement database means there is nothing to record.
  if (!*conn) return report;
  // A path that fails to record is reported, but the file stays at its new place.
  for (const FileMove* move : done)
    if (Status recorded = store::move_statement_path(**conn, move->from, move->to);
        !recorded.ok()) {
      report.problems.push_back(fmt::format(
          "{} was moved, but its new place was not recorded ({}); the next update finds it again",
          text::path_text(move->to), recorded.error().display()));
    }
  return report;
}

void to_json(Json& out, const AccountSaved& saved) {
  to_json(out, saved.account);
  if (saved.files_to_move)
    out["filesToMove"] = Json{{"count", *saved.files_to_move}, {"folder", saved.move_folder}};
  else
    out["filesToMove"] = nullptr;
  if (saved.moved)
    out["filesMoved"] = Json{{"moved", saved.moved->moved}, {"problems", saved.moved->problems}};
  else
    out["filesMoved"] = nullptr;
}

Result<AccountSaved> save_account(config::SharedStore& store, config::Secrets& secrets,
                                  config::SaveAccountRequest request) {
  // A request that would be refused asks nothing about files.
  ODK_TRY(config::check_save_request(request));
  // Moves are planned only against a stored account with the same id, using its stored senders so
  // that just the label and save folder differ. A new account plans no moves.
  std::vector<FileMove> moves;
  for (const config::EmailAccount& stored : config::list_accounts(store))
    if (stored.id == request.account.id) {
      config::EmailAccount after = request.account;
      after.senders = stored.senders;
      moves = planned_moves(stored, after);
    }
  AccountSaved out;
  // Files would move without permission: nothing is stored, and the answer carries the count and
  // the trimmed save folder.
  if (!moves.empty() && !request.move_files) {
    out.account = std::move(request.account);
    out.files_to_move = moves.size();
    out.move_folder = std::string(text::trim(out.account.save_path));
    return out;
  }
  ODK_ASSIGN_OR_RETURN(out.account, config::save_account(store, secrets, std::move(request)));
  // Files move only after the account was stored; a failed store returns before any file moves.
  if (!moves.empty()) out.moved = move_saved_files(store, moves);
  return out;
}

}  // namespace odk::workflow
