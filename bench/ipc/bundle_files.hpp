#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The interface bundle read from its build folder, for the programs the app is measured
// against: the bare WebKitGTK page and the browser's local server.
namespace lumenwick::bench {

struct BundleFile {
  std::string body;
  std::string_view mime;
};

// The file that answers `request_path` (a URL path; a query or fragment is ignored) by the
// app's chain "<p>", "<p>.html", "<p>/index.html", "index.html"; none for a path with a "." or
// ".." segment after decoding, or when nothing of the chain can be read.
std::optional<BundleFile> read_bundle_file(const std::filesystem::path& root,
                                           std::string_view request_path);

}  // namespace lumenwick::bench
