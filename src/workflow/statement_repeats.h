// Whether a statement about to be stored is one the store already holds from another file: the
// same bytes under another name, or the same statement in another format. Every road that stores
// a statement file asks here, so that a quarter's money counts once however it arrived.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/account.h"
#include "parse/output.h"
#include "store/sqlite.h"
#include "store/statements.h"
#include "util/error.h"

namespace odk::workflow {

// The folders statement files are saved in: the accounts' save paths, trimmed.
std::vector<std::filesystem::path> statement_folders(
    const std::vector<config::EmailAccount>& accounts);

// The other file from which the same bytes were stored: `stored_path` when it names another file
// than `path` that still exists. None when it is this file, or when the stored file is gone (the
// file was moved, and the stored path may follow it).
std::optional<std::string> other_stored_file(const std::string& stored_path,
                                             const std::filesystem::path& path);

// The stored statement, other than the one of `hash`, that the output read from `path` by
// `plugin` repeats: its rows and shared fields agree (store::statements_with_rows), and it is of
// the same account. Two statements are of the same account when both carry an `accountNumber`
// (equal then, as every field both carry); else when both files lie in one sender folder (the
// first folder below one of `folders`); else, when either lies outside every statements folder,
// when the same parser plugin read both. None when the statement is new; the database error
// unchanged.
Result<std::optional<store::StoredFile>> repeated_statement(
    store::Connection& conn, const std::vector<std::filesystem::path>& folders,
    std::string_view hash, const std::filesystem::path& path, std::string_view plugin,
    const parse::Output& output);

}  // namespace odk::workflow
