// The larger page cache: set when the guard is made, the previous size put back when it ends.
#include "store/page_cache.h"

#include <fmt/format.h>

namespace odk::store {

LargerPageCache::LargerPageCache(Connection& conn) : conn_(conn) {
  auto stmt = conn_.prepare("PRAGMA cache_size");
  if (stmt && stmt->step().value_or(false)) previous_ = stmt->integer(0).value_or(0);
  // Already this large (a run holds it): nothing to set, nothing to put back.
  if (previous_ == kCacheSize) previous_ = 0;
  if (previous_ != 0) (void)conn_.exec(fmt::format("PRAGMA cache_size = {}", kCacheSize));
}

LargerPageCache::~LargerPageCache() {
  if (previous_ != 0) (void)conn_.exec(fmt::format("PRAGMA cache_size = {}", previous_));
}

}  // namespace odk::store
