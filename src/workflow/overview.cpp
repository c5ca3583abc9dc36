// The statement overview over the saved-statement folders, the store and the read failures.
#include "workflow/overview.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "config/statement_layout.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {

namespace stdfs = std::filesystem;

// Each enumerator maps to its own word. The return after the switch answers a value outside the
// five enumerators with "missing", the same as a default-constructed entry's status.
std::string_view status_word(EntryStatus status) {
  switch (status) {
    case EntryStatus::kRead: return "read";
    case EntryStatus::kFailed: return "failed";
    case EntryStatus::kArrived: return "arrived";
    case EntryStatus::kMissing: return "missing";
    case EntryStatus::kExpected: return "expected";
  }
  return "missing";
}

namespace {

// An empty optional becomes JSON null, so to_json always writes every key, with null for absent
// fields.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four ASCII digits, "-", two ASCII digits.
bool month_shaped(std::string_view name) {
  // For example, "2024-05" passes, while "2024-5" (six characters) and "2024/05" fail. The month
  // number is not checked, so "2024-13" and "2024-00" count as month-shaped.
  return name.size() == 7 && is_digit(name[0]) && is_digit(name[1]) && is_digit(name[2]) &&
         is_digit(name[3]) && name[4] == '-' && is_digit(name[5]) && is_digit(name[6]);
}

// Months counted from year 0, for a month-shaped key whose month number is 01–12.
std::optional<int> month_index(std::string_view key) {
  if (!month_shaped(key)) return std::nullopt;
  // For "2024-05", year is 2024 and month is 5, so the index is 2024*12 + 5 - 1 = 24292; "2024-13"
  // is rejected at the range check.
  const int year =
      (key[0] - '0') * 1000 + (key[1] - '0') * 100 + (key[2] - '0') * 10 + (key[3] - '0');
  const int month = (key[5] - '0') * 10 + (key[6] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  return year * 12 + month - 1;
}

// This is the inverse of month_index. For 24292, 24292/12 = 2024 and 24292%12 + 1 = 5, giving
// "2024-05"; 24299 gives "2024-12" and 24300 gives "2025-01".
std::string month_key(int index) { return fmt::format("{:04}-{:02}", index / 12, index % 12 + 1); }

// Calls `visit` with every entry of the folder, in the order the file system gives them. A folder
// that cannot be opened, or an entry that cannot be read, ends the listing quietly.
template <typename Visit>
void each_entry(const stdfs::path& folder, Visit&& visit) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  const stdfs::directory_iterator end;
  while (!ec && it != end) {
    visit(*it);
    // increment(ec) is used instead of ++ so that a read error ends the loop rather than throwing.
    it.increment(ec);
  }
}

// A stored statement's key split into sender folder, month and file name.
struct StoredKey {
  // The views point into the StoredMap's keys and `stored` points at its value, so a StoredKey is
  // usable only while that map lives.
  std::string_view month;
  std::string_view file_name;
  const Stored* stored = nullptr;
  std::string_view key;
};

// The stored statements grouped by the first part of their key, each group in key order, so that
// every sender looks only at its own folder's statements.
std::unordered_map<std::string_view, std::vector<StoredKey>> by_sender_folder(
    const StoredMap& stored) {
  std::unordered_map<std::string_view, std::vector<StoredKey>> groups;
  for (const auto& [key, statement] : stored) {
    const std::string_view text = key;
    // For "Bank/2024-05/stmt.pdf", the folder is "Bank", the month is "2024-05" and the file name
    // is "stmt.pdf". Anything after the second slash stays in the file name.
    const size_t first = text.find('/');
    if (first == std::string_view::npos) continue;
    const size_t second = text.find('/', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view month = text.substr(first + 1, second - first - 1);
    // Keys with fewer than two slashes, or whose middle part is not month-shaped, belong to no
    // group and are never shown as gone.
    if (!month_shaped(month)) continue;
    groups[text.substr(0, first)].push_back(
        StoredKey{month, text.substr(second + 1), &statement, text});
  }
  // The groups are sorted by full key, so add_gone emits a sender's gone statements in byte order
  // of their keys.
  for (auto& [folder, group] : groups)
    std::sort(group.begin(), group.end(),
              [](const StoredKey& a, const StoredKey& b) { return a.key < b.key; });
  return groups;
}

// This collects one sender's entries into the shared vector. The calls must come in the order
// add_files, add_gone, add_empty_months: add_gone skips the keys add_files recorded, and the month
// walk needs the months both of them recorded.
class SenderOverview {
 public:
  SenderOverview(const config::EmailAccount& account, const config::WatchedSender& sender,
                 std::vector<StatementEntry>& out)
      : out_(out) {
    common_.account_id = account.id;
    common_.account = config::account_label(account);
    common_.sender_id = sender.id;
    common_.institution = config::sender_label(sender);
    common_.sender = sender.address;
    // An empty plugin name counts as none, so such a sender's unread files get the "no parser
    // linked" note.
    if (sender.parser_plugin && !sender.parser_plugin->empty())
      common_.parser = sender.parser_plugin;
    // The folder name is the first part of every store key built in add_file. overview looks up
    // this sender's group in by_sender_folder by this same name.
    folder_name_ = config::safe_name(common_.institution);
    folder_ = config::sender_folder(account, sender);
    prefix_ = config::file_prefix(account, sender);
  }

  void add_files(const StoredMap& stored, const store::pipeline::FailureMap& failures) {
    each_entry(folder_, [&](const stdfs::directory_entry& entry) {
      const std::string month = text::path_text(entry.path().filename());
      std::error_code ec;
      // Non-month names, and entries whose type cannot be read (is_directory gives false on
      // error), are skipped. Each month's file names are sorted, but the months arrive in
      // file-system order.
      if (!month_shaped(month) || !entry.is_directory(ec)) return;
      std::vector<std::string> names;
      each_entry(entry.path(), [&](const stdfs::directory_entry& file) {
        std::string name = text::path_text(file.path().filename());
        if (name.starts_with(prefix_)) names.push_back(std::move(name));
      });
      std::sort(names.begin(), names.end());
      for (std::string& name : names) add_file(stored, failures, entry.path(), month, name);
    });
  }

  void add_gone(const std::vector<StoredKey>* group) {
    if (group == nullptr) return;
    for (const StoredKey& one : *group) {
      // A group covers every stored key under the folder name, so only file names with this
      // sender's prefix count. Files already listed by add_files are skipped.
      if (!one.file_name.starts_with(prefix_) || keys_seen_.count(std::string(one.key)) != 0)
        continue;
      StatementEntry entry = made(std::string(one.month), EntryStatus::kRead);
      entry.file_name = std::string(one.file_name);
      set_stored(entry, *one.stored);
      entry.note = "file not in the statements folder";
      months_seen_.insert(entry.month);
      out_.push_back(std::move(entry));
    }
  }

  // Every month from the earliest month seen up to the current one that has no entry yet. Month
  // folders such as 2024-13 do not start the walk: no month ever follows them.
  void add_empty_months(std::string_view current_month) {
    // months_seen_ is ordered, and for month-shaped keys byte order is also time order, so the
    // first valid index is the earliest real month. For example, with seen {"2023-13", "2024-02"}
    // and current "2024-05", the walk covers 2024-02 to 2024-05: 02 is skipped as seen, 03 and 04
    // are missing, and 05 is expected. If the earliest month is after the current one, nothing is
    // added.
    const std::optional<int> last = month_index(current_month);
    if (!last) return;
    std::optional<int> first;
    for (const std::string& month : months_seen_) {
      first = month_index(month);
      if (first) break;
    }
    if (!first) return;
    for (int index = *first; index <= *last; ++index) {
      std::string month = month_key(index);
      if (months_seen_.count(month) != 0) continue;
      const EntryStatus status = index == *last ? EntryStatus::kExpected : EntryStatus::kMissing;
      out_.push_back(made(std::move(month), status));
    }
  }

  const std::string& folder_name() const { return folder_name_; }

 private:
  StatementEntry made(std::string month, EntryStatus status) const {
    // Each entry starts from the sender's shared fields. File, store and note fields stay empty
    // until set.
    StatementEntry entry = common_;
    entry.month = std::move(month);
    entry.status = status;
    return entry;
  }

  static void set_stored(StatementEntry& entry, const Stored& stored) {
    entry.statement_id = stored.id;
    // Negative counts become 0 before the unsigned conversion.
    entry.rows = stored.rows > 0 ? static_cast<uint64_t>(stored.rows) : 0;
    entry.data_month = stored.month;
  }

  // A file that repeats a stored statement counts as read, without rows of its own, for as long
  // as that statement stays stored; once it is gone the file waits to be read again.
  static void set_failed(StatementEntry& entry, const StoredMap& stored, const std::string& note) {
    if (const auto original = store::pipeline::repeated_key(note)) {
      const auto found = stored.find(*original);
      // The entry keeps its arrived status and gets no note.
      if (found == stored.end()) return;
      entry.status = EntryStatus::kRead;
      entry.data_month = found->second.month;
      entry.note = note;
      return;
    }
    entry.status = EntryStatus::kFailed;
    entry.note = note;
  }

  void add_file(const StoredMap& stored, const store::pipeline::FailureMap& failures,
                const stdfs::path& month_folder, const std::string& month, std::string& name) {
    // This key has the same folder/month/file layout that by_sender_folder splits. A stored
    // statement takes precedence over a remembered failure for the same key.
    std::string key = fmt::format("{}/{}/{}", folder_name_, month, name);
    StatementEntry entry = made(month, EntryStatus::kArrived);
    entry.path = text::path_text(month_folder / name);
    if (const auto found = stored.find(key); found != stored.end()) {
      entry.status = EntryStatus::kRead;
      set_stored(entry, found->second);
    } else if (const auto failed = failures.find(key); failed != failures.end()) {
      set_failed(entry, stored, failed->second);
    } else if (!common_.parser) {
      entry.note = "no parser linked";
    }
    // The name is moved out only after the key and path have been built from it.
    entry.file_name = std::move(name);
    keys_seen_.insert(std::move(key));
    months_seen_.insert(month);
    out_.push_back(std::move(entry));
  }

  std::vector<StatementEntry>& out_;
  StatementEntry common_;
  std::string folder_name_;
  stdfs::path folder_;
  std::string prefix_;
  std::unordered_set<std::string> keys_seen_;
  std::set<std::string> months_seen_;
};

// With no connection the map is empty, so files can only be arrived or failed, and add_gone finds
// no group.
Result<StoredMap> query_stored(store::Connection* conn) {
  if (conn == nullptr) return StoredMap();
  return stored(*conn);
}

}  // namespace

void to_json(Json& out, const StatementEntry& entry) {
  out = Json::object();
  out["accountId"] = entry.account_id;
  out["account"] = entry.account;
  out["senderId"] = entry.sender_id;
  out["institution"] = entry.institution;
  out["sender"] = entry.sender;
  out["month"] = entry.month;
  out["status"] = status_word(entry.status);
  out["fileName"] = optional_json(entry.file_name);
  out["path"] = optional_json(entry.path);
  out["rows"] = entry.rows;
  out["statementId"] = optional_json(entry.statement_id);
  out["dataMonth"] = optional_json(entry.data_month);
  out["note"] = optional_json(entry.note);
  out["parser"] = optional_json(entry.parser);
}

Result<StoredMap> stored(store::Connection& conn) {
  ODK_ASSIGN_OR_RETURN(
      store::Statement stmt,
      conn.prepare("SELECT s.id, s.file_path, count(t.id), substr(max(t.date), 1, 7) "
                   "FROM statements s LEFT JOIN transactions t ON t.statement_id = s.id "
                   "GROUP BY s.id"));
  StoredMap out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) break;
    Stored one;
    ODK_ASSIGN_OR_RETURN(one.id, stmt.integer(0));
    ODK_ASSIGN_OR_RETURN(const std::string file_path, stmt.text(1));
    ODK_ASSIGN_OR_RETURN(one.rows, stmt.integer(2));
    ODK_ASSIGN_OR_RETURN(one.month, stmt.optional_text(3));
    // Keying by failure_key lets add_file look up this map and the FailureMap with the same key.
    out.insert_or_assign(store::pipeline::failure_key(stdfs::path(file_path)), std::move(one));
  }
  return out;
}

Result<std::vector<StatementEntry>> overview(const std::vector<config::EmailAccount>& accounts,
                                             store::Connection* conn,
                                             const store::pipeline::FailureMap& failures,
                                             std::string_view current_month) {
  // A failed query returns before any folder is read.
  ODK_ASSIGN_OR_RETURN(const StoredMap stored_map, query_stored(conn));
  // The groups hold views into stored_map, which stays alive until the function returns.
  const auto groups = by_sender_folder(stored_map);

  std::vector<StatementEntry> entries;
  for (const config::EmailAccount& account : accounts) {
    for (const config::WatchedSender& sender : account.senders) {
      SenderOverview one(account, sender, entries);
      one.add_files(stored_map, failures);
      const auto group = groups.find(one.folder_name());
      one.add_gone(group == groups.end() ? nullptr : &group->second);
      one.add_empty_months(current_month);
    }
  }

  // The sort is stable, so entries with equal month, account and institution keep their order of
  // creation: listed files, then gone statements, then filled-in months. String comparison of
  // YYYY-MM keys puts "2024-05" before "2024-04".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StatementEntry& a, const StatementEntry& b) {
                     if (a.month != b.month) return a.month > b.month;
                     if (a.account != b.account) return a.account < b.account;
                     return a.institution < b.institution;
                   });
  return entries;
}

}  // namespace odk::workflow
