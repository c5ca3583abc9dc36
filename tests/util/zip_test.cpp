/*
 * Exercises the ZIP code in three parts: the in-memory write with Reader::open, the streaming
 * FileWriter whose output stays in a temporary file until publish, and Reader::open_file with
 * verify and extract. Archives built by build_zip supply zstd entries, including ones whose
 * headers understate their size and ones with damaged data, which the reader must refuse. Every
 * read passes a byte cap. Failures are checked through the error's display text or its kind.
 */
#include "util/zip.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "util/fs.h"

namespace odk::zip {
namespace {

using odk::testing::build_zip;
using odk::testing::RawEntry;
using odk::testing::zstd_entry;

TEST(Zip, WrittenArchiveListsAndReadsEveryEntry) {
  const std::string big(200000, 'x');
  // Entries are name and content pairs. The reader lists them in the same order, keeping the empty
  // file as an entry.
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
    // The cap 1 << 20 is 1,048,576 bytes, above the 200,000-byte entry, so every read here stays
    // within it.
    auto data = reader->read(c.name, 1 << 20);
    ASSERT_TRUE(data.ok()) << data.error().display();
    EXPECT_EQ(*data, c.data);
  }
}

TEST(Zip, ReadsZstdEntries) {
  const std::string text = "<sheet>" + std::string(5000, 'a') + "</sheet>";
  const std::string archive =
      build_zip({zstd_entry("content.xml", text), zstd_entry("b", "second")});
  auto reader = Reader::open(archive);
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  auto data = reader->read("content.xml", 1 << 20);
  ASSERT_TRUE(data.ok()) << data.error().display();
  EXPECT_EQ(*data, text);
  // Reading the second entry shows the reader locates entries past the first. The 100-byte cap is
  // above the six bytes of "second".
  auto second = reader->read("b", 100);
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(*second, "second");
}

TEST(Zip, EntriesPastTheCapAreRefused) {
  const std::string zeros(1 << 20, '\0');
  // Same one-MiB stream of zeros as the first case, but the headers claim only 10 bytes.
  RawEntry lying = zstd_entry("bomb.xml", zeros);
  lying.declared_size = 10;  // the headers claim a tiny entry
  // Both cases must stop at the 4,096-byte cap. The first can be refused from its declared
  // 1,048,576 bytes; the second only by counting what decompression actually yields. The message
  // names the cap, not either size.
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
    EXPECT_EQ(data.error().display(),
              "the ZIP entry 'bomb.xml' is larger than the limit of 4096 bytes");
  }
}

TEST(Zip, MissingEntriesAndNonArchivesFail) {
  auto archive = write({{"a.txt", "a"}});
  ASSERT_TRUE(archive.ok());
  auto reader = Reader::open(*archive);
  ASSERT_TRUE(reader.ok());
  // find gives a null pointer for an absent name, while read reports it as an error with the name.
  EXPECT_EQ(reader->find("b.txt"), nullptr);
  auto missing = reader->read("b.txt", 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "the ZIP archive has no entry 'b.txt'");

  // The third input begins with the four-byte ZIP local header signature followed by junk, so a
  // matching signature alone is not enough to open it.
  for (std::string bytes : {std::string(), std::string("just some text, not an archive"),
                            std::string("PK\x03\x04garbage", 12)}) {
    SCOPED_TRACE(bytes);
    auto bad = Reader::open(bytes);
    ASSERT_FALSE(bad.ok());
    // rfind from position 0 can only match at the start, making this a prefix test that leaves the
    // rest of the message free.
    EXPECT_EQ(bad.error().display().rfind("not a ZIP archive: ", 0), 0u) << bad.error().display();
  }
}

TEST(Zip, DamagedEntryDataFails) {
  std::string text(3000, 'q');
  RawEntry entry = zstd_entry("x", text);
  // Two bytes in the middle of the compressed data are flipped. open still succeeds because only
  // entry data changed, and read must then fail rather than return altered content.
  entry.stored[entry.stored.size() / 2] ^= 0x5A;
  entry.stored[entry.stored.size() / 2 + 1] ^= 0x5A;
  const std::string archive = build_zip({entry});
  auto reader = Reader::open(archive);
  ASSERT_TRUE(reader.ok());
  auto data = reader->read("x", 1 << 20);
  EXPECT_FALSE(data.ok());
}

TEST(Zip, FileWriterStreamsEntriesThatTheFileReaderExtracts) {
  odk::testing::TempDir dir;
  const std::string big(300000, 'z');
  auto writer = FileWriter::create(dir / "out.zip", 1700000000);
  ASSERT_TRUE(writer.ok()) << writer.error().display();
  // begin declares an entry's size up front. The bytes passed to write afterwards add up to it,
  // whether in one call or several, as big.bin does with 1,000 plus 299,000.
  ASSERT_TRUE(writer->begin("a/one.txt", 3).ok());
  ASSERT_TRUE(writer->write("one").ok());
  ASSERT_TRUE(writer->begin("big.bin", big.size()).ok());
  ASSERT_TRUE(writer->write(big.substr(0, 1000)).ok());
  ASSERT_TRUE(writer->write(big.substr(1000)).ok());
  ASSERT_TRUE(writer->begin("skip.me", 1).ok());
  ASSERT_TRUE(writer->write("s").ok());
  ASSERT_TRUE(writer->finish().ok());
  // After finish the archive exists only at temp(), a hidden name in the same directory. publish
  // moves it to the final path and removes the temporary file.
  EXPECT_EQ(writer->temp(), dir / ".out.zip.tmp");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.zip"));  // not before it is published
  ASSERT_TRUE(writer->publish().ok());
  EXPECT_FALSE(std::filesystem::exists(dir / ".out.zip.tmp"));

  auto reader = Reader::open_file(dir / "out.zip");
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  ASSERT_EQ(reader->entries().size(), 3u);
  // Index 1 is big.bin because entries keep the order of the begin calls.
  EXPECT_EQ(reader->entries()[1].size, big.size());
  EXPECT_TRUE(reader->verify().ok());
  EXPECT_EQ(*reader->read("a/one.txt", 10), "one");

  int n = 0;
  // The callback returns an empty optional to skip an entry, or a path to write it to; the result
  // counts written entries. n advances only for written entries, so one.txt lands in x0, big.bin
  // in x1, and no x2 exists for the skipped entry.
  auto written =
      reader->extract([&](const EntryInfo& e) -> Result<std::optional<std::filesystem::path>> {
        if (e.name == "skip.me") return std::optional<std::filesystem::path>();
        return std::optional<std::filesystem::path>(dir / ("x" + std::to_string(n++)));
      });
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(*written, 2u);
  EXPECT_EQ(*fs::read_file(dir / "x0"), "one");
  EXPECT_EQ(*fs::read_file(dir / "x1"), big);
  EXPECT_FALSE(std::filesystem::exists(dir / "x2"));
}

// An entry name the ZIP library refuses for good ends the archive with the library's text; the
// writers still give back everything the library took (LeakSanitizer sees the rest).
TEST(Zip, AnEntryTheLibraryRefusesEndsTheArchiveAndFreesIt) {
  // The empty name is refused, so the whole in-memory write fails even though a.txt was fine.
  auto in_memory = write({{"a.txt", "a"}, {"", "empty name"}});
  ASSERT_FALSE(in_memory.ok());
  EXPECT_TRUE(in_memory.error().display().starts_with("could not write the ZIP archive: "))
      << in_memory.error().display();

  odk::testing::TempDir dir;
  auto writer = FileWriter::create(dir / "out.zip", 1700000000);
  ASSERT_TRUE(writer.ok()) << writer.error().display();
  ASSERT_TRUE(writer->begin("a.txt", 1).ok());
  ASSERT_TRUE(writer->write("a").ok());
  // The file writer reports the same refusal from begin, after an earlier entry was already
  // written.
  Status refused = writer->begin("", 10);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().display().starts_with("could not write the ZIP archive: "))
      << refused.error().display();
}

TEST(Zip, ExtractRefusesLinksAndDamagedData) {
  odk::testing::TempDir dir;
  const std::string text(3000, 'q');
  // link points at a path that does not exist. Extraction must not write through it, and the last
  // check confirms nothing was created there.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
  // 100,000 zeros behind headers that claim 10 bytes.
  RawEntry lying = zstd_entry("bomb", std::string(100000, '\0'));
  lying.declared_size = 10;
  RawEntry damaged = zstd_entry("x", text);
  damaged.stored[damaged.stored.size() / 2] ^= 0x5A;
  // Every entry goes to the case's single target path. All three failures carry the I/O kind,
  // including the oversized and damaged data.
  struct Case {
    const char* name;
    std::string archive;
    std::filesystem::path target;
  } cases[] = {
      {"symbolic link at the target", *write({{"a", "data"}}), dir / "link"},
      {"data past the declared size", build_zip({lying}), dir / "bomb"},
      {"damaged data", build_zip({damaged}), dir / "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // in.zip is overwritten for each case, so open_file reads that case's archive.
    ASSERT_TRUE(fs::write_file(dir / "in.zip", c.archive).ok());
    auto reader = Reader::open_file(dir / "in.zip");
    ASSERT_TRUE(reader.ok()) << reader.error().display();
    auto written =
        reader->extract([&](const EntryInfo&) -> Result<std::optional<std::filesystem::path>> {
          return std::optional<std::filesystem::path>(c.target);
        });
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind(), AppError::Kind::kIo);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

// open_file tells the two failures apart by kind: a missing file is an I/O error, while an
// existing file that is not an archive is invalid input.
TEST(Zip, OpenFileTellsMissingFilesFromNonArchives) {
  odk::testing::TempDir dir;
  auto missing = Reader::open_file(dir / "none.zip");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), AppError::Kind::kIo);
  ASSERT_TRUE(fs::write_file(dir / "text.zip", "not an archive").ok());
  auto text = Reader::open_file(dir / "text.zip");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind(), AppError::Kind::kInvalid);
}

}  // namespace
}  // namespace odk::zip
