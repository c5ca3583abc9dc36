// Asking the kernel to back large arrays with huge pages.
#pragma once

#include <cstddef>

namespace odk {

// Memory written once in a large fresh stretch pays a page fault for every 4 KiB, often a large
// share of the writing's time: the kernel is asked to back the stretch's whole 2 MiB pages with
// huge pages instead. Below a few of those it does nothing. Only advice: where the kernel
// declines, the memory keeps ordinary pages.
void advise_huge_pages(void* data, size_t bytes);

}  // namespace odk
