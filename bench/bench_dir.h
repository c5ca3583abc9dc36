// A benchmark's folders lie under the temp folder, named for this run: two runs at once, by two
// people on one machine, never share one, and every folder a run made is gone when it ends.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace odk::bench {

// The folder `name` of this run, empty (anything left in it is removed first).
inline std::filesystem::path bench_dir(std::string_view name) {
  struct Made {
    std::vector<std::filesystem::path> folders;
    ~Made() {
      std::error_code ec;
      for (const auto& folder : folders) std::filesystem::remove_all(folder, ec);
    }
  };
  static Made made;
  auto folder = std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, getpid());
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  made.folders.push_back(folder);
  return folder;
}

}  // namespace odk::bench
