// The repeat rule for statements about to be stored.
#include "workflow/statement_repeats.h"

#include <algorithm>
#include <system_error>

#include "util/text.h"

namespace odk::workflow {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kAccountNumber = "accountNumber";

bool has_field(const std::vector<std::pair<std::string, std::string>>& fields,
               std::string_view name) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const auto& field) { return field.first == name; });
}

// The first folder below one of `folders` that holds the file (with at least one more folder or
// the file below it); none for a file outside every one of them.
std::optional<stdfs::path> sender_folder_of(const std::vector<stdfs::path>& folders,
                                            const stdfs::path& file) {
  const stdfs::path normal = file.lexically_normal();
  for (const stdfs::path& folder : folders) {
    const stdfs::path root = folder.lexically_normal();
    // Compares path components from the front; the root matches only when every one of its
    // components is consumed.
    auto [r, f] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
    // A trailing separator of the root leaves one empty component unmatched.
    if (r != root.end() && !(r->empty() && std::next(r) == root.end())) continue;
    // A file directly in the root, such as "/s/x.pdf", has no sender folder; "/s/bank/m/x.pdf"
    // gives "/s/bank".
    if (f == normal.end() || std::next(f) == normal.end()) continue;
    return root / *f;
  }
  return std::nullopt;
}

}  // namespace

std::vector<stdfs::path> statement_folders(const std::vector<config::EmailAccount>& accounts) {
  std::vector<stdfs::path> out;
  for (const config::EmailAccount& account : accounts) {
    const std::string_view trimmed = text::trim(account.save_path);
    // A blank or whitespace-only save path contributes no folder.
    if (!trimmed.empty()) out.emplace_back(std::string(trimmed));
  }
  return out;
}

std::optional<std::string> other_stored_file(const std::string& stored_path,
                                             const stdfs::path& path) {
  const stdfs::path stored(stored_path);
  // The same path in two spellings, for example "a/./b" and "a/b", counts as this file.
  if (stored.lexically_normal() == path.lexically_normal()) return std::nullopt;
  std::error_code ec;
  if (!stdfs::is_regular_file(stored, ec)) return std::nullopt;
  // Also catches links and other routes to the same file. If the check itself fails, the error
  // leaves the result false, and the stored path is then reported as another file.
  if (stdfs::equivalent(stored, path, ec)) return std::nullopt;
  return stored_path;
}

Result<std::optional<store::StoredFile>> repeated_statement(
    store::Connection& conn, const std::vector<stdfs::path>& folders, std::string_view hash,
    const stdfs::path& path, std::string_view plugin, const parse::Output& output) {
  // Only statements whose rows and shared fields agree come back; the rest of the loop decides
  // whether the account matches.
  ODK_ASSIGN_OR_RETURN(std::vector<store::StoredFile> same,
                       store::statements_with_rows(conn, hash, output));
  const bool numbered = has_field(output.fields, kAccountNumber);
  const std::optional<stdfs::path> sender = sender_folder_of(folders, path);
  for (store::StoredFile& stored : same) {
    // When both carry an account number they repeat at once, since every shared field already
    // agrees.
    if (numbered && has_field(stored.fields, kAccountNumber))
      return std::optional<store::StoredFile>(std::move(stored));
    const std::optional<stdfs::path> other = sender_folder_of(folders, stored.file_path);
    // If either file lies outside every statements folder, the sender folders cannot be compared,
    // and the parser plugin decides instead.
    if (sender && other ? *sender == *other : stored.plugin == plugin)
      return std::optional<store::StoredFile>(std::move(stored));
  }
  return std::optional<store::StoredFile>();
}

}  // namespace odk::workflow
