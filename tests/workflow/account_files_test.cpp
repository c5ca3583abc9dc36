/*
 * Tests how an account's saved statement files follow a change of its label or save folder.
 * planned_moves compares the account before and after the change and yields FileMove pairs only
 * for files carrying the old file prefix. move_saved_files carries those pairs out through the
 * shared store and returns a MoveReport with a moved count and problem texts, and each moved
 * file's statement row must point at its new path. save_account reports the pending moves first
 * and moves only when asked again with confirmation. File system override tests force renames
 * across folders to fail with EXDEV and fail chosen calls, so the copy-then-remove path can be
 * checked.
 */
#include "workflow/account_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger_fixture.h"
#include "store/statements.h"
#include "support/faulty_fs.h"
#include "support/files.h"
#include "support/memory_secrets.h"
#include "util/fs.h"
#include "util/text.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;

// Relies on the ledger fixture for db(), sql(), quoted(), store_, dir_ and app_folder(). The
// helpers below only build inputs and read results back.
class AccountFiles : public testing::LedgerFixture {
 protected:
  // The ids are fixed, so the before and after accounts built here are the same account. The one
  // sender's institution "Bank" gives the folder <folder>/Bank/<month>/ and names such as "<label>
  // - Bank - May.pdf" that the tests expect.
  config::EmailAccount account(const std::string& label, const stdfs::path& folder) const {
    config::EmailAccount a;
    a.id = "a1";
    a.label = label;
    a.email = "me@example.org";
    a.save_path = text::path_text(folder);
    config::WatchedSender s;
    s.id = "s1";
    s.address = "bank@example.org";
    s.institution = "Bank";
    a.senders.push_back(s);
    return a;
  }
  std::string read(const stdfs::path& path) {
    // An unreadable file is recorded as a test failure and yields an empty string, so later
    // comparisons fail instead of crashing.
    auto text = fs::read_file(path);
    EXPECT_TRUE(text.ok()) << path;
    return text.ok() ? *text : std::string();
  }
  std::string stored_path(const std::string& hash) {
    // Looks up the statement row by its hash. A missing row or a failed query fails the test and
    // returns an empty path.
    auto stored = store::stored_file_of(db(), hash);
    EXPECT_TRUE(stored.ok() && stored->has_value()) << hash;
    return stored.ok() && *stored ? (*stored)->file_path : std::string();
  }
  void add_stored(const std::string& hash, const stdfs::path& path) {
    // Writes the statements row directly, with the hash as its key and the path's last part as
    // file_name, so the tests can check that a move rewrites file_path.
    sql("INSERT INTO statements (file_hash, file_path, file_name, plugin, parsed_at) VALUES (" +
        quoted(hash) + ", " + quoted(text::path_text(path)) + ", " +
        quoted(text::path_text(path.filename())) + ", 'p.yaml', 'now')");
  }
  stdfs::path old_root() const { return app_folder() / "Statements"; }
  // Stands for a save folder that the user changed.
  stdfs::path new_root() const { return app_folder() / "Elsewhere"; }
};

TEST_F(AccountFiles, ALabelOrFolderChangeMovesTheSavedFilesAndTheStoredPaths) {
  struct Case {
    const char* name;
    std::string label;
    bool new_folder;
    std::string new_name;  // empty: nothing moves
  };
  // Every case starts from the label "Home" in old_root. "label made safe" expects the surrounding
  // spaces and the trailing dot dropped and the slash turned into an underscore, so "  A/B. "
  // becomes "A_B". "neither" changes nothing and must plan no move.
  const Case cases[] = {
      {"label", "Work", false, "Work - Bank - May.pdf"},
      {"folder", "Home", true, "Home - Bank - May.pdf"},
      {"both", "Work", true, "Work - Bank - May.pdf"},
      {"label made safe", "  A/B. ", false, "A_B - Bank - May.pdf"},
      {"neither", "Home", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const config::EmailAccount before = account("Home", old_root());
    const config::EmailAccount after = account(c.label, c.new_folder ? new_root() : old_root());
    const stdfs::path saved = old_root() / "Bank" / "2024-05" / "Home - Bank - May.pdf";
    const stdfs::path other = old_root() / "Bank" / "2024-05" / "Other - Bank - May.pdf";
    testing::put_file(saved, std::string("statement ") + c.name);
    testing::put_file(other, "another account's file");
    // The case name doubles as the file hash, so each iteration's row can be told apart from the
    // rows the earlier cases left behind.
    add_stored(c.name, saved);

    const std::vector<FileMove> moves = planned_moves(before, after);
    if (c.new_name.empty()) {
      EXPECT_TRUE(moves.empty());
    } else {
      const stdfs::path target =
          (c.new_folder ? new_root() : old_root()) / "Bank" / "2024-05" / c.new_name;
      // Exactly one move is expected: to the same Bank/2024-05 folder under the target root, with
      // the new prefix.
      ASSERT_EQ(moves, (std::vector<FileMove>{{saved, target}}));
      const MoveReport report = move_saved_files(store_, moves);
      EXPECT_EQ(report.moved, 1U);
      EXPECT_TRUE(report.problems.empty());
      EXPECT_FALSE(stdfs::exists(saved));
      EXPECT_EQ(read(target), std::string("statement ") + c.name);
      EXPECT_EQ(stored_path(c.name), text::path_text(target));
      stdfs::remove(target);
    }
    EXPECT_EQ(read(other), "another account's file");
    // Clears the month folder, so the next case starts without the files of this one.
    stdfs::remove_all(old_root() / "Bank");
  }
}

TEST_F(AccountFiles, AnOccupiedNewNameLeavesTheFileWhereItWas) {
  const stdfs::path saved = old_root() / "Bank" / "2024-05" / "Home - Bank - May.pdf";
  const stdfs::path taken = old_root() / "Bank" / "2024-05" / "Work - Bank - May.pdf";
  const stdfs::path free = old_root() / "Bank" / "2024-06" / "Home - Bank - June.pdf";
  testing::put_file(saved, "may");
  testing::put_file(taken, "someone else's");
  testing::put_file(free, "june");
  add_stored("may", saved);
  add_stored("june", free);

  // Both the May and the June file carry the "Home" prefix, so two moves are planned. Only the May
  // target is already taken.
  const auto moves = planned_moves(account("Home", old_root()), account("Work", old_root()));
  ASSERT_EQ(moves.size(), 2U);
  const MoveReport report = move_saved_files(store_, moves);
  // One blocked move does not stop the other. June still moves, while May stays in place and keeps
  // its stored path.
  EXPECT_EQ(report.moved, 1U);
  ASSERT_EQ(report.problems.size(), 1U);
  EXPECT_EQ(report.problems[0], text::path_text(saved) + " was not moved: " +
                                    text::path_text(taken) + " already exists");
  EXPECT_EQ(read(saved), "may");
  EXPECT_EQ(read(taken), "someone else's");
  EXPECT_EQ(stored_path("may"), text::path_text(saved));
  EXPECT_EQ(stored_path("june"),
            text::path_text(old_root() / "Bank" / "2024-06" / "Work - Bank - June.pdf"));
}

TEST_F(AccountFiles, SavingAsksBeforeTheFilesMoveAndMovesThemOnceAllowed) {
  config::EmailAccount home = account("Home", old_root());
  home.username = "me";
  home.imap_host = "imap.example.org";
  home.imap_port = 993;
  home.mailbox = "INBOX";
  ASSERT_TRUE(store_.lock()->upsert(home).ok());
  const stdfs::path saved = old_root() / "Bank" / "2024-05" / "Home - Bank - May.pdf";
  testing::put_file(saved, "may");
  add_stored("may", saved);
  testing::MemorySecretBackend backend;
  config::Secrets secrets(backend);

  config::EmailAccount work = home;
  work.label = "Work";
  work.save_path = text::path_text(new_root());
  config::EmailAccount refused = work;
  // A mailbox made only of a space counts as missing. The error comes back before any file is
  // counted or moved.
  refused.mailbox = " ";
  auto bad = workflow::save_account(store_, secrets, {refused, std::nullopt});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "Mailbox is required");

  // Without the third field the save is not confirmed. It only reports one file to move and the
  // destination folder, and leaves both the stored label "Home" and the file unchanged.
  auto asked = workflow::save_account(store_, secrets, {work, std::nullopt});
  ASSERT_TRUE(asked.ok()) << asked.error().display();
  EXPECT_EQ(asked->files_to_move, 1U);
  EXPECT_EQ(asked->move_folder, text::path_text(new_root()));
  EXPECT_EQ(config::list_accounts(store_).at(0).label, "Home");
  EXPECT_TRUE(stdfs::exists(saved));

  // The third field set to true confirms the move. The account is then saved, the file moves, and
  // files_to_move comes back zero or empty.
  auto confirmed = workflow::save_account(store_, secrets, {work, std::nullopt, true});
  ASSERT_TRUE(confirmed.ok()) << confirmed.error().display();
  EXPECT_FALSE(confirmed->files_to_move);
  ASSERT_TRUE(confirmed->moved);
  EXPECT_EQ(confirmed->moved->moved, 1U);
  EXPECT_EQ(config::list_accounts(store_).at(0).label, "Work");
  const stdfs::path target = new_root() / "Bank" / "2024-05" / "Work - Bank - May.pdf";
  EXPECT_EQ(read(target), "may");
  EXPECT_EQ(stored_path("may"), text::path_text(target));
}

// A rename from one folder into another answers EXDEV, as when the save folder moves to another
// disk; the other calls fail as the fault file system says.
class CrossDevice : public testing::FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  int rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // A rename within one folder goes to the fault file system. Any rename into another folder
    // gets EXDEV, so every move planned in these tests, which always changes the root, has to take
    // the copy path.
    if (from.parent_path() != to.parent_path()) return EXDEV;
    return FaultyFileSystem::rename_new(from, to);
  }
};

// A memory file system on another device than the test's folder, when the machine has one.
std::optional<stdfs::path> other_device_folder(const stdfs::path& beside) {
  struct stat here {
  }, there{};
  // Returns nullopt when either stat fails, when both paths share a device, or when /dev/shm is
  // not writable. The caller then skips the real cross-device case.
  if (::stat(beside.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return std::nullopt;
  if (here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) return std::nullopt;
  std::string pattern = "/dev/shm/odk-test-XXXXXX";
  // mkdtemp replaces the X's in the buffer itself, so pattern now holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return stdfs::path(pattern);
}

// A save folder moved to another file system kept every file behind ("Invalid cross-device
// link"), so the account's statements disappeared: they are copied there and removed from the
// old place once their copy is whole.
TEST_F(AccountFiles, AFolderOnAnotherFileSystemGetsTheFilesCopied) {
  const stdfs::path saved = old_root() / "Bank" / "2024-05" / "Home - Bank - May.pdf";
  const std::string content(300000, 'm');
  // Moves the Home file into a Work name under root and checks the full outcome. The source must
  // be gone, the content whole, the stored path updated, and the target folder must hold only the
  // moved file.
  const auto check_moved = [&](const stdfs::path& root) {
    const auto moves = planned_moves(account("Home", old_root()), account("Work", root));
    ASSERT_EQ(moves.size(), 1U);
    const MoveReport report = move_saved_files(store_, moves);
    EXPECT_EQ(report.moved, 1U);
    EXPECT_TRUE(report.problems.empty()) << (report.problems.empty() ? "" : report.problems[0]);
    const stdfs::path target = root / "Bank" / "2024-05" / "Work - Bank - May.pdf";
    EXPECT_FALSE(stdfs::exists(saved));
    EXPECT_TRUE(read(target) == content);
    EXPECT_EQ(stored_path("may"), text::path_text(target));
    // A count of exactly one rules out a partial or temporary copy left beside the moved file.
    EXPECT_EQ(
        std::distance(stdfs::directory_iterator(target.parent_path()), stdfs::directory_iterator()),
        1);
  };
  {
    SCOPED_TRACE("a rename refused as across file systems");
    testing::put_file(saved, content);
    add_stored("may", saved);
    CrossDevice cross({}, 0);
    // While use is in scope, file system calls go through cross.
    fs::FileSystemOverride use(cross);
    check_moved(new_root());
  }
  if (const auto other = other_device_folder(dir_.path())) {
    SCOPED_TRACE("a memory file system");
    testing::put_file(saved, content);
    // The first block moved the file and its row to new_root, so the row is pointed back at the
    // recreated source before the second move.
    sql("UPDATE statements SET file_path = " + quoted(text::path_text(saved)));
    check_moved(*other);
    stdfs::remove_all(*other);
  }
}

// A copy across file systems that fails at any call keeps the file where it was, as it was, and
// leaves nothing at the new place.
TEST_F(AccountFiles, ACopyAcrossFileSystemsThatFailsKeepsTheFile) {
  const stdfs::path saved = old_root() / "Bank" / "2024-05" / "Home - Bank - May.pdf";
  const stdfs::path target = new_root() / "Bank" / "2024-05" / "Work - Bank - May.pdf";
  const std::string content(300000, 'm');
  MoveReport report;
  // The first callback resets the state before each run: it removes the new root and puts the
  // source back. The second callback runs the move with a failure at point k and returns
  // faulty.count(). The third checks the outcome for that point.
  const int points = testing::sweep_failure_points(
      "saved file copied across file systems", false,
      [&] {
        stdfs::remove_all(new_root());
        testing::put_file(saved, content);
      },
      [&](int k) {
        CrossDevice faulty(testing::kEveryFsCall, k);
        fs::FileSystemOverride use(faulty);
        report = move_saved_files(
            store_, planned_moves(account("Home", old_root()), account("Work", new_root())));
        return faulty.count();
      },
      [&](int k) {
        SCOPED_TRACE("failure point " + std::to_string(k));
        // Each failure point must end in one of two whole states: the file fully moved, or the
        // source untouched with one problem naming it.
        if (report.moved == 1) {
          EXPECT_FALSE(stdfs::exists(saved));
          EXPECT_TRUE(read(target) == content);
        } else {
          ASSERT_EQ(report.problems.size(), 1U);
          EXPECT_TRUE(report.problems[0].starts_with(text::path_text(saved) + " was not moved: "))
              << report.problems[0];
          EXPECT_TRUE(read(saved) == content);
          std::error_code ec;
          // With the error_code overload, a folder that does not exist reads as not empty. This
          // check therefore expects the target folder to be present and empty.
          EXPECT_TRUE(stdfs::is_empty(target.parent_path(), ec)) << target;
        }
      });
  EXPECT_GE(points, 4);  // create, write, sync, close at least
}

}  // namespace
}  // namespace odk::workflow
