// Writing small files into a test's temporary tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "util/fs.h"

namespace odk::testing {

// Writes `content` to `path`, creating its missing folders; fails the test on an error.
inline void put_file(const std::filesystem::path& path, std::string_view content) {
  ASSERT_TRUE(fs::create_dirs(path.parent_path()).ok()) << path;
  ASSERT_TRUE(fs::write_file(path, content).ok()) << path;
}

}  // namespace odk::testing
