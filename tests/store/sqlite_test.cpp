/*
 * Tests the store's SQLite connection wrapper, above all its cache of prepared statements. Each
 * test opens a plain connection on a database file in a temporary directory whose table t holds 1,
 * 2 and 3. A statement from prepare_cached that is released must come back reset and unbound, and
 * must give up its read lock. It must also follow schema changes, must not be kept when
 * preparation fails, and must stay with a moved Connection. Two live holders of the same text get
 * separate statements. One test checks that bind_views maps a row of values onto positional
 * parameters.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace odk::store {
namespace {

class StoreSqlite : public ::testing::Test {
 protected:
  // A fatal assertion here stops SetUp, and gtest then skips the test body, so the tests can
  // dereference conn_ without checking it.
  void SetUp() override {
    auto opened = Connection::open_plain(dir_ / "db.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    conn_.emplace(std::move(opened).value());
    ASSERT_TRUE(conn_->exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)").ok());
  }
  Connection& conn() { return *conn_; }

  testing::TempDir dir_;
  // Held in an optional so it is built only once open_plain has succeeded, and so
  // MovedConnectionKeepsItsCache can reset it after moving the connection out.
  std::optional<Connection> conn_;
};

// ?1 comes back as column 1. ?2 is a lower bound that coalesce turns into 0 while unbound, so with
// no bindings the rows are 1, 2, 3; with ?2 = 2 the first row is 2.
constexpr std::string_view kFrom = "SELECT n, ?1 FROM t WHERE n >= coalesce(?2, 0) ORDER BY n";

// If the cached statement came back still bound, the second run would start at 2 and column 1
// would hold "kept?". If it came back unreset, it would go on from its old row.
TEST_F(StoreSqlite, CachedStatementComesBackResetAndUnbound) {
  {
    auto first = conn().prepare_cached(kFrom);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->bind(1, "kept?").ok());
    ASSERT_TRUE(first->bind(2, int64_t{2}).ok());
    ASSERT_TRUE(first->step().value_or(false));
    EXPECT_EQ(first->integer(0).value_or(0), 2);
    // Released in the middle of its rows, with bindings.
  }
  auto again = conn().prepare_cached(kFrom);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->step().value_or(false));
  EXPECT_EQ(again->integer(0).value_or(0), 1);
  EXPECT_TRUE(again->is_null(1));
}

// A row of values goes to the parameters in order, absent optionals as NULL; a value beyond the
// statement's parameters fails the whole bind.
TEST_F(StoreSqlite, BindViewsBindsARowInOrder) {
  // quote() shows each bound value as an SQL literal, so the result exposes the stored type: text
  // quoted with its apostrophe doubled, numbers bare, and an empty optional as NULL.
  auto stmt = conn().prepare(
      "SELECT quote(?1) || ' ' || quote(?2) || ' ' || quote(?3) || ' ' || "
      "quote(?4) || ' ' || quote(?5) || ' ' || quote(?6)");
  ASSERT_TRUE(stmt.ok());
  const std::string text = "it's";
  const std::optional<std::string> none;
  const std::optional<double> half = 0.5;
  ASSERT_TRUE(stmt->bind_views(text, int64_t{7}, 2.5, none, half, std::string_view("v")).ok());
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_EQ(stmt->text(0).value_or(""), "'it''s' 7 2.5 NULL 0.5 'v'");

  auto two = conn().prepare("SELECT ?1, ?2");
  ASSERT_TRUE(two.ok());
  // Three values for two parameters: the third bind gets SQLite's range error, and bind_views
  // reports it as its Status.
  Status beyond = two->bind_views(int64_t{1}, int64_t{2}, int64_t{3});
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().display(), "column index out of range");
}

TEST_F(StoreSqlite, ReleasedCachedReadDoesNotHoldTheDatabase) {
  {
    auto read = conn().prepare_cached("SELECT n FROM t");
    ASSERT_TRUE(read.ok());
    // The step leaves the statement partway through its rows, with a read of t open, when it goes
    // out of scope.
    ASSERT_TRUE(read->step().value_or(false));
  }
  // A read left running would keep its lock and make the other connection's write wait.
  auto other = Connection::open_plain(dir_ / "db.sqlite");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->exec("INSERT INTO t VALUES (4)").ok());
}

TEST_F(StoreSqlite, SameTextHeldTwiceGivesTwoStatements) {
  // outer stays held while it is partway through, at row 1. The cache must therefore hand inner a
  // statement of its own rather than reset the one outer is using.
  auto outer = conn().prepare_cached(kFrom);
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(outer->step().value_or(false));
  {
    auto inner = conn().prepare_cached(kFrom);
    ASSERT_TRUE(inner.ok());
    ASSERT_TRUE(inner->bind(2, int64_t{3}).ok());
    ASSERT_TRUE(inner->step().value_or(false));
    EXPECT_EQ(inner->integer(0).value_or(0), 3);
  }
  // The outer one goes on where it was.
  ASSERT_TRUE(outer->step().value_or(false));
  EXPECT_EQ(outer->integer(0).value_or(0), 2);
}

// The first prepare caches "SELECT * FROM t" while t has one column. After the ALTER, the
// statement from the cache must see the new column, or text(1) would fail and give "?".
TEST_F(StoreSqlite, CachedStatementFollowsSchemaChanges) {
  {
    auto read = conn().prepare_cached("SELECT * FROM t");
    ASSERT_TRUE(read.ok());
  }
  ASSERT_TRUE(conn().exec("ALTER TABLE t ADD COLUMN label TEXT DEFAULT 'x'").ok());
  auto read = conn().prepare_cached("SELECT * FROM t");
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->step().value_or(false));
  EXPECT_EQ(read->text(1).value_or("?"), "x");
}

// The error text is SQLite's own. Once the table exists, the same text must prepare, which it
// could not if the failure had been stored under that text.
TEST_F(StoreSqlite, FailedPrepareIsNotCached) {
  auto broken = conn().prepare_cached("SELECT * FROM missing");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().display(), "no such table: missing");
  ASSERT_TRUE(conn().exec("CREATE TABLE missing (a)").ok());
  EXPECT_TRUE(conn().prepare_cached("SELECT * FROM missing").ok());
}

// The statement is cached through conn_ before the move. The moved-from Connection is then
// destroyed, and the moved one must still prepare and run from its cache.
TEST_F(StoreSqlite, MovedConnectionKeepsItsCache) {
  {
    auto read = conn().prepare_cached("SELECT count(*) FROM t");
    ASSERT_TRUE(read.ok());
  }
  Connection moved = std::move(*conn_);
  conn_.reset();
  auto read = moved.prepare_cached("SELECT count(*) FROM t");
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->step().value_or(false));
  EXPECT_EQ(read->integer(0).value_or(0), 3);
}

}  // namespace
}  // namespace odk::store
