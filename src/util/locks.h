// The program's named locks: each one serialises a piece of work that spans files, a database or
// several steps, where no single value could carry its mutex (Locked<T> keeps those that guard one
// value, such as the configuration store). The program owns one Locks for its whole run and hands
// it to the command workers through the command context, beside the configuration store; a test
// makes its own.
//
// Order. A holder takes further locks only from later in this list, never earlier ones (clang
// checks it among the members annotated ODK_ACQUIRED_AFTER):
//   backup_import, data_update, ledger_folder, then the configuration store's own lock.
// The backup import takes the first three (and the store's last) for its swap; a data update
// holds data_update over its whole run (taking the store's lock briefly under it); a writing
// ledger export, a ledger edit or the restore of a ledger backup takes ledger_folder alone.
// installed_records and shared_records are taken alone and nothing else is taken while one is
// held.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "util/mutex.h"

namespace odk {

// When the last ledger edit backup was taken, for which data folder and data set.
struct EditBackupMemory {
  using Clock = std::chrono::steady_clock;
  std::optional<std::pair<std::string, Clock::time_point>> last;  // key "{folder}{suffix}"
};

struct Locks {
  // One backup import at a time: imports share the staging folder in the application folder.
  Mutex backup_import;
  // The processing of statement files into the database (a data update, a re-read, added
  // statements), held for its whole run: two runs at once would each write back the read
  // failures they read at their start, and the later write would drop the other's. A backup
  // import holds it too, so that no run writes into a database the import is replacing.
  Mutex data_update ODK_ACQUIRED_AFTER(backup_import);
  // The files of the ledger's data folder and the memory of the last edit backup: a writing export
  // and a direct edit (or two of either) do not interleave their reads and writes, or one would
  // overwrite the other's result. A backup import holds it while it swaps the application folder.
  Mutex ledger_folder ODK_ACQUIRED_AFTER(data_update);
  // Read and written by the direct edits, which take a backup at most once per interval.
  EditBackupMemory edit_backup ODK_GUARDED_BY(ledger_folder);
  // The installed-records file of the plugin folder, which each install reads, changes and
  // rewrites whole (installs of different entries run at once on worker threads).
  Mutex installed_records;
  // The shared-records file beside the plugins, which each share reads, changes and rewrites
  // whole (shares of different files may run at once).
  Mutex shared_records;
};

}  // namespace odk
