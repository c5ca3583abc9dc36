// Crash tests of the writers of config.yaml: a change saved by a child process that is killed at
// moments spread over the save, and what the next start then finds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/startup.h"
#include "config/config_store.h"
#include "support/kill_child.h"
#include "util/fs.h"

namespace odk::testing {

// A configuration large enough that rendering and writing it takes a while: `count` accounts of
// two watched senders each, saving below `folder`.
inline config::ConfigFile large_config(const std::filesystem::path& folder, int count = 250) {
  config::ConfigFile file;
  for (int i = 0; i < count; ++i) {
    config::EmailAccount account;
    account.id = fmt::format("a{}", i);
    account.provider_id = "custom";
    account.label = fmt::format("Account {}", i);
    account.email = fmt::format("me{}@mail.example", i);
    account.imap_host = "imap.mail.example";
    account.imap_port = 993;
    account.username = account.email;
    account.mailbox = "INBOX";
    account.save_path = (folder / "Statements").string();
    for (int s = 0; s < 2; ++s) {
      config::WatchedSender sender;
      sender.id = fmt::format("a{}-s{}", i, s);
      sender.address = fmt::format("statements{}@bank{}.example", s, i);
      sender.institution = fmt::format("Bank {}", i);
      account.senders.push_back(std::move(sender));
    }
    file.accounts.push_back(std::move(account));
  }
  file.settings.plugins_dir = (folder / "Plugins").string();
  file.settings.database_path = (folder / "Statements" / "transactions.sqlite").string();
  return file;
}

// Saves `before` at `path` (config.yaml of an application folder of its own, inside a folder
// that holds nothing else), then runs `write` on a store loaded from it, in a child killed after
// delays spread over a whole save and at the moments the save shows on disk. After each kill,
// as the next start finds it: config.yaml reads and holds `before` or the change whole; after the
// start-up clean no temporary file is left in the application folder; and nothing at all was
// written outside it.
inline void expect_config_write_survives_kills(
    const std::filesystem::path& path, const config::ConfigFile& before,
    const std::function<void(config::SharedStore&)>& write) {
  const std::filesystem::path app = path.parent_path();
  const std::filesystem::path outside = app.parent_path();
  const auto prepare = [&] {
    std::filesystem::remove_all(app);
    ASSERT_TRUE(config::ConfigStore(path, before).persist().ok());
  };
  const auto loaded = [&] {
    auto store = config::ConfigStore::load(path);
    EXPECT_TRUE(store.ok()) << store.error().display();
    return store.ok() ? std::move(store).value() : config::ConfigStore();
  };

  // The change as a save that nothing stops writes it.
  prepare();
  config::ConfigFile after;
  {
    config::SharedStore store(loaded());
    write(store);
    after = loaded().file();
  }
  ASSERT_NE(after, before) << "the writer changed nothing";
  const std::string after_text = fs::read_file(path).value_or(std::string());

  const auto check = [&] {
    const config::ConfigStore found = loaded();
    EXPECT_TRUE(found.file() == before || found.file() == after)
        << found.file().accounts.size() << " accounts";
    app::remove_stale_temporary_files(found);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
          << "left over: " << entry.path();
    for (const auto& entry : std::filesystem::directory_iterator(outside))
      EXPECT_EQ(entry.path(), app) << "written outside the application folder";
  };
  const auto run = [&](const std::function<ChildEnd(const std::function<void()>&)>& killed) {
    prepare();
    config::SharedStore store(loaded());
    const ChildEnd end = killed([&] { write(store); });
    check();
    return end == ChildEnd::kKilled ? 1 : 0;
  };

  // How long a whole save takes in a child, where the kills happen.
  std::chrono::microseconds whole{};
  {
    prepare();
    config::SharedStore store(loaded());
    const auto start = std::chrono::steady_clock::now();
    (void)run_killed_when([&] { write(store); }, [] { return false; });
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start);
  }
  int kills = 0;
  for (const auto delay : kill_delays(whole, 8)) {
    SCOPED_TRACE(fmt::format("killed after {} µs", delay.count()));
    kills += run([&](const std::function<void()>& work) { return run_killed_after(work, delay); });
  }
  const auto temporary = [&]() -> std::filesystem::path {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(app, ignored))
      if (entry.path().filename().string().starts_with(".config.yaml.tmp")) return entry.path();
    return {};
  };
  const struct {
    const char* when;
    std::function<bool()> moment;
  } moments[] = {
      {"the new file begun", [&] { return !temporary().empty(); }},
      {"the new file written",
       [&] {
         const auto temp = temporary();
         std::error_code ignored;
         return !temp.empty() && std::filesystem::file_size(temp, ignored) == after_text.size();
       }},
      {"the new file in place", [&] { return fs::read_file(path).value_or("") == after_text; }},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(std::string("killed at ") + m.when);
    kills +=
        run([&](const std::function<void()>& work) { return run_killed_when(work, m.moment); });
  }
  EXPECT_GT(kills, 0);
}

}  // namespace odk::testing
