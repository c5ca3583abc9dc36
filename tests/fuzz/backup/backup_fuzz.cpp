// Backup-archive inspection and import on any bytes, through the commands' own functions (no
// passphrase, so no key derivation). Whatever the archive holds, the import writes only inside the
// application folder and creates no links there; an import that succeeds leaves a configuration
// that loads.
#include <filesystem>
#include <optional>
#include <string>

#include "backup/backup_import.h"
#include "config/config_store.h"
#include "fuzz_support.h"
#include "support/memory_secrets.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace stdfs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const odk::testing::TempDir root;
  const stdfs::path archive = root / "backup.zip";
  const stdfs::path app = root / "App";
  std::error_code ec;
  stdfs::remove_all(app, ec);
  odk::fuzz::check(odk::fs::write_file(archive, odk::fuzz::as_text(data, size)).ok(),
                   "the archive is written");

  (void)odk::backup::inspect_backup(archive.string());

  odk::backup::Store store;
  odk::fuzz::check(
      odk::fs::create_dirs(app).ok() && store.lock()->save_as(app / "config.yaml").ok(),
      "the application folder is set up");
  odk::testing::MemorySecretBackend backend;
  odk::config::Secrets secrets{backend};
  odk::Locks locks;
  auto imported = odk::backup::import_backup(store, locks, secrets, archive.string(), std::nullopt);

  for (const auto& item : stdfs::directory_iterator(root.path()))
    odk::fuzz::check(item.path() == archive || item.path() == app, "the import stays in its folder",
                     item.path().string());
  for (auto it = stdfs::recursive_directory_iterator(app);
       it != stdfs::recursive_directory_iterator(); ++it)
    odk::fuzz::check(!it->is_symlink(), "the import makes no links", it->path().string());
  if (imported.ok())
    odk::fuzz::check(odk::config::ConfigStore::load(app / "config.yaml").ok(),
                     "an imported configuration loads");
  return 0;
}
