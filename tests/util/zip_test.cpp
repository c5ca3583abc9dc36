#include "util/zip.h"

#include <gtest/gtest.h>

#include "support/zip_builder.h"

namespace odk::zip {
namespace {

using odk::testing::build_zip;
using odk::testing::RawEntry;
using odk::testing::zstd_entry;

TEST(Zip, WrittenArchiveListsAndReadsEveryEntry) {
  const std::string big(200000, 'x');
  auto archive = write({{"mimetype", "text/plain"}, {"dir/empty.txt", ""}, {"dir/big.txt", big}});
  ASSERT_TRUE(archive.ok()) << archive.error().display();
  auto reader = Reader::open(*archive);
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  ASSERT_EQ(reader->entries().size(), 3u);
  EXPECT_EQ(reader->entries()[0].name, "mimetype");
  EXPECT_EQ(reader->entries()[2].name, "dir/big.txt");
  EXPECT_EQ(reader->entries()[2].size, big.size());
  EXPECT_LT(archive->size(), big.size() / 10);  // Deflate, not stored

  struct Case {
    const char* name;
    std::string data;
  } cases[] = {{"mimetype", "text/plain"}, {"dir/empty.txt", ""}, {"dir/big.txt", big}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = reader->read(c.name, 1 << 20);
    ASSERT_TRUE(data.ok()) << data.error().display();
    EXPECT_EQ(*data, c.data);
  }
}

TEST(Zip, ReadsZstdEntries) {
  const std::string text = "<sheet>" + std::string(5000, 'a') + "</sheet>";
  const std::string archive = build_zip({zstd_entry("content.xml", text), zstd_entry("b", "second")});
  auto reader = Reader::open(archive);
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  auto data = reader->read("content.xml", 1 << 20);
  ASSERT_TRUE(data.ok()) << data.error().display();
  EXPECT_EQ(*data, text);
  auto second = reader->read("b", 100);
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(*second, "second");
}

TEST(Zip, EntriesPastTheCapAreRefused) {
  const std::string zeros(1 << 20, '\0');
  RawEntry lying = zstd_entry("bomb.xml", zeros);
  lying.declared_size = 10;  // the headers claim a tiny entry
  struct Case {
    const char* name;
    std::string archive;
  } cases[] = {
      {"declared size over the cap", build_zip({zstd_entry("bomb.xml", zeros)})},
      {"data past the declared size", build_zip({lying})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = Reader::open(c.archive);
    ASSERT_TRUE(reader.ok()) << reader.error().display();
    auto data = reader->read("bomb.xml", 4096);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().display(), "the ZIP entry 'bomb.xml' is larger than the limit of 4096 bytes");
  }
}

TEST(Zip, MissingEntriesAndNonArchivesFail) {
  auto archive = write({{"a.txt", "a"}});
  ASSERT_TRUE(archive.ok());
  auto reader = Reader::open(*archive);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->find("b.txt"), nullptr);
  auto missing = reader->read("b.txt", 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "the ZIP archive has no entry 'b.txt'");

  for (std::string bytes : {std::string(), std::string("just some text, not an archive"),
                            std::string("PK\x03\x04garbage", 12)}) {
    SCOPED_TRACE(bytes);
    auto bad = Reader::open(bytes);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display().rfind("not a ZIP archive: ", 0), 0u) << bad.error().display();
  }
}

TEST(Zip, DamagedEntryDataFails) {
  std::string text(3000, 'q');
  RawEntry entry = zstd_entry("x", text);
  entry.stored[entry.stored.size() / 2] ^= 0x5A;
  entry.stored[entry.stored.size() / 2 + 1] ^= 0x5A;
  auto reader = Reader::open(build_zip({entry}));
  ASSERT_TRUE(reader.ok());
  auto data = reader->read("x", 1 << 20);
  EXPECT_FALSE(data.ok());
}

}  // namespace
}  // namespace odk::zip
