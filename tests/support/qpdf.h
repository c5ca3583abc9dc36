// Rewrites a PDF with the qpdf tool (encryption, object streams) for tests of the PDF reader.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::testing {

// The file qpdf makes from `pdf` with `args` (everything before the input file, e.g.
// "--encrypt user owner 256 --"). A failure of the tool fails the test and gives no bytes.
inline std::string qpdf(const std::string& pdf, const std::string& args) {
  TempDir dir;
  EXPECT_TRUE(fs::write_file(dir / "in.pdf", pdf).ok());
  const std::string command = "qpdf " + args + " '" + (dir / "in.pdf").string() + "' '" +
                              (dir / "out.pdf").string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  auto bytes = fs::read_file(dir / "out.pdf");
  EXPECT_TRUE(bytes.ok()) << command;
  return bytes.ok() ? *bytes : std::string();
}

}  // namespace odk::testing
