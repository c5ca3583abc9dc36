// Reading and writing the ledger's CSV dialect.
#include "ledger/ledger_csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.h"

namespace odk::ledger {

namespace {

constexpr size_t kBufferSize = 8192;

std::string os_error(int error_number) { return AppError::io_errno(error_number).detail(); }

// Writes everything, retrying short writes; the errno of the failure, else 0.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

bool needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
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
  if (pos_ >= text_.size()) return false;

  ++record_;
  const size_t first_line = line_;
  std::string field;
  bool quoted = false;
  bool at_field_start = true;
  bool all_utf8 = true;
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
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
          continue;
        }
        quoted = false;
        ++pos_;
        continue;
      }
      if (c == '\n' || (c == '\r' && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')))
        ++line_;
      field.push_back(c);
      ++pos_;
      continue;
    }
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
  finish_field();
  if (!all_utf8)
    return AppError::invalid("invalid UTF-8 in CSV record " + std::to_string(record_) +
                             " (line " + std::to_string(first_line) + ")");
  return true;
}

void append_csv_record(std::string& out, const Record& record) {
  for (size_t i = 0; i < record.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& field = record[i];
    if (!needs_quotes(field)) {
      out += field;
      continue;
    }
    out.push_back('"');
    for (char c : field) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

Status write_data_file(const std::filesystem::path& target, const std::vector<Record>& records) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  const std::filesystem::path temp = dir / ("." + target.filename().string() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return AppError::invalid(text::path_text(temp) + ": " + os_error(errno));

  std::string buffer;
  buffer.reserve(kBufferSize * 2);
  int err = 0;
  for (const Record& record : records) {
    append_csv_record(buffer, record);
    if (buffer.size() >= kBufferSize) {
      err = write_all(fd, buffer);
      if (err != 0) break;
      buffer.clear();
    }
  }
  if (err == 0) err = write_all(fd, buffer);
  // The rename must never publish a file whose bytes are not on disk yet.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return AppError::invalid(os_error(err));

  if (::rename(temp.c_str(), target.c_str()) != 0)
    return AppError::invalid(text::path_text(target) + ": " + os_error(errno));
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace odk::ledger
