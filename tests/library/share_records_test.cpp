/*
 * Tests loading and saving the shared-records file of a plugins folder, which maps each plugin
 * file name to a library path, version, pull request address and number, and the date of its last
 * share. Loading turns a missing file, or any fault anywhere in the file, into no records at all.
 * Saving rewrites the whole file with names in byte order and only the five known keys, and a
 * record's JSON keeps that same key order.
 */
#include "library/share_records.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace odk::library {
namespace {

using testing::put_file;
using testing::TempDir;

// A valid record that each faulty text below is appended to, so an empty result shows that one bad
// record discards the good one as well.
const char* kGoodRecord =
    "b-parser.yaml:\n  path: in/acme/b-parser.yaml\n  version: 2\n  url: https://x/pull/7\n"
    "  number: 7\n  date: 2026-10-04\n";

TEST(ShareRecords, FaultyFilesReadAsEmpty) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"not YAML", "a: [\n"},
      {"not a mapping", "- a\n"},
      {"a record without date", "c-parser.yaml:\n  path: p\n  version: 2\n  url: u\n  number: 7\n"},
      {"a good record beside a faulty one",
       "a-parser.yaml:\n  path: p\n  version: x\n  url: u\n  number: 7\n  date: d\n"},
      {"a key given twice in a record",
       "c-parser.yaml:\n  path: p\n  path: q\n  version: 2\n  url: u\n  number: 7\n  date: d\n"},
      {"a negative number",
       "c-parser.yaml:\n  path: p\n  version: 2\n  url: u\n  number: -7\n"
       "  date: d\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    put_file(dir / ".library-shared.yaml", std::string(kGoodRecord) + c.text);
    EXPECT_TRUE(load_shared_records(dir.path()).empty());
  }
  // A folder without the records file also reads as empty rather than failing.
  TempDir missing;
  EXPECT_TRUE(load_shared_records(missing.path()).empty());
}

TEST(ShareRecords, ExtraKeysAreReadAndDroppedOnTheNextWrite) {
  TempDir dir;
  // Keys out of order plus an unknown note key; the number and version sit at the top of the
  // 64-bit and 32-bit unsigned ranges and must be read back exactly.
  put_file(dir / ".library-shared.yaml",
           "z-rule.yaml:\n  note: mine\n  date: 2026-01-02\n  number: 18446744073709551615\n"
           "  url: https://x/pull/9\n  version: 4294967295\n  path: de/rules/z-rule.yaml\n");
  SharedRecords records = load_shared_records(dir.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records["z-rule.yaml"], (Shared{"de/rules/z-rule.yaml", 4294967295u, "https://x/pull/9",
                                            18446744073709551615u, "2026-01-02"}));

  records["a-parser.yaml"] =
      Shared{"in/acme/a-parser.yaml", 1, "https://x/pull/3", 3, "2026-10-04"};
  ASSERT_TRUE(save_shared_records(dir.path(), records).ok());
  auto text = fs::read_file(dir / ".library-shared.yaml");
  ASSERT_TRUE(text.ok());
  // The write sorts the names, puts the keys in a fixed order, drops the note and quotes the date.
  EXPECT_EQ(*text,
            "a-parser.yaml:\n  path: in/acme/a-parser.yaml\n  version: 1\n  url: https://x/pull/3\n"
            "  number: 3\n  date: \"2026-10-04\"\n"
            "z-rule.yaml:\n  path: de/rules/z-rule.yaml\n  version: 4294967295\n"
            "  url: https://x/pull/9\n  number: 18446744073709551615\n  date: \"2026-01-02\"\n");
  // Reading back the written text gives the same map, so the quotes around the date do not change
  // its value.
  EXPECT_EQ(load_shared_records(dir.path()), records);
}

TEST(ShareRecords, NamesInByteOrder) {
  TempDir dir;
  SharedRecords records;
  for (const char* name : {"b-rule.yaml", "B-rule.yaml", "a-rule.yaml", "\xC3\xA9-rule.yaml"})
    records[name] = Shared{"p", 1, "u", 1, "2026-10-04"};
  ASSERT_TRUE(save_shared_records(dir.path(), records).ok());
  auto text = fs::read_file(dir / ".library-shared.yaml");
  ASSERT_TRUE(text.ok());
  size_t upper = text->find("B-rule"), a = text->find("a-rule"), b = text->find("b-rule"),
         accented = text->find("\xC3\xA9-rule");
  // Byte order puts capitals before lower case, and a name whose first byte is above 0x7F after
  // both.
  EXPECT_LT(upper, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, accented);
}

TEST(ShareRecords, WriteFailureIsAnIoError) {
  TempDir dir;
  // A folder that does not exist makes the write fail, and the failure is classed as an I/O error.
  auto saved = save_shared_records(dir / "missing-folder", {{"a-rule.yaml", Shared{}}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), AppError::Kind::kIo);
}

TEST(ShareRecords, JsonFormKeepsTheKeyOrder) {
  EXPECT_EQ(json::dump(Json(Shared{"in/a/b-parser.yaml", 2, "https://x/pull/7", 7, "2026-10-04"})),
            R"({"path":"in/a/b-parser.yaml","version":2,"url":"https://x/pull/7","number":7,)"
            R"("date":"2026-10-04"})");
}

}  // namespace
}  // namespace odk::library
