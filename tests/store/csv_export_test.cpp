/*
 * Tests the CSV export of stored statement rows and its three text helpers: money_text writes an
 * amount with two decimals, csv_field quotes a value when needed, and neutralise_formula guards
 * text a spreadsheet would run. The fixture opens a fresh database in a temporary folder, and
 * tests fill it with save. exported then runs export_csv, checks the returned row count and reads
 * back the written file.
 */
#include "store/csv_export.h"

#include <gtest/gtest.h>

#include "store/schema.h"
#include "store/statements.h"
#include "store_fixture.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::store {
namespace {

using testing::hash_of;
using testing::output_of;

constexpr const char* kHeader =
    "date,row_type,description,debit,credit,amount,balance,kind,type,category,subcategory,"
    "statement,page,plugin,rule\n";

class StoreCsvExport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open(dir_ / "db.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    conn_.emplace(std::move(opened).value());
  }
  // A missing file reads as "<unreadable>", so a failed export shows as a text mismatch instead of
  // stopping the test.
  std::string exported(uint64_t expected_rows) {
    auto count = export_csv(*conn_, out_);
    EXPECT_TRUE(count.ok()) << count.error().display();
    if (count.ok()) {
      EXPECT_EQ(*count, expected_rows);
    }
    return fs::read_file(out_).value_or("<unreadable>");
  }

  testing::TempDir dir_;
  std::filesystem::path out_ = dir_ / "out.csv";
  std::optional<Connection> conn_;
};

// Rounding acts on the stored binary value: 0.125 and 0.375 are exact ties and go to the even
// digit, while 2.675, 1.005 and 0.045 are stored just below their tie and round down.
TEST(StoreCsvMoney, TwoDecimalsTiesToEven) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.125, "0.12"},   {0.375, "0.38"}, {1e6, "1000000.00"}, {-12.5, "-12.50"},
               {1234, "1234.00"}, {2.675, "2.67"}, {0, "0.00"},         {-0.005, "-0.01"},
               {1.005, "1.00"},   {0.045, "0.04"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(money_text(c.value), c.text);
  }
}

// Quotes are added only for a comma, a double quote, a newline or a carriage return, and inner
// quotes are doubled; spaces, semicolons and empty text pass as they are.
TEST(StoreCsvField, QuotingAndFormulas) {
  struct Case {
    const char* value;
    const char* field;
  } cases[] = {{"plain", "plain"},
               {"a,b", "\"a,b\""},
               {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"two\nlines", "\"two\nlines\""},
               {"cr\r", "\"cr\r\""},
               {"  ", "  "},
               {"a;b", "a;b"},
               {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(csv_field(c.value), c.field);
  }
  // A leading =, +, - or @ gets a single quote in front unless the whole text is a number, so
  // -12.5 and +3 stay as they are while "- 5" is prefixed.
  struct Formula {
    const char* value;
    const char* written;
  } formulas[] = {{"=SUM(A1)", "'=SUM(A1)"}, {"+cmd", "'+cmd"}, {"-x", "'-x"},  {"@A1", "'@A1"},
                  {"-12.5", "-12.5"},        {"+3", "+3"},      {"a=b", "a=b"}, {"- 5", "'- 5"}};
  for (const Formula& f : formulas) {
    SCOPED_TRACE(f.value);
    EXPECT_EQ(neutralise_formula(f.value), f.written);
  }
}

TEST_F(StoreCsvExport, EmptyStoreWritesHeaderOnly) { EXPECT_EQ(exported(0), kHeader); }

TEST_F(StoreCsvExport, WritesRowsOldestFirst) {
  ASSERT_TRUE(
      save(*conn_, hash_of('b'), "/x/b.pdf", "bank.yaml",
           output_of({{"2024-03-05", "B two", 2.0}, {"2024-03-01", "Early", -0.125, 10.0, 3}}))
          .ok());
  ASSERT_TRUE(
      save(*conn_, hash_of('a'), "/x/a.pdf", "bank.yaml",
           output_of({{"2024-03-05", "=HYPERLINK(\"x\")", 0.375},
                      {"2024-03-31", "Closing", 0, 7.0, std::nullopt, parse::RowType::kBalance}}))
          .ok());
  ASSERT_TRUE(conn_
                  ->exec("UPDATE transactions SET kind = 'expense', type = 'essential', "
                         "category = 'Food', subcategory = 'Out, late', rule = 'r.yaml#2' "
                         "WHERE description = 'Early'")
                  .ok());
  // Early has amount -0.125, so it lands in debit as 0.12 and in amount as -0.12 by the
  // tie-to-even rule, with balance 10.00 and page 3. The formula description is first prefixed
  // with a quote and then wrapped in quotes because it holds double quotes. The statement column
  // carries only the file name, and the balance row leaves debit and credit empty.
  EXPECT_EQ(exported(4),
            std::string(kHeader) +
                "2024-03-01,transaction,Early,0.12,,-0.12,10.00,expense,essential,Food,"
                "\"Out, late\",b.pdf,3,bank.yaml,r.yaml#2\n"
                "2024-03-05,transaction,\"'=HYPERLINK(\"\"x\"\")\",,0.38,0.38,,,,,,a.pdf,,"
                "bank.yaml,\n"
                "2024-03-05,transaction,B two,,2.00,2.00,,,,,,b.pdf,,bank.yaml,\n"
                "2024-03-31,balance,Closing,,,0.00,7.00,,,,,a.pdf,,bank.yaml,\n");
}

// A longer file already at the path is fully replaced, leaving only the header.
TEST_F(StoreCsvExport, ReplacesAnExistingFile) {
  ASSERT_TRUE(fs::write_file(out_, std::string(10000, 'x')).ok());
  EXPECT_EQ(exported(0), kHeader);
}

// The export does not create folders: it fails with the operating system's message and leaves no
// file behind.
TEST_F(StoreCsvExport, MissingFolderFails) {
  auto path = dir_ / "missing" / "out.csv";
  auto count = export_csv(*conn_, path);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().display(), "I/O error: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace odk::store
