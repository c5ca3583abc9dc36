// Opening an existing statement store.
#include "store/existing_db.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "store/schema.h"

namespace odk::store {

Result<std::optional<Connection>> open_existing_db(const config::Settings& settings) {
  std::error_code ec;
  (void)std::filesystem::status(settings.database_path, ec);
  // Any error from status gives an empty optional rather than an error, so open(), which would
  // create the parent folders and the schema, is never reached for such a path.
  if (ec) return std::optional<Connection>();
  auto opened = open(settings.database_path);
  // A failure from open, its migrations included, is turned into Invalid with the "database: "
  // prefix by database_error below.
  if (!opened.ok()) return database_error(opened.error());
  return std::optional<Connection>(std::move(opened).value());
}

AppError database_error(const AppError& error) {
  return AppError::invalid("database: " + error.display());
}

}  // namespace odk::store
