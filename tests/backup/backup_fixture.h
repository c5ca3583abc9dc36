// An application folder in a temporary directory with its configuration store and an in-memory
// secret store, for the backup tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "backup/backup_archive.h"
#include "config/config_store.h"
#include "store/schema.h"
#include "support/memory_secrets.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/locks.h"

namespace odk::backup {

class BackupFixture {
 public:
  BackupFixture() { (void)store_.lock()->save_as(app() / "config.yaml"); }

  std::filesystem::path app() const { return dir_ / "App"; }
  // Bytes that Deflate cannot shrink, the same on every run: an archive of them takes many writes.
  static std::string noise(size_t size) {
    std::string out(size, '\0');
    uint32_t state = 2463534242u;
    for (char& c : out) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state);
    }
    return out;
  }
  // The bytes of a new, empty store database; `version` tells copies apart.
  std::string store_database(int version) const {
    const std::filesystem::path path = dir_ / "made.sqlite";
    {
      auto conn = store::open(path);
      EXPECT_TRUE(conn.ok()) << conn.error().display();
      if (conn.ok()) (void)conn->exec("PRAGMA user_version = " + std::to_string(version));
    }
    std::string bytes = fs::read_file(path).value_or(std::string());
    std::filesystem::remove(path);
    return bytes;
  }
  // Writes a file below the application folder, creating its folders.
  void put(const std::filesystem::path& rel, const std::string& data) const {
    (void)fs::create_dirs((app() / rel).parent_path());
    (void)fs::write_file(app() / rel, data);
  }
  void add_account(std::string id, std::string save_path, bool sender_password = false) {
    config::EmailAccount account;
    account.id = std::move(id);
    account.label = account.id;
    account.save_path = std::move(save_path);
    if (sender_password) {
      config::WatchedSender sender;
      sender.id = "s1";
      sender.address = "bank@example.com";
      sender.has_file_password = true;
      account.senders.push_back(sender);
    }
    (void)store_.lock()->upsert(std::move(account));
  }

  testing::TempDir dir_;
  Store store_;
  Locks locks_;
  testing::MemorySecretBackend backend_;
  config::Secrets secrets_{backend_};
};

}  // namespace odk::backup
