// The three kinds of statement file, judged from the file name's extension alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/json_fwd.h"

namespace odk::parse {

enum class FileType { kPdf, kCsv, kExcel };

// The kind named by the path's extension (pdf, csv, xls, xlsx; ASCII letters compared without
// case), or none. Looks at the path as text only and never fails.
std::optional<FileType> file_type_of(const std::filesystem::path& path);

// "pdf", "csv" or "excel": the only form of the value in YAML and JSON.
std::string_view file_type_word(FileType type);

// The JSON value of a `fileType` member of a reply: the word as a JSON string, or null for none.
Json file_type_json(std::optional<FileType> type);

// The words in their order, for "expected one of" messages.
inline constexpr std::string_view kFileTypeWords[] = {"pdf", "csv", "excel"};

}  // namespace odk::parse
