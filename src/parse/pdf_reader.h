// Loads PDF documents from bytes in memory with poppler's core, for the PDF branch of extraction.
// Internal to that branch: everything else reaches PDFs only through extract::read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <PDFDoc.h>

namespace odk::parse::pdf {

// Makes poppler usable: its global parameters exist and its error printing goes nowhere.
// Idempotent and safe from any thread; load() calls it itself.
void ensure_ready();

struct Loaded {
  // The document on success; it reads from the bytes given to load(), which must outlive it.
  std::unique_ptr<PDFDoc> document;
  // On failure: true when the document is encrypted and the password was not accepted.
  bool password_rejected = false;
  // On any other failure: what went wrong, in a few words.
  std::string failure;
  // Becomes true when poppler rebuilds the document's cross-reference table by scanning the file
  // (at load or later, when an object is fetched), as it does for a damaged file.
  std::shared_ptr<bool> xref_rebuilt = std::make_shared<bool>(false);
};

// Opens the document. With a password, it is tried as owner and as user password; without one,
// only the empty user password is tried, as a reader without a password box would. A file that
// opens with the empty user password opens whatever password is given. A rejected password is
// reported apart from every other failure. Never asks the document for its pages.
// Safe to call from several threads at once.
Loaded load(std::string_view bytes, const std::optional<std::string>& password);
// The document reads from the bytes: a temporary would be freed under it.
Loaded load(std::string&& bytes, const std::optional<std::string>& password) = delete;

}  // namespace odk::parse::pdf
