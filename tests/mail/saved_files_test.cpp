/*
 * Tests save_file, which stores bytes under a name in a folder, and add_file, which files a local
 * statement for an account and a sender. save_file creates missing folders and reuses an existing
 * plain file with equal bytes; otherwise it takes the first free numbered name. It also makes
 * hostile or overlong names fit inside the folder, and a failing save leaves the whole file or
 * none. add_file checks the file's type and size, builds the name from the account, sender and
 * file name, saves through save_file, and reports every outcome as a FetchedFile rather than an
 * error.
 */
#include "mail/saved_files.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/accounts.h"
#include "support/faulty_fs.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::mail::fetch {
namespace {

namespace stdfs = std::filesystem;

using config::FetchedFile;
using config::SaveStatus;
using testing::account_with;
using testing::sender_with;

// A read failure becomes a marker text that matches no expected content, so the comparison fails
// instead of the test aborting.
std::string contents(const stdfs::path& path) {
  auto read = fs::read_file(path);
  return read.ok() ? *read : "<unreadable>";
}

// Every missing folder on the way to the month folder is made, and a save under a fresh name is
// not marked as already saved.
TEST(SavedFiles, SaveCreatesTheFolderChain) {
  testing::TempDir dir;
  const stdfs::path folder = dir / "a" / "b" / "2024-05";
  auto saved = save_file(folder, "stmt.pdf", "bytes");
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  EXPECT_EQ(saved->path, folder / "stmt.pdf");
  EXPECT_FALSE(saved->already);
  EXPECT_EQ(contents(folder / "stmt.pdf"), "bytes");
}

// Names are tried in order: "stmt.pdf", then "stmt (2).pdf", "stmt (3).pdf" and so on. The search
// stops at the first name that is free or holds equal bytes, so a later "stmt (3).pdf" with equal
// bytes is never reached when "stmt (2).pdf" is free. The number goes before the last extension
// only; a name with no extension or only a leading dot gets it at the end.
TEST(SavedFiles, SaveNumbersAndRecognisesEqualBytes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> existing;  // file name, content
    std::string save_as;
    std::string bytes;
    std::string expected_name;
    bool already;
  };
  const Case cases[] = {
      {"equal bytes", {{"stmt.pdf", "same"}}, "stmt.pdf", "same", "stmt.pdf", true},
      {"first free name, not a later equal file",
       {{"stmt.pdf", "other"}, {"stmt (3).pdf", "new"}},
       "stmt.pdf",
       "new",
       "stmt (2).pdf",
       false},
      {"equal bytes under a numbered name",
       {{"stmt.pdf", "a"}, {"stmt (2).pdf", "b"}},
       "stmt.pdf",
       "b",
       "stmt (2).pdf",
       true},
      {"number before the last extension",
       {{"archive.tar.pdf", "x"}},
       "archive.tar.pdf",
       "y",
       "archive.tar (2).pdf",
       false},
      {"no extension", {{"statement", "x"}}, "statement", "y", "statement (2)", false},
      {"leading dot only", {{".pdf", "x"}}, ".pdf", "y", ".pdf (2)", false},
      {"empty bytes differ from content", {{"s.csv", "x"}}, "s.csv", "", "s (2).csv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const auto& [name, content] : c.existing) testing::put_file(dir / name, content);
    auto saved = save_file(dir.path(), c.save_as, c.bytes);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->path, dir / c.expected_name);
    EXPECT_EQ(saved->already, c.already);
    EXPECT_EQ(contents(saved->path), c.bytes);
    // Every file that was there before keeps its content.
    for (const auto& [name, content] : c.existing) EXPECT_EQ(contents(dir / name), content);
  }
}

TEST(SavedFiles, ASaveFailingAtAnyCallStoresTheWholeFileOrNothing) {
  testing::TempDir dir;
  const stdfs::path folder = dir / "Bank" / "2024-05";
  const std::string bytes(200000, 's');
  // With stop, the save is cut off at the failing call as a crash would; otherwise the call
  // returns an error to the save.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there" : "failure answered");
    // Starts as an error, so a run that never assigns it counts as a failed save.
    Result<SavedPath> outcome = AppError::invalid("not run");
    const int points = testing::for_every_failure_point(
        "saved statement file", testing::kEveryFsCall, stop,
        [&] {
          // Each run starts again from a folder holding only "stmt.pdf" with other bytes, so a
          // successful save must go to "stmt (2).pdf".
          stdfs::remove_all(dir.path());
          testing::put_file(folder / "stmt.pdf", "other");
        },
        [&] { outcome = save_file(folder, "stmt.pdf", bytes); },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          // Point 0 is expected to succeed; it is the run in which no call fails.
          if (k == 0) {
            EXPECT_TRUE(outcome.ok());
          }
          // Whatever call fails, the existing file keeps its bytes, and the new name holds either
          // all 200000 bytes or nothing at all.
          EXPECT_EQ(*fs::read_file(folder / "stmt.pdf"), "other");
          if (outcome.ok()) {
            EXPECT_EQ(outcome->path, folder / "stmt (2).pdf");
            EXPECT_EQ(*fs::read_file(folder / "stmt (2).pdf"), bytes);
          } else {
            EXPECT_FALSE(stdfs::exists(folder / "stmt (2).pdf"));
          }
          // A save that failed leaves no temporary file behind (a stop leaves it as a crash would).
          int visible = 0;
          int hidden = 0;
          // Names starting with a dot are counted as temporary files. The visible count is the old
          // file, plus the new one after a success.
          for (const auto& entry : stdfs::directory_iterator(folder))
            ++(entry.path().filename().string().starts_with('.') ? hidden : visible);
          EXPECT_EQ(visible, outcome.ok() ? 2 : 1);
          if (!stop && !outcome.ok()) {
            EXPECT_EQ(hidden, 0);
          }
        });
    EXPECT_GE(points, 5);  // create, write, sync, close, link
  }
}

TEST(SavedFiles, SaveTreatsEveryOtherEntryAtANameAsTaken) {
  // What stands at "stmt.pdf" before "new" is saved there. Only a plain file with equal bytes is
  // the same statement; a link (dangling or not) or a folder takes the name, and nothing is ever
  // written through a link.
  enum class At {
    kSameFile,
    kOtherFile,
    kDanglingLink,
    kLinkToEqualFile,
    kLinkToOtherFile,
    kFolder
  };
  struct Case {
    const char* name;
    At at;
    std::string expected_name;
    bool already;
  };
  const Case cases[] = {
      {"same content", At::kSameFile, "stmt.pdf", true},
      {"other content", At::kOtherFile, "stmt (2).pdf", false},
      {"dangling link", At::kDanglingLink, "stmt (2).pdf", false},
      {"link to a file with equal bytes", At::kLinkToEqualFile, "stmt (2).pdf", false},
      {"link to a file with other bytes", At::kLinkToOtherFile, "stmt (2).pdf", false},
      {"folder", At::kFolder, "stmt (2).pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const stdfs::path folder = dir / "save";
    const stdfs::path outside = dir / "outside.pdf";
    stdfs::create_directories(folder);
    switch (c.at) {
      case At::kSameFile: testing::put_file(folder / "stmt.pdf", "new"); break;
      case At::kOtherFile: testing::put_file(folder / "stmt.pdf", "old"); break;
      // The link's target does not exist, so writing through the link would create outside.pdf.
      case At::kDanglingLink: stdfs::create_symlink(outside, folder / "stmt.pdf"); break;
      case At::kLinkToEqualFile:
        testing::put_file(outside, "new");
        stdfs::create_symlink(outside, folder / "stmt.pdf");
        break;
      case At::kLinkToOtherFile:
        testing::put_file(outside, "old");
        stdfs::create_symlink(outside, folder / "stmt.pdf");
        break;
      case At::kFolder: stdfs::create_directories(folder / "stmt.pdf"); break;
    }
    auto saved = save_file(folder, "stmt.pdf", "new");
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->path, folder / c.expected_name);
    EXPECT_EQ(saved->already, c.already);
    EXPECT_EQ(contents(saved->path), "new");
    // The saved path is a plain file, never a link, whatever stood at the name before.
    EXPECT_FALSE(stdfs::is_symlink(saved->path));
    // The link's target is neither created nor changed.
    if (c.at == At::kDanglingLink) {
      EXPECT_FALSE(stdfs::exists(outside));
    }
    if (c.at == At::kLinkToOtherFile) {
      EXPECT_EQ(contents(outside), "old");
    }
  }
}

TEST(SavedFiles, SaveSkipsALinkToItself) {
  testing::TempDir dir;
  testing::put_file(dir / "stmt.pdf", "other");
  // A link that points at itself cannot be resolved; like every link it takes the name.
  stdfs::create_symlink(dir / "stmt (2).pdf", dir / "stmt (2).pdf");
  auto saved = save_file(dir.path(), "stmt.pdf", "new");
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  // Both "stmt.pdf" (other bytes) and the self-link "stmt (2).pdf" are taken, so the third name is
  // used.
  EXPECT_EQ(saved->path, dir / "stmt (3).pdf");
}

// Whatever the name, the stored file lands directly in the folder. For example "/etc/passwd" is
// stored as "_etc_passwd", "../x.pdf" as "_x.pdf", and an empty name or ".." as "unnamed".
TEST(SavedFiles, HostileNamesStayInsideTheFolder) {
  struct Case {
    std::string name;
    std::string stored;
  };
  // The explicit length 7 keeps the NUL byte in the name, where a plain literal would end the
  // string at it.
  const Case cases[] = {
      {"../x.pdf", "_x.pdf"}, {"a/b.pdf", "a_b.pdf"}, {std::string("a\0b.pdf", 7), "a_b.pdf"},
      {"..", "unnamed"},      {"", "unnamed"},        {"/etc/passwd", "_etc_passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    testing::TempDir dir;
    const stdfs::path folder = dir / "save";
    auto saved = save_file(folder, c.name, "bytes");
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->path, folder / c.stored);
    EXPECT_EQ(contents(folder / c.stored), "bytes");
    // Nothing but the one file appeared anywhere in the tree.
    size_t files = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) ++files;
    EXPECT_EQ(files, 1u);
  }
}

// Two threads save different bytes under the same name at the same time. Each must land in its own
// file with its own bytes, so neither may overwrite or claim the other's name; twenty rounds give
// the race several chances to show.
TEST(SavedFiles, ConcurrentSavesOfDifferentBytesKeepBoth) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    testing::TempDir dir;
    Result<SavedPath> first = AppError::invalid("not run");
    Result<SavedPath> second = AppError::invalid("not run");
    std::thread a([&] { first = save_file(dir.path(), "stmt.pdf", "first"); });
    std::thread b([&] { second = save_file(dir.path(), "stmt.pdf", "second"); });
    a.join();
    b.join();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->path, second->path);
    EXPECT_EQ(contents(first->path), "first");
    EXPECT_EQ(contents(second->path), "second");
  }
}

// The account's folder has spaces around it that must be trimmed. Files are stored under that
// folder, then the institution, then the month, as month shows.
TEST(SavedFiles, AddFile) {
  testing::TempDir dir;
  const auto account = account_with("Personal", "me@x.org", "  " + (dir / "St").string() + " ");
  const auto sender = sender_with("First Bank", "b@bank");
  const stdfs::path month = dir / "St" / "First Bank" / "2024-03";
  testing::put_file(dir / "in" / "Personal - First Bank - March.pdf", "pdf-1");
  testing::put_file(dir / "in" / "March.pdf", "pdf-2");
  testing::put_file(dir / "in" / "notes.txt", "x");
  // Past the statement size limit, without writing 64 MiB: the file is sparse.
  testing::put_file(dir / "in" / "big.csv", "a,b\n");
  // 64 << 20 is 67108864 bytes; one byte more puts the file just past the limit.
  stdfs::resize_file(dir / "in" / "big.csv", (64u << 20) + 1);

  struct Case {
    const char* local;
    const char* month;
    SaveStatus save;
    std::optional<std::string> path;
    std::optional<std::string> message;
  };
  // Rows run in order against one folder, so each sees what earlier rows saved. The second row's
  // March.pdf is named after the account and sender and gets " (2)" because the first row's file
  // holds other bytes; the third row finds equal bytes and reports it as already saved.
  const Case cases[] = {
      {"Personal - First Bank - March.pdf", "2024-03", SaveStatus::kSaved,
       (month / "Personal - First Bank - March.pdf").string(), std::nullopt},
      {"March.pdf", "2024-03", SaveStatus::kSaved,
       (month / "Personal - First Bank - March (2).pdf").string(), std::nullopt},
      {"Personal - First Bank - March.pdf", "2024-03", SaveStatus::kAlreadySaved,
       (month / "Personal - First Bank - March.pdf").string(), std::nullopt},
      {"notes.txt", "2024-03", SaveStatus::kFailed, std::nullopt, "Not a PDF, CSV or Excel file"},
      {"gone.txt", "2024-03", SaveStatus::kFailed, std::nullopt, "Not a PDF, CSV or Excel file"},
      {"gone.pdf", "2024-03", SaveStatus::kFailed, std::nullopt,
       "Could not read it: No such file or directory (os error 2)"},
      // Such a file was copied first and then refused at every update.
      {"big.csv", "2024-03", SaveStatus::kFailed, std::nullopt,
       "Could not read it: the statement file 'big.csv' is larger than the limit of 64 MiB"},
      {"March.pdf", "../..", SaveStatus::kSaved,
       (dir / "St" / "First Bank" / "_" / "Personal - First Bank - March.pdf").string(),
       std::nullopt},
  };
  // A missing .txt is refused by its type before any read, while a missing .pdf fails when it is
  // read. A month of "../.." is stored as the folder "_" under the institution.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    const FetchedFile got = add_file(account, sender, c.month, dir / "in" / c.local);
    EXPECT_EQ(got.save, c.save);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.message, c.message);
    // Every outcome, failed or not, carries the local file name, the sender and the institution,
    // and none has a received time.
    EXPECT_EQ(got.file_name, c.local);
    EXPECT_EQ(got.sender_id, "snd");
    EXPECT_EQ(got.sender, "b@bank");
    EXPECT_EQ(got.institution, "First Bank");
    EXPECT_FALSE(got.received.has_value());
  }
  // The oversized file left nothing under the name it would have been saved as.
  EXPECT_FALSE(stdfs::exists(month / "Personal - First Bank - big.csv"));
}

// A 400-character attachment name failed the save with "File name too long": the name is cut to
// what the file system takes, its extension kept, numbered names included.
TEST(SavedFiles, SaveShortensANameTooLongForTheFileSystem) {
  testing::TempDir dir;
  // "Kontoauszug " plus 200 x's, a space, three two-byte characters and 200 y's makes 419 bytes
  // before ".pdf", far over a 255-byte name.
  const std::string stem =
      "Kontoauszug " + std::string(200, 'x') + " \u00e4\u00e4\u00e4" + std::string(200, 'y');
  const std::string name = stem + ".pdf";
  auto first = save_file(dir.path(), name, "one");
  ASSERT_TRUE(first.ok()) << first.error().display();
  const std::string stored = first->path.filename().string();
  // The stored name leaves room for what AtomicFile adds to form its temporary name, so that the
  // temporary name also fits in 255 bytes.
  EXPECT_LE(stored.size(), 255u - fs::AtomicFile::kTempNameExtra);
  // The name is cut to fit, not cut away: more than 200 bytes remain, and both its start and its
  // extension are kept.
  EXPECT_GT(stored.size(), 200u);
  EXPECT_TRUE(stored.ends_with(".pdf"));
  EXPECT_TRUE(stored.starts_with("Kontoauszug xxx"));
  EXPECT_EQ(contents(first->path), "one");

  // The same long name with equal bytes maps to the same shortened name and is recognised as
  // already saved.
  auto again = save_file(dir.path(), name, "one");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->already);
  EXPECT_EQ(again->path, first->path);

  // Other bytes get a numbered name, shortened so that " (2).pdf" still fits within the limit.
  auto other = save_file(dir.path(), name, "two");
  ASSERT_TRUE(other.ok()) << other.error().display();
  const std::string numbered = other->path.filename().string();
  EXPECT_LE(numbered.size(), 255u - fs::AtomicFile::kTempNameExtra);
  EXPECT_TRUE(numbered.ends_with(" (2).pdf")) << numbered;
  EXPECT_EQ(contents(other->path), "two");
}

}  // namespace
}  // namespace odk::mail::fetch
