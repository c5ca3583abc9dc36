// Trying a parser plugin on one statement file without storing anything, and writing every
// stored transaction into a CSV file the user chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/secrets.h"
#include "config/shared_store.h"
#include "parse/file_type.h"
#include "parse/output.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "workflow/statement_passwords.h"

namespace odk::workflow {

// The preview shows at most this many table rows; the engine still reads them all.
inline constexpr size_t kPreviewRows = 500;

// What a plugin text makes of one file. At most one of `read_error` and `output` is set.
struct Preview {
  std::optional<parse::FileType> file_type;    // from the file name's extension
  std::vector<std::string> pages;              // empty when the file could not be read
  std::vector<std::vector<std::string>> rows;  // the first kPreviewRows table rows
  std::optional<std::string> read_error;
  std::vector<std::string> plugin_errors;  // every problem of the plugin text
  std::optional<parse::Output> output;     // only when the file was read and the plugin compiled
};

// {"fileType","pages","rows","readError","pluginErrors","output"}, in this order.
void to_json(Json& out, const Preview& preview);

// Compiles `content` and reads the file at `file_path` with the candidates of `password`, then runs
// the engine over the whole content when both succeeded. A plugin that does not compile still
// shows the file; a file that cannot be read still shows the plugin's problems. Fails only when the
// secret store fails while the candidates are built. The accounts are copied under one short
// lock; nothing is stored or written. Runs on a worker thread.
Result<Preview> preview_parse(config::SharedStore& store, config::Secrets& secrets,
                              const std::string& content, const std::string& file_path,
                              const PasswordSource& password);

// Writes every stored transaction into `out_path` (created or replaced) and answers the number of
// data rows. Opens the configured database, creating an empty one on a fresh installation (the
// file then has its header alone). Failures: Invalid "database: {}" when the database cannot be
// opened, else Invalid with the writer's own text.
Result<uint64_t> export_csv(config::SharedStore& store, const std::string& out_path);

}  // namespace odk::workflow
