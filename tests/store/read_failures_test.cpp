/*
 * Tests the list of statement files that failed to read. failure_key shortens a path to the key
 * stored in the list, and failures_path places read-failures.yaml in the database's folder.
 * parse_failures reads the YAML text, and write_failures writes it back. load_failures joins these
 * through the settings and gives an empty map when the file is missing or is a folder.
 */
#include "store/read_failures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::store::pipeline {
namespace {

namespace stdfs = std::filesystem;

// Doubled separators and a middle "." do not count as components, while a leading "." or ".." is
// kept. A trailing separator drops its empty last part, and the root of "/a.pdf" counts as a
// component, giving "//a.pdf". A byte that is not valid UTF-8 is replaced in the key.
TEST(ReadFailures, FailureKeyIsTheLastThreeComponents) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/home/u/Statements/BankA/2024-05/a.pdf", "BankA/2024-05/a.pdf"},
      {"a.pdf", "a.pdf"},
      {"2024-05/a.pdf", "2024-05/a.pdf"},
      {"/a.pdf", "//a.pdf"},
      {"/", "/"},
      {"", ""},
      {"../BankA/a.pdf", "../BankA/a.pdf"},
      {"./a.pdf", "./a.pdf"},
      {"s/BankA/./2024-05/a.pdf", "BankA/2024-05/a.pdf"},
      {"s//BankA/2024-05//a.pdf", "BankA/2024-05/a.pdf"},
      {"s/BankA/2024-05/", "s/BankA/2024-05"},
      {"x/Bank\xFF/2024-05/a.pdf", "Bank\xEF\xBF\xBD/2024-05/a.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure_key(c.path), c.key);
  }
}

TEST(ReadFailures, FileLiesBesideTheDatabase) {
  EXPECT_EQ(failures_path("/d/Statements/transactions.sqlite"),
            stdfs::path("/d/Statements/read-failures.yaml"));
  // A bare file name has its folder taken as the current folder ".".
  EXPECT_EQ(failures_path("transactions.sqlite"), stdfs::path("./read-failures.yaml"));
}

// Only one flat mapping of scalar texts is accepted, and numbers and booleans come back as their
// text. A null, nested or list value, a repeated key, broken YAML or a second document empties the
// whole result instead of keeping the readable part.
TEST(ReadFailures, OnlyAMappingOfTextsIsRead) {
  struct Case {
    const char* name;
    const char* text;
    FailureMap expected;
  } cases[] = {
      {"mapping",
       "b/m/x.pdf: it broke\n'a/m/y.csv': \"no rows\"\n",
       {{"a/m/y.csv", "no rows"}, {"b/m/x.pdf", "it broke"}}},
      {"plain scalars are texts", "a: 12\nb: true\n", {{"a", "12"}, {"b", "true"}}},
      {"flow mapping", "{a: x}", {{"a", "x"}}},
      {"empty text", "", {}},
      {"empty flow mapping", "{}\n", {}},
      {"a list", "- a\n- b\n", {}},
      {"a scalar", "hello\n", {}},
      {"a null value", "a: x\nb:\n", {}},
      {"a nested value", "a: x\nb: {c: d}\n", {}},
      {"a list value", "a: [x]\n", {}},
      {"a repeated key", "a: x\na: y\n", {}},
      {"broken YAML", "a: [x\n", {}},
      {"two documents", "a: x\n---\nb: y\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_failures(c.text), c.expected);
  }
}

TEST(ReadFailures, WrittenListReadsBackWithKeysAscending) {
  testing::TempDir dir;
  // These keys and values look like YAML booleans, nulls, comments, multi-line text or quoted
  // text, so they read back equal only if the writer quotes them correctly.
  const FailureMap failures = {
      {"b/2024-01/x.pdf", "wrong statement file password"},
      {"a/2024-02/true", "123"},
      {"a/2024-01/#: odd 'name'\".pdf", "line one\nline two"},
      {"\xC3\xA9/undated/z.csv", ""},
      {"null", "~"},
  };
  ASSERT_TRUE(write_failures(dir / "read-failures.yaml", failures).ok());
  auto text = fs::read_file(dir / "read-failures.yaml");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(parse_failures(*text), failures);
  // Keys are written in ascending byte order, so the key that starts with a non-ASCII byte comes
  // after "null".
  EXPECT_LT(text->find("a/2024-01"), text->find("a/2024-02"));
  EXPECT_LT(text->find("b/2024-01"), text->find("null"));
  EXPECT_LT(text->find("null"), text->find("\xC3\xA9"));

  ASSERT_TRUE(write_failures(dir / "read-failures.yaml", {}).ok());
  config::Settings settings;
  settings.database_path = (dir / "transactions.sqlite").string();
  EXPECT_EQ(load_failures(settings), FailureMap{});
  // The replacement leaves nothing but the list itself in the folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ReadFailures, LoadGivesEmptyForMissingOrOddFiles) {
  testing::TempDir dir;
  config::Settings settings;
  settings.database_path = (dir / "Statements" / "transactions.sqlite").string();
  EXPECT_EQ(load_failures(settings), FailureMap{});
  // A folder in place of the file is read as no failures rather than as an error.
  stdfs::create_directories(dir / "Statements" / "read-failures.yaml");
  EXPECT_EQ(load_failures(settings), FailureMap{});
  stdfs::remove(dir / "Statements" / "read-failures.yaml");
  testing::put_file(dir / "Statements" / "read-failures.yaml", "k/m/a.pdf: why\n");
  EXPECT_EQ(load_failures(settings), (FailureMap{{"k/m/a.pdf", "why"}}));
}

}  // namespace
}  // namespace odk::store::pipeline
