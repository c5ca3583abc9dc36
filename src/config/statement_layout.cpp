// Statement-file layout: names made safe, labels, prefixes and folders.
#include "config/statement_layout.h"

#include <fmt/format.h>

#include "util/json.h"
#include "util/text.h"

namespace odk::config {

namespace stdfs = std::filesystem;

std::string_view save_status_word(SaveStatus status) {
  switch (status) {
    case SaveStatus::kSaved: return "saved";
    case SaveStatus::kAlreadySaved: return "alreadySaved";
    case SaveStatus::kFailed: return "failed";
  }
  // Reached only by a value outside the three enumerators, which still maps to a word.
  return "failed";
}

namespace {

// The C0 controls, DEL and the C1 controls, matching the ranges that safe_name promises.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_reserved(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|': return true;
    default: return false;
  }
}

}  // namespace

void to_json(Json& out, const FetchedFile& file) {
  out = Json::object();
  if (file.received) {
    const auto& d = *file.received;
    // Year, month and day are zero-padded to four, two and two digits.
    out["received"] = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  } else {
    out["received"] = nullptr;
  }
  out["senderId"] = file.sender_id;
  out["sender"] = file.sender;
  out["institution"] = file.institution;
  out["subject"] = file.subject;
  out["fileName"] = file.file_name;
  out["path"] = json::or_null(file.path);
  out["save"] = save_status_word(file.save);
  out["message"] = json::or_null(file.message);
}

// Each code point is tested, but the original bytes of kept characters are copied, so multibyte
// text survives; "  Bank: A/B.  " is trimmed, becomes "Bank_ A_B." and then loses its trailing
// dot, giving "Bank_ A_B".
std::string safe_name(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  std::string replaced;
  replaced.reserve(trimmed.size());
  size_t pos = 0;
  while (pos < trimmed.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(trimmed, pos);
    // Bytes that are not UTF-8 decode to U+FFFD and are kept as they are.
    if (is_control(c) || is_reserved(c))
      replaced.push_back('_');
    else
      replaced.append(trimmed.substr(start, pos - start));
  }
  // The dots and blanks are stripped after the replacement, so a name such as ".." or "..." ends
  // up empty and becomes "unnamed".
  std::string_view out = replaced;
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.remove_prefix(1);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.remove_suffix(1);
  if (out.empty()) return "unnamed";
  return std::string(out);
}

std::string account_label(const config::EmailAccount& account) {
  return text::is_blank(account.label) ? account.email : account.label;
}

std::string sender_label(const config::WatchedSender& sender) {
  return text::is_blank(sender.institution) ? sender.address : sender.institution;
}

std::string file_prefix(const config::EmailAccount& account, const config::WatchedSender& sender) {
  // An account labelled "Main" with institution "First Bank" gives "Main - First Bank - ".
  return fmt::format("{} - {} - ", safe_name(account_label(account)),
                     safe_name(sender_label(sender)));
}

stdfs::path sender_folder(const config::EmailAccount& account,
                          const config::WatchedSender& sender) {
  // Only the sender label goes through safe_name; the save path is trimmed and otherwise used as
  // it stands.
  return stdfs::path(std::string(text::trim(account.save_path))) / safe_name(sender_label(sender));
}

bool is_statement_file(std::string_view name) {
  // The last dot decides: "Report.PDF" is a statement, "a.pdf.zip" is not, and "name." gives an
  // empty extension and so fails.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "pdf" || ext == "csv" || ext == "xls" || ext == "xlsx";
}

std::string one_component(std::string_view name) {
  // Only "/" and control characters disqualify a name; reserved characters such as ":" pass here,
  // so "a:b" stays as it is while "a/b" becomes "a_b".
  bool harmless = !name.empty() && name != "." && name != "..";
  size_t pos = 0;
  while (harmless && pos < name.size()) {
    const char32_t c = text::decode_utf8(name, pos);
    if (c == '/' || is_control(c)) harmless = false;
  }
  return harmless ? std::string(name) : safe_name(name);
}

}  // namespace odk::config
