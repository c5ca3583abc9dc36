// Renders the pages of a loaded PDF as plain text with our own poppler output device.
// Internal to the PDF branch of extraction.
#pragma once

#include <cstdint>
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
// How much work the pages of one file may ask for. A statement needs a small part of each; a file
// past one is damaged or built to hold the reader, and is refused before it can.
struct PdfBudget {
  int pages = 5000;
  // Decoded content of the pages and of the forms and patterns they may draw, each stream counted
  // once however often it is drawn.
  uint64_t content_bytes = 64ull << 20;
  // Content operators run over the whole file, a form's counted each time it is drawn; poppler
  // checks about every ten operators, and each check counts ten.
  uint64_t operations = 10'000'000;
};

// Fails with Invalid "could not read PDF page N: …" (N counted from 1) at the first page that
// cannot be rendered; no texts are returned then. A file past a bound of `budget` fails with
// "could not read PDF: it has more than N pages", or at the page that passes it with "could not
// read PDF page N: its content is larger than 64 MiB" or "…: drawing it takes more than N
// operations". The document must be open (not locked).
Result<std::vector<std::string>> pdf_pages(PDFDoc& doc, const PdfBudget& budget = {});

}  // namespace odk::parse::extract
