/*
 * Tests the manual-items helpers. info reads manual-items.yaml from a folder and reports, for a
 * given month, each item with its current amount, or else the file's problems. to_json gives the
 * interface form, and template_text is the starting file that create_file writes with the plugin
 * guides.
 */
#include "manual/manual_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "manual/manual_items.h"
#include "parse/plugin_format_guide.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::manual {
namespace {

using testing::put_file;

TEST(ManualInfo, AMissingFile) {
  testing::TempDir dir;
  // A missing file is not an error: the info gives the path the file would have, exists false and
  // empty lists.
  const ManualInfo got = info(dir / "Plugins", "2026-04");
  EXPECT_EQ(to_json(got).dump(),
            Json({{"path", text::path_text(dir / "Plugins" / "manual-items.yaml")},
                  {"exists", false},
                  {"items", Json::array()},
                  {"errors", Json::array()}})
                .dump());
}

TEST(ManualInfo, ItemsWithTheirCurrentAmount) {
  testing::TempDir dir;
  put_file(dir / "manual-items.yaml",
           "items:\n"
           "  - {name: ' Chit ', kind: asset, category: ' Chit fund ', start: 2026-01, "
           "amount: 100, increment: 10, changes: [{from: 2026-03, amount: 5}]}\n"
           "  - {name: Rent, kind: income, type: passive, category: Rent, start: 2025-01, "
           "end: 2025-12, amount: 15000.5}\n"
           "  - {name: Later, kind: expense, type: essential, category: Food, start: 2026-05, "
           "amount: 3}\n");
  const Json got = to_json(info(dir.path(), "2026-04"));
  EXPECT_EQ(got["exists"], true);
  EXPECT_EQ(got["errors"], Json::array());
  ASSERT_EQ(got["items"].size(), 3u);
  // The change sets the amount to 5 from 2026-03, and one monthly increment of 10 brings April to
  // 15. The name is trimmed but the category keeps its spaces, an asset has a null type, and
  // changes shows only their count.
  EXPECT_EQ(got["items"][0].dump(),
            R"({"name":"Chit","kind":"asset","type":null,"category":" Chit fund ",)"
            R"("start":"2026-01","end":null,"amount":100.0,"increment":10.0,"changes":1,)"
            R"("current":["2026-04",15.0]})");
  // An item that ended shows the amount of its last month.
  EXPECT_EQ(got["items"][1]["type"], "passive");
  EXPECT_EQ(got["items"][1]["end"], "2025-12");
  // An item without an increment gets 0.
  EXPECT_EQ(got["items"][1]["increment"], 0.0);
  EXPECT_EQ(got["items"][1]["current"], Json::array({"2025-12", 15000.5}));
  // An item that has not started yet has no current amount.
  EXPECT_TRUE(got["items"][2]["current"].is_null());
}

TEST(ManualInfo, AnInvalidFileListsItsMessagesWithoutItems) {
  testing::TempDir dir;
  put_file(dir / "manual-items.yaml",
           "items:\n"
           "  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1}\n"
           "  - {name: B, kind: asset, category: '', start: 2026-01, amount: 1}\n");
  // One invalid item drops every item; the message numbers items from 1 and names the item, so B
  // is items[2].
  const ManualInfo got = info(dir.path(), "2026-04");
  EXPECT_TRUE(got.exists);
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.errors, std::vector<std::string>{"items[2] (B).category is required"});
}

TEST(ManualInfo, AFileThatIsNotTextSaysSo) {
  testing::TempDir dir;
  // The byte 0xff is not valid UTF-8, so the file gets one message saying it is not text, and no
  // items.
  put_file(dir / "manual-items.yaml", "items: [\xff]\n");
  const ManualInfo got = info(dir.path(), "2026-04");
  EXPECT_TRUE(got.exists);
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.errors, std::vector<std::string>{"the file is not UTF-8 text"});
}

// The template is a commented guide ending in an empty item list, so parsing it gives no items and
// no problems.
TEST(ManualInfo, TemplateIsAValidFileWithoutItems) {
  const std::string_view text = template_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 36);
  EXPECT_TRUE(text.starts_with("# Manual items: amounts that don't arrive by email.\n"));
  EXPECT_TRUE(text.ends_with("#     amount: 15000\nitems: []\n"));
  Parsed parsed = parse(text);
  ASSERT_TRUE(std::holds_alternative<std::vector<Item>>(parsed));
  EXPECT_TRUE(std::get<std::vector<Item>>(parsed).empty());

  // Its example, uncommented, is itself a valid file.
  std::string example;
  // The example runs from the "# items:" line up to the real "items: []". Each line drops its
  // comment mark and the space after it, and a line of only "#" becomes empty.
  const size_t from = text.find("# items:\n");
  const size_t to = text.find("items: []\n");
  for (size_t pos = from; pos < to;) {
    const size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end - pos);
    example += std::string(line.substr(line.size() > 1 ? 2 : 1)) + "\n";
    pos = end + 1;
  }
  Parsed uncommented = parse(example);
  ASSERT_TRUE(std::holds_alternative<std::vector<Item>>(uncommented))
      << ::testing::PrintToString(std::get<Problems>(uncommented));
  EXPECT_EQ(std::get<std::vector<Item>>(uncommented).size(), 2u);
}

// Missing folders are made first; the template and the plugin format guide are compared byte for
// byte, while RULE_FORMAT.md is only checked to exist.
TEST(ManualInfo, CreateFileWritesTheTemplateAndTheGuides) {
  testing::TempDir dir;
  const auto plugins = dir / "new" / "Plugins";
  auto created = create_file(plugins);
  ASSERT_TRUE(created.ok()) << created.error().display();
  EXPECT_EQ(*created, text::path_text(plugins / "manual-items.yaml"));
  EXPECT_EQ(fs::read_file(plugins / "manual-items.yaml").value_or(""), template_text());
  EXPECT_EQ(fs::read_file(plugins / "PLUGIN_FORMAT.md").value_or(""), parse::plugin_format_guide());
  EXPECT_TRUE(fs::exists(plugins / "RULE_FORMAT.md").value_or(false));
}

// An existing file is not overwritten, and its path is still returned as a success.
TEST(ManualInfo, CreateFileLeavesAnExistingFileAlone) {
  testing::TempDir dir;
  put_file(dir / "manual-items.yaml", "items:\n  - mine\n");
  auto created = create_file(dir.path());
  ASSERT_TRUE(created.ok()) << created.error().display();
  EXPECT_EQ(*created, text::path_text(dir / "manual-items.yaml"));
  EXPECT_EQ(fs::read_file(dir / "manual-items.yaml").value_or(""), "items:\n  - mine\n");
}

// A regular file stands where a folder is needed, so creation fails with an I/O error.
TEST(ManualInfo, CreateFileFailsWhenTheFolderCannotBeMade) {
  testing::TempDir dir;
  put_file(dir / "file", "x");
  auto created = create_file(dir / "file" / "Plugins");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind(), AppError::Kind::kIo);
}

}  // namespace
}  // namespace odk::manual
