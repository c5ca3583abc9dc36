/*
 * Checks how a dropped text/uri-list becomes local file paths. Percent escapes are decoded as
 * UTF-8 bytes, and both LF and CRLF end a line. Comment lines, blank lines, other schemes, hosts
 * other than localhost, and bare paths are all skipped.
 */
#include "shell/dropped_paths.h"

#include <gtest/gtest.h>

namespace odk::shell {
namespace {

TEST(DroppedPaths, DecodesTheLocalFilesOfAUriList) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"an escaped space", "file:///tmp/a%20b.pdf\r\n", {"/tmp/a b.pdf"}},
      {"several files, LF or CRLF",
       "file:///a.csv\r\nfile:///b/c.xlsx\nfile:///d",
       {"/a.csv", "/b/c.xlsx", "/d"}},
      {"UTF-8 names", "file:///tmp/%E2%82%B9%20stmt.pdf\r\n", {"/tmp/₹ stmt.pdf"}},
      {"comments and blank lines", "# dropped\r\n\r\nfile:///x.pdf\r\n", {"/x.pdf"}},
      {"the local host named", "file://localhost/tmp/x.pdf\r\n", {"/tmp/x.pdf"}},
      {"web addresses and other hosts", "https://example.com/a.pdf\r\nfile://other/x.pdf\r\n", {}},
      {"a plain path, not a URI", "/tmp/x.pdf\r\n", {}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expected vector means no line of the list named a local file.
    EXPECT_EQ(paths_from_uri_list(c.data), c.paths);
  }
}

}  // namespace
}  // namespace odk::shell
