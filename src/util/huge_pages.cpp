/*
 * Advises transparent huge pages for the whole 2 MiB pages inside a buffer of at least 8 MiB,
 * ignoring what madvise returns.
 */
#include "util/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace odk {

void advise_huge_pages(void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (bytes < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // Start rounds up, end rounds down.
  const uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (begin + bytes) & ~(kHugePage - 1);
  if (to > from) (void)madvise(static_cast<char*>(data) + (from - begin), to - from, MADV_HUGEPAGE);
}

}  // namespace odk
