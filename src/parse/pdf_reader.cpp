// Poppler set-up and document loading.
#include "parse/pdf_reader.h"

#include <mutex>

#include <fmt/format.h>

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <Stream.h>

namespace odk::parse::pdf {
namespace {

// Poppler reports every oddity of a damaged file on stderr unless given a callback; the program
// writes nothing there, and failures reach the user through the load and page results instead.
void discard_message(ErrorCategory, Goffset, const char*) {}

std::string describe(int error_code) {
  switch (error_code) {
    case errOpenFile: return "the file could not be opened";
    case errBadCatalog: return "the document catalog is missing or damaged";
    case errDamaged: return "the file is damaged or is not a PDF";
    case errFileIO: return "the file could not be read";
    default: return fmt::format("error code {}", error_code);
  }
}

// Poppler reports an encryption scheme it cannot handle with the same code as a wrong password;
// only the standard security handler knows passwords at all.
std::optional<std::string> unsupported_encryption(PDFDoc& doc) {
  XRef* xref = doc.getXRef();
  if (xref == nullptr) return std::nullopt;
  Object* trailer = xref->getTrailerDict();
  if (trailer == nullptr || !trailer->isDict()) return std::nullopt;
  Object encrypt = trailer->dictLookup("Encrypt");
  if (!encrypt.isDict()) return std::nullopt;
  Object filter = encrypt.dictLookup("Filter");
  if (filter.isName("Standard")) return std::nullopt;
  if (filter.isName()) return fmt::format("unsupported encryption method {}", filter.getName());
  return std::string("unsupported encryption method");
}

Loaded try_load(std::string_view bytes, const std::optional<GooString>& owner,
                const std::optional<GooString>& user) {
  Loaded out;
  auto* stream =
      new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
  // The document owns the stream; the callback keeps the flag alive as long as the document.
  auto doc = std::make_unique<PDFDoc>(stream, owner, user, nullptr,
                                      [rebuilt = out.xref_rebuilt] { *rebuilt = true; });
  if (doc->isOk()) {
    out.document = std::move(doc);
    return out;
  }
  if (doc->getErrorCode() == errEncrypted) {
    if (auto what = unsupported_encryption(*doc)) {
      out.failure = *what;
    } else {
      out.password_rejected = true;
    }
    return out;
  }
  out.failure = describe(doc->getErrorCode());
  return out;
}

}  // namespace

void ensure_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    setErrorCallback(discard_message);
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
  });
}

Loaded load(std::string_view bytes, const std::optional<std::string>& password) {
  ensure_ready();
  if (!password) return try_load(bytes, std::nullopt, std::optional<GooString>(std::in_place, ""));
  const std::optional<GooString> given(std::in_place, password->data(), password->size());
  Loaded out = try_load(bytes, given, given);
  // A file that opens without a password opens with any: a password kept for the sender's
  // other, locked statements must not shut out its unlocked ones.
  if (out.password_rejected && !password->empty()) {
    Loaded open = try_load(bytes, std::nullopt, std::optional<GooString>(std::in_place, ""));
    if (open.document) return open;
  }
  return out;
}

}  // namespace odk::parse::pdf
