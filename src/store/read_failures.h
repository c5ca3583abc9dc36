// The remembered reasons why statement files could not be read: the key that names a file
// independently of where its statements folder lies, and `read-failures.yaml` beside the database.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "util/error.h"

namespace odk::store::pipeline {

// Failure key -> message. Keys iterate in ascending byte order, the order they are written in.
using FailureMap = std::map<std::string, std::string>;

inline constexpr std::string_view kReadFailuresFile = "read-failures.yaml";

// The last three components of the path (all of them when it has fewer), each as lossy UTF-8
// text, joined with "/". A root component is written "/", a leading current-folder component "."
// and a parent-folder component ".."; a trailing separator and inner "." components do not count.
// "/home/u/Statements/BankA/2024-05/a.pdf" gives "BankA/2024-05/a.pdf"; "a.pdf" gives "a.pdf".
std::string failure_key(const std::filesystem::path& path);

// "read-failures.yaml" in the folder of the database file ("." when the path has no folder).
std::filesystem::path failures_path(const std::filesystem::path& database_path);

// The remembered note of a statement file whose rows repeat those of a statement stored from
// another file of the same sender: it names that file by its failure key. Such a file is not
// stored, so that its rows count once.
std::string repeat_note(std::string_view stored_key);
// The failure key a repeat note names; none for any other message.
std::optional<std::string> repeated_key(std::string_view message);

// Reads a failure list: one YAML mapping of texts to texts (the program's YAML reader and its
// limits). Anything else (a YAML error, another kind of root, a key or value that is not a
// scalar) gives an empty map; an empty text too.
FailureMap parse_failures(std::string_view text);

// The content of read-failures.yaml beside the settings' `databasePath`; empty when the file is
// missing, unreadable or not a mapping of texts to texts. Never fails.
FailureMap load_failures(const config::Settings& settings);

// The YAML text of a failure list, keys ascending. Fails (YamlWrite) only for a text that is not
// valid UTF-8.
Result<std::string> failures_yaml(const FailureMap& failures);

// Replaces the file through a temporary file in the same folder and a rename, so that a reader
// never sees half a list and a crash leaves the old list whole. The folder must exist.
Status write_failures(const std::filesystem::path& file, const FailureMap& failures);

}  // namespace odk::store::pipeline
