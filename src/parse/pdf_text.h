// Renders the pages of a loaded PDF as plain text with our own poppler output device.
// Internal to the PDF branch of extraction.
#pragma once

#include <string>
#include <vector>

#include <PDFDoc.h>

#include "util/error.h"

namespace odk::parse::extract {

// The text of every page, in page order, one entry per page; none for an empty page tree.
// Characters come in the order the page's content draws them (annotations are not page content);
// a line feed or a space goes in front of a string's first character only, judged from where the
// previous character ended and the font size, with positions in page space measured from the top
// of the media box. Texts are kept exactly as rendered.
// Fails with Invalid "could not read PDF page N: …" (N counted from 1) at the first page that
// cannot be rendered; no texts are returned then. The document must be open (not locked).
Result<std::vector<std::string>> pdf_pages(PDFDoc& doc);

}  // namespace odk::parse::extract
