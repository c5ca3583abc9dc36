// The saved statement files of an account follow a change of its label or save folder: their
// names begin with the account label and they lie under the save folder, so either change would
// otherwise leave them where nothing looks for them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/account.h"
#include "config/account_commands.h"
#include "config/config_store.h"
#include "config/secrets.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::workflow {

struct FileMove {
  std::filesystem::path from;
  std::filesystem::path to;

  bool operator==(const FileMove&) const = default;
};

// Every saved file of `before`'s senders (in a month folder of the sender folder, its name
// beginning with the sender's file prefix) with the place it has under `after`'s label and save
// folder; nothing when neither changes the folder or the prefix. Senders are `before`'s.
std::vector<FileMove> planned_moves(const config::EmailAccount& before,
                                    const config::EmailAccount& after);

struct MoveReport {
  size_t moved = 0;
  std::vector<std::string> problems;  // one per file left where it was
};

// Moves each file without ever replacing an entry at its new place; a file that cannot be moved
// stays where it was and is named in the report. The statement store, when there is one, then
// records each moved file's new path, so that a later update finds it already stored.
MoveReport move_saved_files(config::SharedStore& store, const std::vector<FileMove>& moves);

// The answer of save_account.
struct AccountSaved {
  config::EmailAccount account;  // as stored; as given when nothing was stored
  // Set when nothing was stored because saved files would move and the request did not allow
  // it: how many, and the save folder they would go to.
  std::optional<size_t> files_to_move;
  std::string move_folder;
  std::optional<MoveReport> moved;  // set when files were moved
};

// The account's keys, then "filesToMove" (null, or {"count", "folder"}) and "filesMoved" (null,
// or {"moved", "problems"}).
void to_json(Json& out, const AccountSaved& saved);

// save_account (config/account_commands.h) whose saved files follow a new label or save folder.
// When some would move and `request.move_files` is false, nothing is stored or moved and the
// answer says how many files would move and where; with it true the account is stored and then
// its files are moved (move_saved_files).
Result<AccountSaved> save_account(config::SharedStore& store, config::Secrets& secrets,
                                  config::SaveAccountRequest request);

}  // namespace odk::workflow
