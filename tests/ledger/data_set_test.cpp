/*
 * Tests the ledger's data-set reading. `suffixes` lists the data sets a folder holds, named by the
 * suffix of their networth file. `read_files` reads the active set's CSV files into a header, rows
 * and a hash of the raw bytes. `read_records` and `file_hash` handle a single file. Each test
 * writes its files into the fixture's temporary folder through `put`.
 */
#include "ledger/data_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"
#include "util/hash.h"
#include "util/json.h"

namespace odk::ledger {
namespace {

using testing::put_file;

// Gives every test its own temporary folder in `dir_`; `put` writes a named file straight into it.
class LedgerDataSet : public ::testing::Test {
 protected:
  void put(const std::string& name, std::string_view content) { put_file(dir_ / name, content); }
  testing::TempDir dir_;
};

TEST_F(LedgerDataSet, FindsDataSetsByTheirNetworthFile) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> suffixes;
  };
  // Only the exact name "networth" followed by an underscore suffix and ".csv" counts. Suffixes
  // sort by byte value, so "_B" (0x42) comes before "_a" (0x61), and timestamp suffixes sort
  // earliest first.
  const Case cases[] = {
      {"bare names are no data set", {"networth.csv", "income.csv"}, {}},
      {"suffix of one underscore", {"networth_.csv"}, {"_"}},
      {"sorted by bytes",
       {"networth_b.csv", "networth_a.csv", "networth_B.csv"},
       {"_B", "_a", "_b"}},
      {"earlier time first",
       {"networth_20250131_174502.csv", "networth_20240101_000000.csv"},
       {"_20240101_000000", "_20250131_174502"}},
      {"case and extension matter",
       {"networth_a.CSV", "networth_a.csv.bak", "Networth_a.csv", "income_a.csv"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps files from earlier cases out of later answers.
    testing::TempDir dir;
    for (const std::string& f : c.files) put_file(dir / f, "id\n");
    EXPECT_EQ(suffixes(dir.path()), c.suffixes);
  }
}

// A folder with a networth file's name is not a data set, and a folder that does not exist gives
// an empty list rather than an error.
TEST_F(LedgerDataSet, FolderNamedLikeANetworthFileIsNoDataSet) {
  std::filesystem::create_directories(dir_ / "networth_a.csv");
  EXPECT_TRUE(suffixes(dir_.path()).empty());
  EXPECT_TRUE(suffixes(dir_ / "missing").empty());
}

TEST_F(LedgerDataSet, ReadsTheActiveDataSet) {
  // The byte-order mark is dropped and the header cells are trimmed to "id" and "type". Rows whose
  // first cell is empty or blank are dropped, as is the empty line. Data cells keep their spaces,
  // and rows may have any width, up to the 12 cells here.
  put("networth_a.csv",
      "\xEF\xBB\xBF id , type \n1,Asset\n,dropped\n  ,dropped too\n\n"
      "  7 , x ,y\n1,2,3,4,5,6,7,8,9,10,11,12\n");
  put("goals_a.csv", "id,name\n\"g1\",\"two\nlines\"\n");
  put("networth_b.csv", "id\n2\n");
  put("income.csv", "id\n3\n");
  // "_a" sorts before "_b", so it is the active set; the bare income.csv belongs to no set.
  auto read = read_files(dir_.path());
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(read->folder, dir_.path().string());
  EXPECT_EQ(read->suffix, "_a");
  ASSERT_EQ(read->files.size(), 2u);
  EXPECT_EQ(read->files[0].first, "networth");
  EXPECT_EQ(read->files[1].first, "goals");
  EXPECT_EQ(read->find("income"), nullptr);

  const OdkFile& networth = *read->find("networth");
  EXPECT_EQ(networth.header, (Record{"id", "type"}));
  ASSERT_EQ(networth.rows.size(), 3u);
  EXPECT_EQ(networth.rows[0], (Record{"1", "Asset"}));
  EXPECT_EQ(networth.rows[1], (Record{"  7 ", " x ", "y"}));
  EXPECT_EQ(networth.rows[2].size(), 12u);
  // The hash covers the file's raw bytes, mark and dropped rows included.
  EXPECT_EQ(networth.hash, hash::sha256_hex(*fs::read_file(dir_ / "networth_a.csv")));
  // A quoted field may span a newline and still reads as one cell.
  EXPECT_EQ(read->find("goals")->rows, (std::vector<Record>{{"g1", "two\nlines"}}));
}

// An empty file still belongs to the set: no header, no rows, and the SHA-256 of no bytes.
TEST_F(LedgerDataSet, EmptyFileHasNoHeaderNoRowsAndTheEmptyHash) {
  put("networth_.csv", "");
  auto read = read_files(dir_.path());
  ASSERT_TRUE(read.ok());
  const OdkFile* file = read->find("networth");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->header.empty());
  EXPECT_TRUE(file->rows.empty());
  EXPECT_EQ(file->hash, hash::sha256_hex(""));
}

// Only a bare networth.csv exists, so no set is active. The JSON form still names the folder, with
// a null suffix and an empty files object.
TEST_F(LedgerDataSet, NoDataSetGivesNoSuffixAndNoFiles) {
  put("networth.csv", "id\n1\n");
  auto read = read_files(dir_.path());
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->suffix.has_value());
  EXPECT_TRUE(read->files.empty());
  EXPECT_EQ(json::dump(Json(*read)),
            R"({"folder":")" + dir_.path().string() + R"(","suffix":null,"files":{}})");
}

TEST_F(LedgerDataSet, FileThatIsNotUtf8FailsTheWholeRead) {
  put("networth_a.csv", "id\n1\n");
  put("income_a.csv", "id\n1\nbad\xC3\n");
  auto read = read_files(dir_.path());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(),
            (dir_ / "income_a.csv").string() + ": invalid UTF-8 in CSV record 3 (line 3)");
}

// A file that does not exist reads as no records and no hash rather than as an error.
TEST_F(LedgerDataSet, MissingFileHasNoRecordsAndNoHash) {
  auto rows = read_records(dir_ / "nothing.csv");
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
  auto hash = file_hash(dir_ / "nothing.csv");
  ASSERT_TRUE(hash.ok());
  EXPECT_FALSE(hash->has_value());
}

// A folder in place of goals_a.csv gives the path with the EISDIR detail. It also fails
// `read_files` once "_a" is active, since goals_a.csv belongs to that set.
TEST_F(LedgerDataSet, UnreadableFileNamesItsPath) {
  std::filesystem::create_directories(dir_ / "goals_a.csv");
  auto hash = file_hash(dir_ / "goals_a.csv");
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error().display(),
            (dir_ / "goals_a.csv").string() + ": " + AppError::io_errno(EISDIR).detail());
  put("networth_a.csv", "id\n");
  EXPECT_FALSE(read_files(dir_.path()).ok());
}

// Each file appears under its name, with the keys header, rows and hash in that order.
TEST_F(LedgerDataSet, JsonFormListsFilesWithHeaderRowsAndHash) {
  put("networth_x.csv", "id,type\n1,Asset\n");
  auto read = read_files(dir_.path());
  ASSERT_TRUE(read.ok());
  const Json json = Json(*read);
  EXPECT_EQ(json["suffix"], "_x");
  EXPECT_EQ(json::dump(json["files"]["networth"]),
            R"({"header":["id","type"],"rows":[["1","Asset"]],"hash":")" +
                hash::sha256_hex("id,type\n1,Asset\n") + R"("})");
}

}  // namespace
}  // namespace odk::ledger
