/*
 * Checks that a path's extension picks its MIME type, row by row, and that the rest is served as
 * application/octet-stream.
 */
#include "shell/assets/mime.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <utility>

namespace lumenwick::shell::assets {
namespace {

TEST(assets, MimeTypesByExtension) {
  // The last four rows fall back: an unlisted extension, none, a dot only in the folder's name,
  // and a name that is nothing but ".js".
  const std::array<std::pair<std::string_view, std::string_view>, 11> cases = {{
      {"/index.html", "text/html"},
      {"/_app/immutable/entry/start.BXkBVmtp.js", "text/javascript"},
      {"/a.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/icons/ui/wellness@48.png", "image/png"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/icons/icon.ico", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/.js", "application/octet-stream"},
  }};
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type(path), mime) << path;
}

}  // namespace
}  // namespace lumenwick::shell::assets
