// The two plugin-library records files (installed and shared plugins): a YAML mapping from
// plugin file name to one record, read and written whole, in place.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "util/error.h"
#include "util/yaml.h"

namespace odk::library {

// The mapping's entries as (file name, value) pairs, or none when the file is missing,
// unreadable, not valid YAML, not a mapping, or has a key that is not a text.
std::optional<std::vector<std::pair<std::string, yaml::Node>>> read_records_mapping(
    const std::filesystem::path& file);

// Writes the mapping whole over the file (no temporary file). A YAML writer failure is an Io
// error carrying the writer's message.
Status write_records_mapping(const std::filesystem::path& file, const yaml::Node& mapping);

// The records of a file, each value read by `read` (const yaml::Node& -> Result<R>); any failure,
// one faulty record included, gives the empty map. Never fails.
template <typename R, typename F>
std::map<std::string, R> load_records_file(const std::filesystem::path& file, F read) {
  auto entries = read_records_mapping(file);
  if (!entries) return {};
  std::map<std::string, R> records;
  for (auto& [name, value] : *entries) {
    auto record = read(value);
    if (!record.ok()) return {};
    records.insert_or_assign(name, std::move(record).value());
  }
  return records;
}

// Writes every record (file names in ascending byte order), each value made by `write`
// (const R& -> yaml::Node).
template <typename R, typename F>
Status save_records_file(const std::filesystem::path& file, const std::map<std::string, R>& records,
                         F write) {
  yaml::Node mapping = yaml::Node::mapping();
  for (const auto& [name, record] : records) mapping.add(name, write(record));
  return write_records_mapping(file, mapping);
}

}  // namespace odk::library
