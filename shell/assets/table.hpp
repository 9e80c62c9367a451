#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

// The interface's files as the embedder generates them: read-only static data, brotli-compressed
// one file at a time, looked up by "/"-prefixed path.
namespace lumenwick::shell::assets {

struct FileEntry {
  std::string_view path;  // "/index.html", "/_app/version.json"
  std::size_t offset;     // into EmbeddedFileTable::data
  std::size_t stored_size;
  std::size_t original_size;
};

struct EmbeddedFileTable {
  const std::uint8_t* data = nullptr;
  std::span<const FileEntry> entries;  // sorted by path, byte order

  const FileEntry* find(std::string_view path) const;
  std::span<const std::uint8_t> stored(const FileEntry& entry) const;
};

// Decompresses one file in full into a fresh buffer; nothing is cached.
util::Result<std::vector<std::uint8_t>> decompress(const EmbeddedFileTable& table,
                                                   const FileEntry& entry);

struct InlineScriptHashes {
  std::string_view html_path;
  std::span<const std::string_view> hashes;
};

// Every source is "'sha256-<padded Base64>'", taken over the decompressed bytes.
struct ScriptHashes {
  std::span<const std::string_view> scripts;  // one per .js file, in path order
  std::span<const InlineScriptHashes> inline_scripts;

  // The script hashes, then the inline-script hashes of this HTML path.
  std::vector<std::string_view> for_path(std::string_view html_path) const;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

// One embedded table as the embedder's generated code hands it over.
struct EmbeddedAssets {
  EmbeddedFileTable files;
  ScriptHashes hashes;
  RgbaImage default_icon;  // 32 x 32
};

}  // namespace lumenwick::shell::assets
