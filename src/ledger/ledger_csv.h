// The CSV dialect of the Ondrake data files: a lenient reader (records of any length, UTF-8 only)
// and the crash-safe writer every ledger file goes through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/fs.h"

namespace odk::ledger {

using Record = std::vector<std::string>;

// Reads CSV text: comma-separated fields, double quotes around a field protect commas, line
// breaks and doubled quotes; records end at LF, CR or CRLF; empty lines are skipped; a UTF-8
// byte-order mark at the very start is passed over. Records keep whatever number of fields they
// have. Text that is not UTF-8 fails with a message naming the record and its line.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // The next record into `out`: true when one was read, false at the end of the text.
  Result<bool> next(Record& out);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t record_ = 0;
};

// The record as one line of the writing dialect: a field is quoted only when it holds a comma, a
// double quote, CR or LF (quotes doubled inside); the line ends with a single LF.
void append_csv_record(std::string& out, const Record& record);

// Replaces `target` with the records: written through ".{name}.tmp" beside it (created or
// truncated), flushed to disk, then renamed over the target. Failures, all Invalid:
// "{tmp}: {error}" when the temporary file cannot be created, the error alone when writing or
// flushing fails, "{target}: {error}" when the rename fails. After a failure the target keeps its
// old content and the temporary file is removed.
Status write_data_file(const std::filesystem::path& target, const std::vector<Record>& records);

// The marker of a set of data files being made visible, in their folder.
inline constexpr std::string_view kPendingFiles = ".pending-files.yaml";

// Data files of one folder that become visible together. `stage` writes a file in full to its
// ".{name}.tmp" (same failures as `write_data_file`, the target untouched); `commit` records the
// staged names in the folder's marker, renames each temporary file over its target and removes the
// marker. A commit stopped part-way (a crash, a failed rename) is finished by `complete_pending`,
// so the folder ends with all the new files. Staged files not committed are removed with the batch.
class FileBatch {
 public:
  explicit FileBatch(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Status stage(const std::filesystem::path& target, const std::vector<Record>& records);
  // The same for a file's bytes as they are (a file copied back from a backup).
  Status stage_bytes(const std::filesystem::path& target, std::string_view bytes);
  // A failure before the marker is written leaves every target as it was; one after it is
  // Invalid "{target}: {error}; the remaining files are put in place on the next export or start".
  Status commit();

 private:
  std::filesystem::path folder_;
  std::vector<fs::AtomicFile> staged_;
};

// Writes through the batch when there is one, else straight away with `write_data_file`.
Status write_data_file(const std::filesystem::path& target, const std::vector<Record>& records,
                       FileBatch* batch);

// Finishes a commit that was stopped in `folder`: renames each recorded file's temporary file that
// is still there over its target, then removes the marker. Nothing to do without a marker. A
// failure keeps the marker for the next try.
Status complete_pending(const std::filesystem::path& folder);

}  // namespace odk::ledger
