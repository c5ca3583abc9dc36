/*
 * Tests LargerPageCache, a guard that raises the connection's page cache while it lives and
 * restores the earlier setting when the outermost guard ends. In SQLite a negative cache_size is a
 * size in KiB, so -65536 is a KiB limit. The three cases start from the default, a positive page
 * count and a negative KiB size.
 */
#include "store/page_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/schema.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace odk::store {
namespace {

using testing::query_count;

TEST(StoreLargerPageCache, HoldsTheLargerSizeUntilTheOutermostGuardEnds) {
  struct Case {
    const char* name;
    std::optional<int64_t> before;  // the cache size set before the first guard
  } cases[] = {
      {"the default size", std::nullopt}, {"a size in pages", 500}, {"a size in KiB", -4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto opened = open(dir / "db.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    Connection& conn = *opened;
    if (c.before) {
      ASSERT_TRUE(conn.exec("PRAGMA cache_size = " + std::to_string(*c.before)).ok());
    }
    const int64_t before = query_count(conn, "PRAGMA cache_size");
    {
      LargerPageCache outer(conn);
      EXPECT_EQ(query_count(conn, "PRAGMA cache_size"), -65536);
      {
        LargerPageCache inner(conn);
        EXPECT_EQ(query_count(conn, "PRAGMA cache_size"), -65536);
      }
      // The inner guard found the larger size already set and puts nothing back.
      EXPECT_EQ(query_count(conn, "PRAGMA cache_size"), -65536);
    }
    EXPECT_EQ(query_count(conn, "PRAGMA cache_size"), before);
    EXPECT_EQ(before, c.before.value_or(before));
  }
}

}  // namespace
}  // namespace odk::store
