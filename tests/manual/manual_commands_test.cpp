/*
 * Tests the manual-item commands on a shared configuration store built by store_at, whose plugins
 * folder setting decides where manual-items.yaml lives.
 */
#include "manual/manual_commands.h"

#include <gtest/gtest.h>

#include "config/config_store.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::manual {
namespace {

config::SharedStore store_at(const std::filesystem::path& config, std::string plugins_dir) {
  config::ConfigFile file;
  file.settings.plugins_dir = std::move(plugins_dir);
  return config::SharedStore(config, file);
}

TEST(ManualCommands, ABlankPluginsFolderIsTheOneBesideTheConfiguration) {
  testing::TempDir dir;
  // A plugins folder of only spaces counts as blank, so the file belongs in a Plugins folder
  // beside config.yaml.
  config::SharedStore store = store_at(dir / "config.yaml", "  ");
  const std::string expected = text::path_text(dir / "Plugins" / "manual-items.yaml");

  EXPECT_EQ(manual_items_info(store)["exists"], false);
  EXPECT_EQ(manual_items_info(store)["path"], expected);
  // Creating the file returns its path; afterwards the info shows it present, with no items and no
  // errors.
  auto created = create_manual_items_file(store);
  ASSERT_TRUE(created.ok()) << created.error().display();
  EXPECT_EQ(*created, expected);
  const Json info = manual_items_info(store);
  EXPECT_EQ(info["exists"], true);
  EXPECT_EQ(info["items"], Json::array());
  EXPECT_EQ(info["errors"], Json::array());
}

TEST(ManualCommands, InfoUsesTheCurrentMonth) {
  testing::TempDir dir;
  testing::put_file(dir / "p" / "manual-items.yaml",
                    "items:\n  - {name: A, kind: asset, category: C, start: 2000-01, amount: 1, "
                    "increment: 1}\n");
  config::SharedStore store = store_at(dir / "config.yaml", (dir / "p").string());
  // The item started in 2000-01, so it is running now, and its current pair starts with the month
  // of the local clock.
  const Json current = manual_items_info(store)["items"][0]["current"];
  ASSERT_TRUE(current.is_array());
  EXPECT_EQ(current[0], text::local_time_now("%Y-%m"));
}

}  // namespace
}  // namespace odk::manual
