// The statement store's file format and the one routine that opens it: tables, indexes, the
// transaction id, and the migrations that bring an older database up to the current layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/sqlite.h"
#include "util/error.h"
#include "util/hash.h"

namespace odk::store {

// Every operation opens the store through this: creates the missing folders and the file,
// sets a busy timeout of 10 s, switches foreign keys on, creates what is missing and migrates.
// Fails with the database's error unchanged; the connection is then closed.
Result<Connection> open(const std::filesystem::path& path);

// The id of the row with sequence number `seq` in the statement with `file_hash`: a version-5
// UUID of "tx:{hash}:{seq}" in the store's fixed namespace, 36 lower-case characters.
std::string tx_uuid(std::string_view file_hash, int64_t seq);

// The ids of many rows of one statement: tx_uuid() without building the name anew per row.
class TxUuids {
 public:
  explicit TxUuids(std::string_view file_hash);
  std::string of(int64_t seq);

 private:
  hash::UuidV5Names names_;  // of names "tx:{hash}:{seq}"
};

// Steps of open(), exposed for its tests.
Status migrate(Connection& conn);
Status drop_outdated_derived_tables(Connection& conn);

}  // namespace odk::store
