/*
 * Checks the two gates on what the shell may pass to the system opener. check_open_url accepts
 * only http, https, mailto and tel addresses and returns them unchanged. check_open_path accepts
 * only absolute paths whose real location, once links and dot-dot are resolved, lies inside one of
 * the given roots. Each refusal names the value and the kinds that are allowed.
 */
#include "shell/opener_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/temp_dir.h"

namespace odk::shell {
namespace {

TEST(OpenerScope, OpensWebMailAndPhoneAddressesOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Scheme letter case does not matter. A scheme with nothing after it, a newline inside the
  // address, or text with no scheme at all is refused.
  const Case cases[] = {
      {"https://example.com/plugins", true},
      {"http://example.com", true},
      {"HTTPS://Example.com/", true},
      {"mailto:help@example.com?subject=Statement", true},
      {"tel:+441234567890", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"app://localhost/index.html", false},
      {"ftp://example.com/a", false},
      {"https://", false},
      {"https://example.com/\nx", false},
      {"example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::string> r = check_open_url(c.url);
    EXPECT_EQ(r.ok(), c.allowed);
    if (r.ok()) {
      EXPECT_EQ(*r, c.url);
    }
  }
  EXPECT_EQ(
      check_open_url("file:///etc/passwd").error().display(),
      "Not allowed to open file:///etc/passwd: only web, mailto: and tel: addresses can be opened");
}

TEST(OpenerScope, OpensPathsInsideTheHomeFolderOnly) {
  testing::TempDir tmp;
  const std::filesystem::path home = tmp / "home";
  std::filesystem::create_directories(home / "Documents");
  std::filesystem::create_directories(tmp / "outside");
  // home/escape leads to a folder outside home. A path through it is refused even though its text
  // begins with home.
  std::filesystem::create_symlink(tmp / "outside", home / "escape");
  struct Case {
    const char* name;
    std::string path;
    bool allowed;
  };
  // A file that does not exist yet is allowed when it would lie inside home. "home2" is refused,
  // so sharing a text prefix with a root is not enough.
  const Case cases[] = {
      {"a file in the home folder", (home / "Documents/a.pdf").string(), true},
      {"the home folder itself", home.string(), true},
      {"a missing file inside", (home / "new/b.csv").string(), true},
      {"a folder beside home", (tmp / "outside/a.pdf").string(), false},
      {"dot-dot out of home", (home / "../outside/a.pdf").string(), false},
      {"a link inside that leads out", (home / "escape/a.pdf").string(), false},
      {"a name that only begins like home", tmp.path().string() + "/home2/a.pdf", false},
      {"a relative path", "Documents/a.pdf", false},
      {"/etc/passwd", "/etc/passwd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_open_path(c.path, {home}).ok(), c.allowed);
  }
  EXPECT_EQ(
      check_open_path("/etc/passwd", {home}).error().display(),
      "Not allowed to open /etc/passwd: only paths in the home folder, the application folder "
      "or a folder the settings name can be opened");
}

// A Documents folder that is a link to another disk holds the application folder; the settings
// name a ledger folder elsewhere.
TEST(OpenerScope, OpensPathsWhoseRealPathLiesInTheApplicationOrASettingsFolder) {
  testing::TempDir tmp;
  const std::filesystem::path home = tmp / "home";
  const std::filesystem::path disk = tmp / "disk";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(disk / "docs/Ondrake Rurarozida/Statements");
  std::filesystem::create_directories(disk / "docs/private");
  std::filesystem::create_directories(tmp / "ledger");
  std::filesystem::create_symlink(disk / "docs", home / "Documents");
  const std::filesystem::path app = home / "Documents/Ondrake Rurarozida";
  // Each path is judged by where it really lies. That is inside home, inside the application
  // folder reached through the Documents link, or inside the ledger folder from the settings.
  const std::vector<std::filesystem::path> roots = {home, app, tmp / "ledger"};
  struct Case {
    const char* name;
    std::string path;
    bool allowed;
  };
  // private sits beside the application folder on the linked disk. Its text passes through home,
  // but once the link is resolved it lies outside every root.
  const Case cases[] = {
      {"the application folder through the link", app.string(), true},
      {"a statement in it", (app / "Statements/a.pdf").string(), true},
      {"the same file by its real path",
       (disk / "docs/Ondrake Rurarozida/Statements/a.pdf").string(), true},
      {"the ledger folder of the settings", (tmp / "ledger/networth_.csv").string(), true},
      {"another file behind the link", (home / "Documents/private/b.pdf").string(), false},
      {"dot-dot out of the application folder", (app / "../private/b.pdf").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_open_path(c.path, roots).ok(), c.allowed);
  }
  // With an empty root list, every path is refused.
  EXPECT_FALSE(check_open_path((app / "a.pdf").string(), {}).ok());
}

}  // namespace
}  // namespace odk::shell
