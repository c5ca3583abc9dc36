// What the settings screen shows of the manual-items file (where it is, whether it exists, each
// item with its amount this month, what is wrong with it) and the commented template written when
// the user asks for a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::manual {

struct ItemInfo {
  std::string name;  // trimmed
  std::string kind;  // "income", "expense", "asset" or "liability"
  std::optional<std::string> type;
  std::string category;
  std::string start;
  std::optional<std::string> end;
  double amount = 0;
  double increment = 0;
  uint64_t changes = 0;
  std::optional<std::pair<std::string, double>> current;  // the last month up to now, if any
  bool operator==(const ItemInfo&) const = default;
};

struct ManualInfo {
  std::string path;  // the file's full path as text (lossy UTF-8)
  bool exists = false;
  std::vector<ItemInfo> items;      // empty unless the file is valid
  std::vector<std::string> errors;  // validation messages, or why the file cannot be read
  bool operator==(const ManualInfo&) const = default;
};

// {"path","exists","items","errors"}; items as {"name","kind","type","category","start","end",
// "amount","increment","changes","current"}, every key present, `current` null or [month, amount].
Json to_json(const ManualInfo& info);

// The file in `plugins_dir` as of `month` (YYYY-MM). A missing file has no items and no errors;
// a file that exists but cannot be read (or is not UTF-8) has that one error. Never fails.
ManualInfo info(const std::filesystem::path& plugins_dir, std::string_view month);

// The template: 36 commented lines ending in "items: []", a valid file without items.
std::string_view template_text();

// Writes the template as `plugins_dir`/manual-items.yaml, after furnishing the plugins folder,
// unless the file exists already (it is then left as it is). Answers the file's path as text
// (lossy UTF-8). Fails with the folder's error, or Io when the template cannot be written.
Result<std::string> create_file(const std::filesystem::path& plugins_dir);

}  // namespace odk::manual
