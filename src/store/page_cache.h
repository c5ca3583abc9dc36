// A larger SQLite page cache on one connection for the length of a scope.
#pragma once

#include <cstdint>

#include "store/sqlite.h"

namespace odk::store {

// A page cache of 64 MiB on the connection while it lives, then the size it had. A full
// write-back touches every row and index page of the store at random places; with the default
// cache of 2 MB most of them would be read, written out and read again. A run of many write-backs
// holds one for its whole length, so that the pages stay cached from one statement to the next.
class LargerPageCache {
 public:
  explicit LargerPageCache(Connection& conn);
  ~LargerPageCache();
  LargerPageCache(const LargerPageCache&) = delete;
  LargerPageCache& operator=(const LargerPageCache&) = delete;

 private:
  static constexpr int64_t kCacheSize = -65536;  // in KiB, as SQLite counts a negative size
  Connection& conn_;
  int64_t previous_ = 0;
};

}  // namespace odk::store
