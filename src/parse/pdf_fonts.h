// Repairs the width lists of a loaded PDF's fonts, in memory, before any text is extracted.
// Internal to the PDF branch of extraction.
#pragma once

#include <XRef.h>

namespace odk::parse::extract {

// Makes every top-level font dictionary's Widths agree with its FirstChar and LastChar:
// a longer list is cut to LastChar − FirstChar + 1 entries; a shorter one stays and LastChar
// becomes FirstChar + its length − 1. A Widths reference has the array it points to replaced
// under the same id. Fonts it cannot read (no integer FirstChar or LastChar, no width array,
// a negative expected length) stay as they are; fonts written inside other objects and
// dictionaries of streams are not visited. Changes only the object table in memory; never fails.
// The walk over the object numbers stops as soon as `xref_rebuilt` is true (the flag of
// pdf::Loaded): the table of a damaged file that poppler had to rebuild by scanning may claim
// millions of numbers, each costly to look up, so the fonts of such a file are left as they are.
void fix_font_widths(XRef& xref, const bool& xref_rebuilt);

}  // namespace odk::parse::extract
