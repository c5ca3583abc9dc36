// The records of shared plugins, `.library-shared.yaml` in the plugins folder: for each plugin
// file offered to the online library, where and when it went.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::library {

inline constexpr std::string_view kSharedRecordsFile = ".library-shared.yaml";

struct Shared {
  std::string path;      // the catalogue path the plugin was submitted under
  uint32_t version = 0;  // the version submitted
  std::string url;       // the submission's address the sharing service answered
  uint64_t number = 0;   // the submission's number
  std::string date;      // local date of the share, YYYY-MM-DD

  bool operator==(const Shared&) const = default;
};

// File name -> record, in ascending byte order of the name.
using SharedRecords = std::map<std::string, Shared>;

// The records of the folder's records file. Every record needs all five keys (others are
// ignored); a missing, unreadable or faulty file reads as empty. Never fails.
SharedRecords load_shared_records(const std::filesystem::path& folder);

// Writes all records over the folder's records file, in place. Io error on failure.
Status save_shared_records(const std::filesystem::path& folder, const SharedRecords& records);

// The JSON object {path, version, url, number, date}.
void to_json(Json& out, const Shared& shared);

}  // namespace odk::library
