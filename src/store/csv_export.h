// Every stored row with its classification and statement, written as one CSV file for
// spreadsheets and other tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite.h"
#include "util/error.h"

namespace odk::store {

// Writes the header and one line per stored row, oldest date first, streaming through a small
// buffer; returns the number of data rows. The file is created or truncated. A text cell that a
// spreadsheet would take for a formula gets a leading apostrophe.
Result<uint64_t> export_csv(Connection& conn, const std::filesystem::path& out_path);

// Two decimals, rounded from the exact stored value with exact ties to the even digit.
std::string money_text(double value);
// One CSV field: quoted only when it holds a comma, a double quote, CR or LF.
std::string csv_field(std::string_view value);
// A text starting with '=', '+', '-' or '@' that is not a number, with "'" in front.
std::string neutralise_formula(std::string_view value);

}  // namespace odk::store
