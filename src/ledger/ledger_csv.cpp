// Reading and writing the ledger's CSV dialect.
#include "ledger/ledger_csv.h"

#include <cerrno>

#include "util/fs.h"
#include "util/text.h"
#include "util/yaml.h"

namespace odk::ledger {

namespace {

// Encoded records are gathered up to about this many bytes before each write to the temporary
// file.
constexpr size_t kBufferSize = 8192;

bool needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
  // Only a byte-order mark at the very start is skipped; line_ stays 1 because the mark sits on
  // the first line.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

Result<bool> CsvReader::next(Record& out) {
  out.clear();
  // Empty lines are no records.
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  // Empty text, or text ending in blank lines, gives no further record, so a trailing newline
  // never yields an empty record.
  if (pos_ >= text_.size()) return false;

  ++record_;
  // The record's first line is kept for the error message, because quoted line breaks move line_
  // on while the record is read.
  const size_t first_line = line_;
  std::string field;
  bool quoted = false;
  bool at_field_start = true;
  bool all_utf8 = true;
  // Each field is checked for UTF-8 as it ends, but the error is raised only after the whole
  // record is consumed, so pos_ and line_ stand at the next record either way.
  auto finish_field = [&] {
    if (!text::is_valid_utf8(field)) all_utf8 = false;
    out.push_back(std::move(field));
    field.clear();
    at_field_start = true;
  };
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (quoted) {
      if (c == '"') {
        // Inside quotes, a doubled quote is a literal quote. A single quote ends the quoting but
        // not the field, so text after it, as in "ab"c, joins the same field.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
          continue;
        }
        quoted = false;
        ++pos_;
        continue;
      }
      // A line break inside quotes belongs to the field; a CRLF pair is counted once, on its LF.
      if (c == '\n' || (c == '\r' && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')))
        ++line_;
      field.push_back(c);
      ++pos_;
      continue;
    }
    // A quote opens quoting only as the field's first character; anywhere else it is kept as a
    // plain character.
    if (c == '"' && at_field_start) {
      quoted = true;
      at_field_start = false;
      ++pos_;
      continue;
    }
    if (c == ',') {
      finish_field();
      ++pos_;
      continue;
    }
    // An unquoted line break ends the record. The break is consumed, so the next call starts on
    // the following line.
    if (c == '\n' || c == '\r') {
      if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
      break;
    }
    field.push_back(c);
    at_field_start = false;
    ++pos_;
  }
  // The last field is always pushed, so "a," gives two fields, the second empty, and every record
  // has at least one field.
  finish_field();
  if (!all_utf8)
    return AppError::invalid("invalid UTF-8 in CSV record " + std::to_string(record_) + " (line " +
                             std::to_string(first_line) + ")");
  return true;
}

void append_csv_record(std::string& out, const Record& record) {
  for (size_t i = 0; i < record.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& field = record[i];
    // A field without a comma, quote, CR or LF is written as it is; an empty field becomes nothing
    // between two commas.
    if (!needs_quotes(field)) {
      out += field;
      continue;
    }
    out.push_back('"');
    for (char c : field) {
      // Each quote inside a quoted field is doubled, which CsvReader reads back as one.
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

namespace {

// The records written in full to the target's ".{name}.tmp", synced, not yet renamed.
Result<fs::AtomicFile> begin_temp(const std::filesystem::path& target) {
  auto file = fs::AtomicFile::begin(target, fs::AtomicFile::TempName::kFixed);
  if (!file.ok()) {
    // The message names the ".{name}.tmp" path beside the target, with "." standing in for the
    // folder of a bare file name.
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    const std::filesystem::path temp = dir / ("." + target.filename().string() + ".tmp");
    return AppError::invalid(text::path_text(temp) + ": " + file.error().detail());
  }
  return file;
}

Result<fs::AtomicFile> written_temp(const std::filesystem::path& target,
                                    const std::vector<Record>& records) {
  auto file = begin_temp(target);
  if (!file.ok()) return std::move(file).error();
  std::string buffer;
  buffer.reserve(kBufferSize * 2);
  for (const Record& record : records) {
    append_csv_record(buffer, record);
    // Writing in chunks keeps the buffer near kBufferSize however many records there are; the
    // remainder goes out after the loop.
    if (buffer.size() >= kBufferSize) {
      if (Status s = file->write(buffer); !s.ok()) return AppError::invalid(s.error().detail());
      buffer.clear();
    }
  }
  if (Status s = file->write(buffer); !s.ok()) return AppError::invalid(s.error().detail());
  // The rename must never publish a file whose bytes are not on disk yet.
  if (Status s = file->flush(); !s.ok()) return AppError::invalid(s.error().detail());
  return std::move(file).value();
}

std::filesystem::path temp_of(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".tmp");
}

}  // namespace

Status write_data_file(const std::filesystem::path& target, const std::vector<Record>& records) {
  ODK_ASSIGN_OR_RETURN(fs::AtomicFile file, written_temp(target, records));
  // Publishing is the rename over the target, and it happens only after the temporary file is
  // written in full and flushed.
  if (Status s = file.publish(); !s.ok())
    return AppError::invalid(text::path_text(target) + ": " + s.error().detail());
  return {};
}

Status write_data_file(const std::filesystem::path& target, const std::vector<Record>& records,
                       FileBatch* batch) {
  // Without a batch the file is replaced at once; with one, it waits for commit.
  return batch != nullptr ? batch->stage(target, records) : write_data_file(target, records);
}

Status FileBatch::stage(const std::filesystem::path& target, const std::vector<Record>& records) {
  // Only the target's file name is used, so a staged file always lands in the batch's folder,
  // whatever directory the path names.
  ODK_ASSIGN_OR_RETURN(fs::AtomicFile file, written_temp(folder_ / target.filename(), records));
  staged_.push_back(std::move(file));
  return {};
}

Status FileBatch::stage_bytes(const std::filesystem::path& target, std::string_view bytes) {
  ODK_ASSIGN_OR_RETURN(fs::AtomicFile file, begin_temp(folder_ / target.filename()));
  if (Status s = file.write(bytes); !s.ok()) return AppError::invalid(s.error().detail());
  if (Status s = file.flush(); !s.ok()) return AppError::invalid(s.error().detail());
  staged_.push_back(std::move(file));
  return {};
}

Status FileBatch::commit() {
  // An empty batch writes no marker and changes nothing.
  if (staged_.empty()) return {};
  yaml::Node names = yaml::Node::sequence();
  for (const fs::AtomicFile& file : staged_)
    names.push(yaml::Node::text(file.target().filename().string()));
  yaml::Node root = yaml::Node::mapping();
  root.add("files", std::move(names));
  auto text = yaml::write(root);
  if (!text.ok()) return AppError::invalid(text.error().detail());
  // The marker is in place before any rename, so every rename below is one a later
  // complete_pending can redo.
  if (Status s = fs::write_atomic(folder_ / std::string(kPendingFiles), *text); !s.ok())
    return AppError::invalid(s.error().detail());
  // From here on the new files are the outcome: the marker finishes them if this is stopped.
  std::vector<fs::AtomicFile> staged = std::move(staged_);
  staged_.clear();
  // After release, the temporary files are no longer removed with the batch; the marker now
  // accounts for them.
  for (fs::AtomicFile& file : staged) file.release();
  // The renames are done by complete_pending, the same path a restart takes, so a stopped commit
  // and a finished one end the same way.
  return complete_pending(folder_);
}

Status complete_pending(const std::filesystem::path& folder) {
  const std::filesystem::path marker = folder / std::string(kPendingFiles);
  auto text = fs::read_file(marker);
  if (!text.ok()) {
    // A missing marker means no set is pending; any other read error is reported and leaves the
    // folder as it is.
    if (text.error().os_error() == ENOENT) return {};
    return AppError::invalid(text::path_text(marker) + ": " + text.error().detail());
  }
  auto root = yaml::parse(*text);
  const yaml::Node* names = root.ok() ? root->find("files") : nullptr;
  if (names == nullptr || !names->is_sequence())
    return AppError::invalid(text::path_text(marker) + ": damaged");
  for (const yaml::Node& name : names->items()) {
    if (!name.is_scalar()) return AppError::invalid(text::path_text(marker) + ": damaged");
    const std::filesystem::path file_name(name.text());
    // A name with a directory part, or an empty, "." or ".." name, is treated as damage, so a
    // marker can rename only files directly inside the folder.
    if (file_name.has_parent_path() || name.text().empty() || name.text() == "." ||
        name.text() == "..")
      return AppError::invalid(text::path_text(marker) + ": damaged");
    const std::filesystem::path target = folder / file_name;
    const std::filesystem::path temp = temp_of(target);
    std::error_code ec;
    // A temporary file that is already gone was renamed on an earlier try, so it is skipped, which
    // lets completion run again after a partial failure. symlink_status makes a link count as
    // present even when it points nowhere.
    if (!std::filesystem::exists(std::filesystem::symlink_status(temp, ec))) continue;
    if (Status s = fs::rename_durably(temp, target); !s.ok())
      return AppError::invalid(
          text::path_text(target) + ": " + s.error().detail() +
          "; the remaining files are put in place on the next export or start");
  }
  // The marker is removed only after every remaining rename has succeeded; a failure above returns
  // first and keeps it.
  if (const int err = fs::file_system().remove(marker); err != 0 && err != ENOENT)
    return AppError::invalid(text::path_text(marker) + ": " + AppError::io_errno(err).detail());
  fs::file_system().sync_folder(folder);
  return {};
}

}  // namespace odk::ledger
