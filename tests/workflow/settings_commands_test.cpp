/*
 * Tests the settings commands against a shared configuration store. get_settings fills blank
 * folder paths with defaults taken from the config file's folder and leaves what is stored
 * unchanged. save_settings trims both paths and refuses a blank one, and each single-field setter
 * changes one value and writes the file. Each test builds an in-memory SharedStore with
 * make_store, runs a command, then compares the settings held in memory with the file reloaded
 * through on_disk. The last two tests cover a write that fails and a save that is killed partway.
 */
#include "workflow/settings_commands.h"

#include <gtest/gtest.h>

#include "config/config_store.h"
#include "support/config_kills.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;

// Builds a Settings value in one call so each case fits on a line; the ledger folder defaults to
// blank and both flags to false.
config::Settings stored(std::string plugins, std::string database, std::string odk = "",
                        bool fetch = false, bool export_ = false) {
  config::Settings s;
  s.plugins_dir = std::move(plugins);
  s.database_path = std::move(database);
  s.odk_folder = std::move(odk);
  s.auto_fetch_on_startup = fetch;
  s.auto_export_after_sync = export_;
  return s;
}

// Wraps the settings in a SharedStore at `path` without writing anything, so a test that never
// saves leaves no file behind.
config::SharedStore make_store(const stdfs::path& path, const config::Settings& s) {
  config::ConfigFile file;
  file.settings = s;
  return config::SharedStore(path, file);
}

// Reloads the file the way a fresh start would; a load failure is recorded and yields default
// Settings, so the comparison that follows fails as well.
config::Settings on_disk(const stdfs::path& path) {
  auto loaded = config::ConfigStore::load(path);
  EXPECT_TRUE(loaded.ok());
  return loaded.ok() ? loaded->file().settings : config::Settings{};
}

TEST(SettingsCommands, SettingsFillBlankPathsWithDefaults) {
  struct Case {
    const char* name;
    const char* config_path;
    config::Settings stored;
    config::Settings resolved;
  };
  // For example, "/cfg/config.yaml" with blank paths resolves to "/cfg/Plugins" and
  // "/cfg/Statements/transactions.sqlite"; whitespace such as " \t " counts as blank, while set
  // values and a blank odk folder come back exactly as stored.
  const Case cases[] = {
      {"both blank", "/cfg/config.yaml", stored("", " \t "),
       stored("/cfg/Plugins", "/cfg/Statements/transactions.sqlite")},
      {"set values are kept exactly, spaces too", "/cfg/config.yaml",
       stored(" /p ", "/d.sqlite", " /odk ", true, true),
       stored(" /p ", "/d.sqlite", " /odk ", true, true)},
      {"no folder gives relative defaults", "config.yaml", stored("", ""),
       stored("Plugins", "Statements/transactions.sqlite")},
      {"blank odk folder stays as stored", "/cfg/config.yaml", stored("/p", "", "  "),
       stored("/p", "/cfg/Statements/transactions.sqlite", "  ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::SharedStore store = make_store(c.config_path, c.stored);
    EXPECT_EQ(get_settings(store), c.resolved);
    // The defaults appear only in get_settings' result; the stored settings keep their blanks.
    EXPECT_EQ(store.lock()->file().settings, c.stored);
  }
}

TEST(SettingsCommands, SaveSettingsStoresTrimmedPathsOnly) {
  testing::TempDir dir;
  const stdfs::path path = dir / "config.yaml";
  config::SharedStore store = make_store(path, stored("/old", "/old.sqlite", "/odk", true, false));
  ASSERT_TRUE(
      save_settings(store, stored("  /new \t", " /new.sqlite ", "/other", false, true)).ok());
  // Only the two paths are taken from the request, and they are trimmed; the odk folder and both
  // flags keep their old values.
  const config::Settings expected = stored("/new", "/new.sqlite", "/odk", true, false);
  EXPECT_EQ(store.lock()->file().settings, expected);
  EXPECT_EQ(on_disk(path), expected);
}

TEST(SettingsCommands, SaveSettingsRefusesBlankPaths) {
  struct Case {
    const char* plugins;
    const char* database;
  };
  // Each pair has at least one path that is empty or only spaces.
  const Case cases[] = {{"/p", "  "}, {"", "/d"}, {" ", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugins) + "|" + c.database);
    testing::TempDir dir;
    const stdfs::path path = dir / "config.yaml";
    config::SharedStore store = make_store(path, stored("/old", "/old.sqlite"));
    Status saved = save_settings(store, stored(c.plugins, c.database));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              AppError::invalid("Both the plugins folder and the database file are required"));
    EXPECT_EQ(store.lock()->file().settings, stored("/old", "/old.sqlite"));
    // The refusal comes before any write: memory keeps the old paths and no file is created.
    EXPECT_FALSE(stdfs::exists(path));
  }
}

TEST(SettingsCommands, SettersChangeOneFieldAndWrite) {
  struct Case {
    const char* name;
    // Each case's lambda captures nothing, so it converts to this plain function pointer.
    Status (*apply)(config::SharedStore&);
    config::Settings expected;
  };
  // Every case starts from this base, so each expected value differs from it in one field only.
  const config::Settings base = stored("/p", "/d", "/odk", false, false);
  const Case cases[] = {
      {"auto fetch", [](config::SharedStore& s) { return set_auto_fetch(s, true); },
       stored("/p", "/d", "/odk", true, false)},
      {"auto export", [](config::SharedStore& s) { return set_auto_export(s, true); },
       stored("/p", "/d", "/odk", false, true)},
      {"odk folder trimmed",
       [](config::SharedStore& s) { return set_odk_folder(s, "  /data/odk \n"); },
       stored("/p", "/d", "/data/odk", false, false)},
      {"odk folder blank", [](config::SharedStore& s) { return set_odk_folder(s, "  "); },
       stored("/p", "/d", "", false, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const stdfs::path path = dir / "config.yaml";
    config::SharedStore store = make_store(path, base);
    ASSERT_TRUE(c.apply(store).ok());
    EXPECT_EQ(store.lock()->file().settings, c.expected);
    EXPECT_EQ(on_disk(path), c.expected);
  }
}

TEST(SettingsCommands, FailedWriteKeepsTheNewValueInMemory) {
  testing::TempDir dir;
  // A file stands where the configuration's folder must be, which no permission can overcome.
  testing::put_file(dir / "blocked", "");
  // The config's folder would have to be created where a regular file already stands, so the write
  // fails with an I/O error.
  config::SharedStore store = make_store(dir / "blocked" / "config.yaml", stored("/p", "/d"));
  Status written = set_auto_fetch(store, true);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind(), AppError::Kind::kIo);
  // The setter updates memory before writing, so the new value stays even though the write failed.
  EXPECT_TRUE(store.lock()->file().settings.auto_fetch_on_startup);
}

// Each setting's save of config.yaml, killed at any moment: the next start reads the old file or
// the new one whole, and finds no temporary file.
TEST(SettingsCommandsKilled, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewConfiguration) {
  testing::TempDir dir;
  const auto path = dir / "App" / "config.yaml";
  const config::ConfigFile before = testing::large_config(dir / "App");
  const struct {
    const char* name;
    std::function<Status(config::SharedStore&)> write;
  } writers[] = {
      {"folders",
       [&](config::SharedStore& store) {
         return save_settings(store, stored("/elsewhere/Plugins", "/elsewhere/db.sqlite"));
       }},
      {"start-up fetch", [](config::SharedStore& store) { return set_auto_fetch(store, true); }},
      {"export after sync",
       [](config::SharedStore& store) { return set_auto_export(store, true); }},
      {"ledger folder",
       [](config::SharedStore& store) { return set_odk_folder(store, "/data/Ondrake"); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    // Every writer starts from the same large configuration in the App folder.
    testing::expect_config_write_survives_kills(
        path, before, [&](config::SharedStore& store) { EXPECT_TRUE(writer.write(store).ok()); });
  }
}

}  // namespace
}  // namespace odk::workflow
