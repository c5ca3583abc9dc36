/*
 * Checks the embedded interface files: the content type picked from a request path's extension,
 * and the lookup of an asset by path. "/" gives the same entry as "/index.html", and an unknown
 * path gives null.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace odk::shell {
namespace {

TEST(Assets, NamesTheContentTypeByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // A name that is only an extension, like "/assets/.js", and a name with no dot both fall back to
  // application/octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index.js", "text/javascript; charset=utf-8"},
      {"/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/assets/plex-sans.woff2", "font/woff2"},
      {"/icon.png", "image/png"},
      {"/assets/.js", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
  }
}

TEST(Assets, ServesTheEmbeddedInterface) {
  const Asset* root = find_asset("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root, find_asset("/index.html"));
  EXPECT_NE(root->data.find("<title>Ondrake Rurarozida</title>"), std::string_view::npos);
  EXPECT_NE(find_asset("/assets/ipc.js"), nullptr);
  EXPECT_EQ(find_asset("/missing.html"), nullptr);
  // A folder with files under it is still not an asset itself.
  EXPECT_EQ(find_asset("/assets"), nullptr);
}

}  // namespace
}  // namespace odk::shell
