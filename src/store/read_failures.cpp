// Failure keys and the read-failure list file.
#include "store/read_failures.h"

#include <vector>

#include "util/fs.h"
#include "util/text.h"
#include "util/yaml.h"

namespace odk::store::pipeline {

namespace stdfs = std::filesystem;

namespace {
constexpr std::string_view kRepeatStart = "the same statement as ";
constexpr std::string_view kRepeatEnd = ", which is stored; not stored again";
}  // namespace

// Built from the two fixed parts so that repeated_key can cut them off again: the note for
// "BankA/2024-05/a.pdf" gives back "BankA/2024-05/a.pdf" from repeated_key.
std::string repeat_note(std::string_view stored_key) {
  return std::string(kRepeatStart).append(stored_key).append(kRepeatEnd);
}

std::optional<std::string> repeated_key(std::string_view message) {
  // The length test rejects a message that is only the two parts, or one where they overlap, so a
  // key that is returned is never empty.
  if (!message.starts_with(kRepeatStart) || !message.ends_with(kRepeatEnd) ||
      message.size() <= kRepeatStart.size() + kRepeatEnd.size())
    return std::nullopt;
  message.remove_prefix(kRepeatStart.size());
  message.remove_suffix(kRepeatEnd.size());
  return std::string(message);
}

std::string failure_key(const stdfs::path& path) {
  std::vector<std::string> parts;
  for (const stdfs::path& part : path) {
    const std::string& native = part.native();
    // A trailing separator shows up as an empty element; "." counts only where it leads.
    if (native.empty()) continue;
    if (native == "." && !parts.empty()) continue;
    parts.push_back(text::path_text(part));
  }
  // At most the last three parts are kept: with six parts, first is 3 and the key joins parts 3, 4
  // and 5.
  const size_t first = parts.size() > 3 ? parts.size() - 3 : 0;
  std::string key;
  for (size_t i = first; i < parts.size(); ++i) {
    if (i > first) key += '/';
    key += parts[i];
  }
  return key;
}

stdfs::path failures_path(const stdfs::path& database_path) {
  stdfs::path folder = database_path.parent_path();
  // An empty parent becomes ".", so "store.db" gives "./read-failures.yaml".
  if (folder.empty()) folder = ".";
  return folder / kReadFailuresFile;
}

FailureMap parse_failures(std::string_view text) {
  auto root = yaml::parse(text, yaml::ReadOptions{.allow_empty = true});
  if (!root.ok() || !root->is_mapping()) return {};
  FailureMap failures;
  for (const yaml::Entry& entry : root->entries()) {
    // One entry that is not a scalar discards the whole list, not just that entry.
    if (!entry.key.is_scalar() || !entry.value.is_scalar()) return {};
    failures[entry.key.text()] = entry.value.text();
  }
  return failures;
}

FailureMap load_failures(const config::Settings& settings) {
  auto text = fs::read_file(failures_path(settings.database_path));
  // A missing or unreadable file counts the same as having no remembered failures.
  if (!text.ok()) return {};
  return parse_failures(*text);
}

Result<std::string> failures_yaml(const FailureMap& failures) {
  yaml::Node root = yaml::Node::mapping();
  for (const auto& [key, message] : failures) root.add(key, yaml::Node::text(message));
  return yaml::write(root);
}

Status write_failures(const stdfs::path& file, const FailureMap& failures) {
  // A YAML write error returns before the file is touched, so the old list stays as it was.
  ODK_ASSIGN_OR_RETURN(std::string text, failures_yaml(failures));
  return fs::write_atomic(file, text);
}

}  // namespace odk::store::pipeline
