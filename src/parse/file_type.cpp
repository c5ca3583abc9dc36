// File kinds from extensions.
#include "parse/file_type.h"

#include <string>

#include "util/json.h"
#include "util/text.h"

namespace odk::parse {

std::optional<FileType> file_type_of(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A path ending in a separator has an empty file name; "." and ".." are refused outright.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string ext_with_dot = name.extension().string();
  // A name such as ".pdf" has an empty extension under std::filesystem, since a leading dot
  // belongs to the stem, so it yields no kind.
  if (ext_with_dot.size() < 2) return std::nullopt;  // no extension, or a trailing dot
  std::string ext = ext_with_dot.substr(1);
  // Extensions that are not valid UTF-8 are refused before any comparison.
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "pdf") return FileType::kPdf;
  if (ext == "csv") return FileType::kCsv;
  if (ext == "xls" || ext == "xlsx") return FileType::kExcel;
  return std::nullopt;
}

std::string_view file_type_word(FileType type) {
  switch (type) {
    case FileType::kPdf: return "pdf";
    case FileType::kCsv: return "csv";
    case FileType::kExcel: return "excel";
  }
  // Reached only for a value outside the three enumerators.
  return "pdf";
}

Json file_type_json(std::optional<FileType> type) {
  if (!type) return nullptr;
  return std::string(file_type_word(*type));
}

}  // namespace odk::parse
