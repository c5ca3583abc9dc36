// Opening the statement store of the settings without creating it: for the commands that only
// read or change what is already stored.
#pragma once

#include <optional>

#include "config/config_file.h"
#include "store/sqlite.h"
#include "util/error.h"

namespace odk::store {

// The statement store of the resolved settings, opened (and migrated, see open()) only when its
// file already exists: none when the file system cannot give the path's metadata, so that nothing
// is created. A failure to open an existing file is Invalid "database: {}" with the database's
// text.
Result<std::optional<Connection>> open_existing_db(const config::Settings& settings);

// The Invalid "database: {}" of a database error, with the error's display text.
AppError database_error(const AppError& error);

}  // namespace odk::store
