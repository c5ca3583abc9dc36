// Reading and writing the records mapping.
#include "library/records_file.h"

#include "util/fs.h"

namespace odk::library {

// Reads the whole file and keeps its entries in file order. A single key that is not a scalar
// rejects the whole file instead of skipping that entry, so callers get every entry or none.
std::optional<std::vector<std::pair<std::string, yaml::Node>>> read_records_mapping(
    const std::filesystem::path& file) {
  auto text = fs::read_file(file);
  if (!text.ok()) return std::nullopt;
  auto root = yaml::parse(*text);
  if (!root.ok() || !root->is_mapping()) return std::nullopt;
  std::vector<std::pair<std::string, yaml::Node>> entries;
  for (const yaml::Entry& entry : root->entries()) {
    if (!entry.key.is_scalar()) return std::nullopt;
    entries.emplace_back(entry.key.text(), entry.value);
  }
  return entries;
}

// The mapping is turned into text before the file is touched, so a writer failure returns without
// changing what is on disk.
Status write_records_mapping(const std::filesystem::path& file, const yaml::Node& mapping) {
  auto text = yaml::write(mapping);
  if (!text.ok()) return AppError::io_message(text.error().detail());
  return fs::write_atomic(file, *text);
}

}  // namespace odk::library
