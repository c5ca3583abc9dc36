// The transactions CSV export.
#include "store/csv_export.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace odk::store {

namespace {

// The header order matches the order of `fields` in the row lambda, not the SELECT's column order.
// A new column must be placed in all three.
constexpr const char* kHeader[] = {"date",        "row_type",  "description", "debit",  "credit",
                                   "amount",      "balance",   "kind",        "type",   "category",
                                   "subcategory", "statement", "page",        "plugin", "rule"};

// Closes the file on returns before finish(). finish() releases it first, so it is not closed
// twice.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// strtod needs a NUL-terminated copy. The text counts as a number only when strtod consumes all of
// it and it holds no whitespace, which strtod would skip at the start. "-12.5" is a number, "-1+2"
// is not, and strtod's forms such as "-inf" also count.
bool is_number(std::string_view text) {
  if (text.empty()) return false;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && copy.find_first_of(" \t\n\r") == std::string::npos;
}

// A NULL column becomes an empty cell.
std::string optional_money(const std::optional<double>& value) {
  return value ? money_text(*value) : std::string();
}

std::string text_cell(const std::optional<std::string>& value) {
  return value ? neutralise_formula(*value) : std::string();
}

}  // namespace

// Example: 2.675 is stored as 2.67499999…, so the result is "2.67". Any finite double fits in 400
// bytes with "%.2f". A negative return from snprintf gives an empty string.
std::string money_text(double value) {
  // glibc's printf converts the exact binary value and rounds ties to even.
  char buffer[400];
  int size = std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return std::string(buffer, size > 0 ? static_cast<size_t>(size) : 0);
}

// Quotes only text containing a comma, a quote, CR or LF, doubling each inner quote. For example,
// `say "hi", ok` becomes `"say ""hi"", ok"`.
std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Prefixes an apostrophe so a spreadsheet shows the cell as text rather than evaluating it.
// "=SUM(A1)" becomes "'=SUM(A1)", while "-12.50" is left as is. It runs before csv_field(), so the
// apostrophe lands inside any quotes.
std::string neutralise_formula(std::string_view value) {
  if (value.empty()) return "";
  char first = value.front();
  std::string out;
  if ((first == '=' || first == '+' || first == '-' || first == '@') && !is_number(value)) {
    out.reserve(value.size() + 1);
    out += '\'';
  }
  out.append(value);
  return out;
}

// Returns the number of data rows written, not counting the header. On any failure the file is
// closed, the partly written file stays, and the error is returned.
Result<uint64_t> export_csv(Connection& conn, const std::filesystem::path& out_path) {
  ODK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare("SELECT t.date, t.description, t.debit, t.credit, t.amount, t.balance, "
                   "t.category, s.file_name, t.page, s.plugin, t.subcategory, t.rule, t.kind, "
                   "t.type, t.row_type FROM transactions t "
                   "JOIN statements s ON s.id = t.statement_id "
                   "ORDER BY t.date ASC, s.file_name ASC, t.seq ASC"));
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(out_path.c_str(), "wb"));
  if (!file) return AppError::io_errno(errno);
  // `buffer` is destroyed before `file`, so every return from here on closes the file through
  // finish() while the buffer still exists.
  std::vector<char> buffer(8192);
  std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());

  std::string line;
  // Reuses `line` for every record. A short write is reported with errno.
  auto write_record = [&](const std::vector<std::string>& fields) -> Status {
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ',';
      line += csv_field(fields[i]);
    }
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size())
      return AppError::io_errno(errno);
    return {};
  };
  // Both flush and close are tried. The flush errno is saved before fclose can overwrite it, and a
  // flush failure is reported ahead of a close failure.
  auto finish = [&]() -> Status {
    std::FILE* raw = file.release();
    bool flushed = std::fflush(raw) == 0;
    int flush_errno = errno;
    bool closed = std::fclose(raw) == 0;
    if (!flushed) return AppError::io_errno(flush_errno);
    if (!closed) return AppError::io_errno(errno);
    return {};
  };

  std::vector<std::string> fields(std::begin(kHeader), std::end(kHeader));
  if (Status written = write_record(fields); !written) {
    (void)finish();
    return written.error();
  }
  uint64_t count = 0;
  for (;;) {
    auto more = stmt.step();
    Status failed;
    if (!more) {
      failed = more.error();
    } else if (!*more) {
      break;
    } else {
      // The lambda lets each ODK_ASSIGN_OR_RETURN leave only the row, so a read or write failure
      // reaches the single finish-and-return path below.
      auto row = [&]() -> Status {
        ODK_ASSIGN_OR_RETURN(auto date, stmt.optional_text(0));
        ODK_ASSIGN_OR_RETURN(auto description, stmt.optional_text(1));
        ODK_ASSIGN_OR_RETURN(auto debit, stmt.optional_real(2));
        ODK_ASSIGN_OR_RETURN(auto credit, stmt.optional_real(3));
        ODK_ASSIGN_OR_RETURN(auto amount, stmt.optional_real(4));
        ODK_ASSIGN_OR_RETURN(auto balance, stmt.optional_real(5));
        ODK_ASSIGN_OR_RETURN(auto category, stmt.optional_text(6));
        ODK_ASSIGN_OR_RETURN(auto statement, stmt.optional_text(7));
        ODK_ASSIGN_OR_RETURN(auto page, stmt.optional_integer(8));
        ODK_ASSIGN_OR_RETURN(auto plugin, stmt.optional_text(9));
        ODK_ASSIGN_OR_RETURN(auto subcategory, stmt.optional_text(10));
        ODK_ASSIGN_OR_RETURN(auto rule, stmt.optional_text(11));
        ODK_ASSIGN_OR_RETURN(auto kind, stmt.optional_text(12));
        ODK_ASSIGN_OR_RETURN(auto type, stmt.optional_text(13));
        ODK_ASSIGN_OR_RETURN(auto row_type, stmt.optional_text(14));
        fields = {text_cell(date),
                  text_cell(row_type),
                  text_cell(description),
                  optional_money(debit),
                  optional_money(credit),
                  optional_money(amount),
                  optional_money(balance),
                  text_cell(kind),
                  text_cell(type),
                  text_cell(category),
                  text_cell(subcategory),
                  text_cell(statement),
                  page ? std::to_string(*page) : std::string(),
                  text_cell(plugin),
                  text_cell(rule)};
        return write_record(fields);
      }();
      if (row) {
        ++count;
        continue;
      }
      failed = row;
    }
    (void)finish();
    return failed.error();
  }
  // On the success path a failed flush or close is still returned as the error.
  ODK_TRY(finish());
  return count;
}

}  // namespace odk::store
