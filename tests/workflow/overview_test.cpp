/*
 * Tests overview(), which builds one StatementEntry per saved file, stored statement or empty
 * month for each account and sender. Files count only inside month folders named like 2024-05, and
 * only when they carry the account-and-sender prefix. Stored statements and read failures are
 * joined to files by the path's last parts: sender folder, month and name. Months with no file,
 * from a sender's oldest valid month up to the current month, are filled in as missing, and the
 * current month as expected. Entries are sorted newest month first, then by account, institution
 * and file name. The file also tests stored() and how database errors end the overview.
 */
#include "workflow/overview.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/statement_layout.h"
#include "store/schema.h"
#include "store/statements.h"
#include "store/store_fixture.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;
using testing::output_of;
using testing::put_file;

config::WatchedSender sender_of(std::string id, std::string institution,
                                std::optional<std::string> parser = "bank-parser.yaml") {
  config::WatchedSender sender;
  sender.id = std::move(id);
  sender.address = "statements@" + sender.id + ".example";
  sender.institution = std::move(institution);
  sender.parser_plugin = std::move(parser);
  return sender;
}

// Declared ahead so the fixture can name check_walks before WalkCase is defined.
struct WalkCase;

class OverviewTest : public ::testing::Test {
 protected:
  config::EmailAccount account_of(std::string id, std::string label,
                                  std::vector<config::WatchedSender> senders) {
    config::EmailAccount account;
    account.id = std::move(id);
    account.label = std::move(label);
    account.email = account.id + "@mail.example";
    // The spaces around the save path make every test also require that overview trims it before
    // looking for folders. Each account id gets its own folder under Statements.
    account.save_path = "  " + text::path_text(dir_ / "Statements" / account.id) + " ";
    account.senders = std::move(senders);
    return account;
  }

  // The path of a saved statement: the account's and sender's prefix followed by `name`.
  stdfs::path saved(const config::EmailAccount& account, size_t sender, std::string_view month,
                    std::string_view name) {
    // at() throws for a sender index the account lacks.
    const auto& watched = account.senders.at(sender);
    return config::sender_folder(account, watched) / month /
           (config::file_prefix(account, watched) + std::string(name));
  }

  stdfs::path put(const config::EmailAccount& account, size_t sender, std::string_view month,
                  std::string_view name) {
    const stdfs::path path = saved(account, sender, month, name);
    put_file(path, "statement bytes of " + path.string());
    return path;
  }

  store::Connection& db() {
    // The connection is opened only on first use. Tests that never call db() or store() therefore
    // run the overview with no database at all.
    if (!conn_) {
      auto opened = store::open(dir_ / "Statements" / "transactions.sqlite");
      EXPECT_TRUE(opened.ok()) << opened.error().display();
      conn_.emplace(std::move(*opened));
    }
    return *conn_;
  }

  // Stores a statement for `path` whose rows carry these dates; returns its id.
  int64_t store(const stdfs::path& path, const std::vector<std::string>& dates) {
    std::vector<testing::RowSpec> rows;
    // Each date becomes one row with amount -1.0, so the row count equals the number of dates.
    for (const std::string& date : dates) rows.push_back({date, "row", -1.0});
    // The file hash is made from the path text, and the new id is read back by that same hash.
    auto saved = store::save(db(), store::file_hash(path.string()), path, "bank-parser.yaml",
                             output_of(rows));
    EXPECT_TRUE(saved.ok()) << saved.error().display();
    return testing::query_count(db(),
                                fmt::format("SELECT id FROM statements WHERE file_hash = '{}'",
                                            store::file_hash(path.string())));
  }

  std::vector<StatementEntry> run(const std::vector<config::EmailAccount>& accounts,
                                  const store::pipeline::FailureMap& failures = {},
                                  std::string_view current = "2024-06") {
    // A null connection is passed when no test step opened the database. The default current month
    // is 2024-06.
    auto result = overview(accounts, conn_ ? &*conn_ : nullptr, failures, current);
    EXPECT_TRUE(result.ok()) << result.error().display();
    return result.ok() ? *result : std::vector<StatementEntry>{};
  }

  void check_walks(const std::vector<WalkCase>& cases);

  testing::TempDir dir_;
  std::optional<store::Connection> conn_;
};

// "month status fileName" per entry, "-" for no file name.
std::vector<std::string> lines(const std::vector<StatementEntry>& entries) {
  std::vector<std::string> out;
  for (const StatementEntry& e : entries)
    out.push_back(
        fmt::format("{} {} {}", e.month, status_word(e.status), e.file_name.value_or("-")));
  return out;
}

using Lines = std::vector<std::string>;

TEST_F(OverviewTest, EntryJsonHasItsKeysInOrder) {
  const auto account = account_of("acc", "Personal", {sender_of("s1", "First Bank")});
  const stdfs::path path = put(account, 0, "2024-05", "may.pdf");
  // Three dates give rows 3. The dates reach into April, yet the expected dataMonth is 2024-05.
  const int64_t id = store(path, {"2024-04-30", "2024-05-02", "2024-05-01"});

  // The current month equals the file's month, so no expected or missing entries are added.
  const auto entries = run({account}, {}, "2024-05");
  ASSERT_EQ(entries.size(), 1u);
  const Json expected = {
      {"accountId", "acc"},
      {"account", "Personal"},
      {"senderId", "s1"},
      {"institution", "First Bank"},
      {"sender", "statements@s1.example"},
      {"month", "2024-05"},
      {"status", "read"},
      {"fileName", "Personal - First Bank - may.pdf"},
      {"path", text::path_text(path)},
      {"rows", 3},
      {"statementId", id},
      {"dataMonth", "2024-05"},
      {"note", nullptr},
      {"parser", "bank-parser.yaml"},
  };
  EXPECT_EQ(json::dump(Json(entries.front())), json::dump(expected));
}

TEST_F(OverviewTest, StatusOfAFileFollowsStoreFailuresAndParser) {
  // Each case: a sender whose one file in 2024-06 is stored or not, has a failure or not.
  struct Case {
    const char* name;
    bool stored;
    bool failed;
    std::optional<std::string> parser;
    EntryStatus status;
    std::optional<std::string> note;
  };
  // A stored statement wins over a failure: "stored and failed" is read with no note. "no parser
  // linked" is noted only for unread files, and an empty parser string counts as none.
  const Case cases[] = {
      {"stored", true, false, "p-parser.yaml", EntryStatus::kRead, std::nullopt},
      {"stored and failed", true, true, "p-parser.yaml", EntryStatus::kRead, std::nullopt},
      {"failed", false, true, "p-parser.yaml", EntryStatus::kFailed, "could not read it"},
      {"failed without parser", false, true, std::nullopt, EntryStatus::kFailed,
       "could not read it"},
      {"unread", false, false, "p-parser.yaml", EntryStatus::kArrived, std::nullopt},
      {"unread without parser", false, false, std::nullopt, EntryStatus::kArrived,
       "no parser linked"},
      {"unread with empty parser", false, false, "", EntryStatus::kArrived, "no parser linked"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("s{}", ++n);
    const auto account = account_of("acc", "Personal", {sender_of(id, "Bank " + id, c.parser)});
    const stdfs::path path = put(account, 0, "2024-06", "jun.pdf");
    if (c.stored) store(path, {"2024-06-03"});
    store::pipeline::FailureMap failures;
    if (c.failed)
      failures[fmt::format("Bank {}/2024-06/Personal - Bank {} - jun.pdf", id, id)] =
          "could not read it";

    const auto entries = run({account}, failures);
    ASSERT_EQ(entries.size(), 1u);
    const StatementEntry& e = entries.front();
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.note, c.note);
    EXPECT_EQ(e.path, text::path_text(path));
    EXPECT_EQ(e.statement_id.has_value(), c.stored);
    EXPECT_EQ(e.rows, c.stored ? 1u : 0u);
    EXPECT_EQ(e.data_month, c.stored ? std::optional<std::string>("2024-06") : std::nullopt);
    // An empty parser string is reported as no parser.
    EXPECT_EQ(e.parser, c.parser && !c.parser->empty() ? c.parser : std::nullopt);
  }
}

TEST_F(OverviewTest, StoredStatementWhoseFileIsGone) {
  const auto account = account_of("acc", "Personal", {sender_of("s1", "First Bank")});
  // Stored but never written to disk. The entry must come from the database alone.
  const int64_t gone = store(saved(account, 0, "2024-04", "apr.pdf"), {"2024-03-28", "2024-04-02"});
  // A statement of this sender's folder and month, but without its prefix, is someone else's.
  store(saved(account, 0, "2024-04", "x.pdf").parent_path() / "Other - First Bank - x.pdf",
        {"2024-04-01"});
  // Lies outside the sender's folder, so it matches no entry even though its prefix is right.
  store(dir_ / "Elsewhere" / "2024-04" / "Personal - First Bank - y.pdf", {"2024-04-01"});

  const auto entries = run({account}, {}, "2024-05");
  // With current 2024-05 and no file in May, an expected entry leads. April comes only from the
  // stored row.
  EXPECT_EQ(lines(entries), (Lines{
                                "2024-05 expected -",
                                "2024-04 read Personal - First Bank - apr.pdf",
                            }));
  const StatementEntry& read = entries.at(1);
  EXPECT_EQ(read.statement_id, gone);
  EXPECT_EQ(read.path, std::nullopt);
  EXPECT_EQ(read.note, "file not in the statements folder");
  EXPECT_EQ(read.rows, 2u);
  EXPECT_EQ(read.data_month, "2024-04");
}

TEST_F(OverviewTest, StoredStatementWithoutRows) {
  const auto account = account_of("acc", "Personal", {sender_of("s1", "First Bank")});
  const stdfs::path path = put(account, 0, "2024-06", "jun.pdf");
  // A statement with no rows is still read, but has zero rows and no data month.
  store(path, {});

  const auto entries = run({account});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, EntryStatus::kRead);
  EXPECT_EQ(entries[0].rows, 0u);
  EXPECT_EQ(entries[0].data_month, std::nullopt);
  EXPECT_TRUE(entries[0].statement_id.has_value());
}

TEST_F(OverviewTest, OnlyPrefixedFilesInMonthFoldersAreListed) {
  const auto account = account_of("acc", "Personal", {sender_of("s1", "First Bank")});
  // Only this file qualifies. The others lack the prefix, sit in "undated", "2024-5" or "2024_05",
  // lie loose in the sender folder, or are files with a month-shaped name.
  put(account, 0, "2024-06", "jun.pdf");
  const stdfs::path folder = config::sender_folder(account, account.senders[0]);
  const std::string prefix = config::file_prefix(account, account.senders[0]);
  put_file(folder / "2024-06" / "jun-unprefixed.pdf", "x");
  put_file(folder / "undated" / (prefix + "undated.pdf"), "x");
  put_file(folder / "2024-5" / (prefix + "short.pdf"), "x");
  put_file(folder / "2024_05" / (prefix + "underscore.pdf"), "x");
  put_file(folder / (prefix + "loose.pdf"), "x");
  put_file(folder / "2024-04.pdf", "x");  // month-shaped name, but not a folder

  EXPECT_EQ(lines(run({account})), (Lines{"2024-06 arrived Personal - First Bank - jun.pdf"}));
}

TEST_F(OverviewTest, SenderWithoutFolderOrStatementsHasNoEntries) {
  const auto account = account_of("acc", "Personal", {sender_of("s1", "First Bank")});
  EXPECT_TRUE(run({account}).empty());
  // Opens an empty database, so the second run checks that a connection without statements also
  // yields nothing.
  db();
  EXPECT_TRUE(run({account}).empty());
}

TEST_F(OverviewTest, EveryEntryOfASenderCarriesItsParser) {
  // Both the label and the institution are blank, so the fallbacks apply to every entry and also
  // to the file prefix.
  const auto account = account_of("acc", "", {sender_of("s1", "  ", "first-parser.yaml")});
  put(account, 0, "2024-04", "apr.pdf");

  const auto entries = run({account});
  // With current 2024-06, the April file leads to May missing and June expected, three entries in
  // all.
  ASSERT_EQ(entries.size(), 3u);
  for (const StatementEntry& e : entries) {
    SCOPED_TRACE(e.month);
    EXPECT_EQ(e.parser, "first-parser.yaml");
    // Blank labels fall back to the e-mail address and the sender's address.
    EXPECT_EQ(e.account, "acc@mail.example");
    EXPECT_EQ(e.institution, "statements@s1.example");
  }
  EXPECT_EQ(lines(entries),
            (Lines{
                "2024-06 expected -",
                "2024-05 missing -",
                "2024-04 arrived acc@mail.example - statements@s1.example - apr.pdf",
            }));
}

// Month folders holding one prefixed file "f.pdf" each, the current month, and the entries.
struct WalkCase {
  const char* name;
  std::vector<std::string> months;
  std::string current;
  Lines expected;
};

void OverviewTest::check_walks(const std::vector<WalkCase>& cases) {
  // Each case gets a new account id and therefore its own folders, so files from one case never
  // reach the next.
  int n = 0;
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto account =
        account_of(fmt::format("acc{}", ++n), "Personal", {sender_of("s1", "First Bank")});
    for (const std::string& month : c.months) put(account, 0, month, "f.pdf");
    EXPECT_EQ(lines(run({account}, {}, c.current)), c.expected);
  }
}

constexpr const char* kFile = "Personal - First Bank - f.pdf";

TEST_F(OverviewTest, MonthsWithoutAStatementAreMissingUpToTheExpectedCurrentMonth) {
  const auto file = [](const char* month) { return fmt::format("{} arrived {}", month, kFile); };
  // For "gaps between files" with files in 2024-01 and 2024-04 and current 2024-06, the walk goes
  // down from June: 06 expected, 05 missing, 04 file, 03 and 02 missing, 01 file. A later folder
  // such as 2024-09 is listed but starts no walk past the current month.
  check_walks({
      {"gaps between files",
       {"2024-01", "2024-04"},
       "2024-06",
       {"2024-06 expected -", "2024-05 missing -", file("2024-04"), "2024-03 missing -",
        "2024-02 missing -", file("2024-01")}},
      {"a file in the current month",
       {"2024-01", "2024-04", "2024-06"},
       "2024-06",
       {file("2024-06"), "2024-05 missing -", file("2024-04"), "2024-03 missing -",
        "2024-02 missing -", file("2024-01")}},
      {"a later month folder is listed, the walk stops at the current month",
       {"2024-05", "2024-09"},
       "2024-06",
       {file("2024-09"), "2024-06 expected -", file("2024-05")}},
      {"across the turn of the year",
       {"2023-11"},
       "2024-02",
       {"2024-02 expected -", "2024-01 missing -", "2023-12 missing -", file("2023-11")}},
      {"a current month that is no month key fills in nothing",
       {"2023-11"},
       "2024-13",
       {file("2023-11")}},
  });
}

TEST_F(OverviewTest, MonthFolderOutsideTheCalendarEndsTheWalk) {
  // A folder named 2024-13 used to start a walk that never reached the current month.
  const auto file = [](const char* month) { return fmt::format("{} arrived {}", month, kFile); };
  // A folder such as 2024-13 or 2023-99 is still listed, sorted by its text, but gives no months
  // to fill in. Only real months such as 2024-04 or 2024-05 start the walk up to June.
  check_walks({
      {"only 2024-13", {"2024-13"}, "2024-06", {file("2024-13")}},
      {"only 2024-00", {"2024-00"}, "2024-06", {file("2024-00")}},
      {"2024-13 beside a real month",
       {"2024-13", "2024-04"},
       "2024-06",
       {file("2024-13"), "2024-06 expected -", "2024-05 missing -", file("2024-04")}},
      {"2023-99 before a real month",
       {"2023-99", "2024-05"},
       "2024-06",
       {"2024-06 expected -", file("2024-05"), file("2023-99")}},
  });
}

TEST_F(OverviewTest, NewestMonthFirstThenAccountThenInstitution) {
  // Accounts given out of order; within a month the account text decides, then the institution.
  const auto zeta = account_of("z", "Zeta", {sender_of("s1", "Bank B"), sender_of("s2", "Bank A")});
  const auto alpha = account_of("a", "Alpha", {sender_of("s3", "Bank C")});
  // Zeta is given first and its senders are in the order Bank B then Bank A. The expected order
  // shows both sorted by text.
  for (const auto* account : {&zeta, &alpha})
    for (size_t s = 0; s < account->senders.size(); ++s) {
      put(*account, s, "2024-05", "may.pdf");
      put(*account, s, "2024-06", "jun.pdf");
    }

  EXPECT_EQ(lines(run({zeta, alpha})), (Lines{
                                           "2024-06 arrived Alpha - Bank C - jun.pdf",
                                           "2024-06 arrived Zeta - Bank A - jun.pdf",
                                           "2024-06 arrived Zeta - Bank B - jun.pdf",
                                           "2024-05 arrived Alpha - Bank C - may.pdf",
                                           "2024-05 arrived Zeta - Bank A - may.pdf",
                                           "2024-05 arrived Zeta - Bank B - may.pdf",
                                       }));
}

TEST_F(OverviewTest, FilesOfAMonthComeInNameOrder) {
  const auto account = account_of("acc", "Personal", {sender_of("s1", "First Bank")});
  for (const char* name : {"c.pdf", "a.pdf", "B.pdf", "b.pdf"}) put(account, 0, "2024-06", name);
  // "B.pdf" before "a.pdf" shows a case-sensitive byte order, with capitals first.
  EXPECT_EQ(lines(run({account})), (Lines{
                                       "2024-06 arrived Personal - First Bank - B.pdf",
                                       "2024-06 arrived Personal - First Bank - a.pdf",
                                       "2024-06 arrived Personal - First Bank - b.pdf",
                                       "2024-06 arrived Personal - First Bank - c.pdf",
                                   }));
}

TEST_F(OverviewTest, StoredKeysByFailureKeyAndTheLaterRowWins) {
  store::Connection* conn = &db();
  const auto output = output_of({{"2024-05-02", "a", 1.0}, {"2024-04-30", "b", 2.0}});
  // This statement and the next one end in the same sender/month/name parts. The next one, saved
  // later, has one row dated 2024-05-09 and must win the shared key.
  ASSERT_TRUE(store::save(*conn, testing::hash_of('a'), "/home/u/Statements/BankA/2024-05/a.pdf",
                          "p.yaml", output)
                  .ok());
  ASSERT_TRUE(store::save(*conn, testing::hash_of('b'), "/elsewhere/BankA/2024-05/a.pdf", "p.yaml",
                          output_of({{"2024-05-09", "c", 1.0}}))
                  .ok());
  // A path with one part is keyed by its whole text and keeps this output's two rows.
  ASSERT_TRUE(store::save(*conn, testing::hash_of('c'), "loose.pdf", "p.yaml", output).ok());

  auto map = stored(*conn);
  ASSERT_TRUE(map.ok()) << map.error().display();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("BankA/2024-05/a.pdf").rows, 1);
  EXPECT_EQ(map->at("BankA/2024-05/a.pdf").month, "2024-05");
  EXPECT_EQ(map->at("loose.pdf").rows, 2);
}

TEST_F(OverviewTest, DatabaseErrorsEndTheOverview) {
  struct Case {
    const char* name;
    const char* sql;
    std::string error;
  };
  const Case cases[] = {
      {"no tables", "SELECT 1", "no such table: statements"},
      {"unreadable path",
       "CREATE TABLE statements (id INTEGER PRIMARY KEY, file_path);"
       "CREATE TABLE transactions (id INTEGER PRIMARY KEY, statement_id, date);"
       "INSERT INTO statements VALUES (1, x'00ff');",
       "Invalid column type at index 1, name file_path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // open_plain runs only the case's SQL, as "no such table" in the first case shows, so each
    // case sets up its own broken schema.
    auto conn = store::Connection::open_plain(dir_ / fmt::format("{}.sqlite", c.name));
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(c.sql).ok());
    // Even with no accounts the stored statements are read, so the database error still surfaces
    // and fails the whole result.
    auto result = overview({}, &*conn, {}, "2024-06");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.error);
  }
}

}  // namespace
}  // namespace odk::workflow
