/*
 * Finds embedded files by binary search, unpacks them and gathers the script hashes that apply to
 * an HTML path. Lookup yields a pointer into the table's own entries, which decompression then
 * uses to locate the stored bytes.
 */
#include "shell/assets/table.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>

namespace lumenwick::shell::assets {

const FileEntry* EmbeddedFileTable::find(std::string_view path) const {
  // Depends on the entries being sorted by path in byte order. The search gives the first entry
  // not below the key, so equality still has to be checked.
  const auto it = std::lower_bound(
      entries.begin(), entries.end(), path,
      [](const FileEntry& entry, std::string_view key) { return entry.path < key; });
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

// The entry must come from this table, because its offset counts from this table's `data`.
std::span<const std::uint8_t> EmbeddedFileTable::stored(const FileEntry& entry) const {
  return {data + entry.offset, entry.stored_size};
}

util::Result<std::vector<std::uint8_t>> decompress(const EmbeddedFileTable& table,
                                                   const FileEntry& entry) {
  const auto stored = table.stored(entry);
  std::vector<std::uint8_t> out(entry.original_size);
  // BrotliDecoderDecompress wants a writable pointer even for an empty file.
  std::uint8_t empty = 0;
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so output
  // shorter than the recorded size is also reported as corrupt.
  std::size_t out_size = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      stored.size(), stored.data(), &out_size, out.empty() ? &empty : out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.original_size) {
    return std::unexpected(util::Error{fmt::format("embedded file {} is corrupt", entry.path)});
  }
  return out;
}

std::vector<std::string_view> ScriptHashes::for_path(std::string_view html_path) const {
  std::vector<std::string_view> out(scripts.begin(), scripts.end());
  // The scan does not stop at a match, so several entries for one path all contribute.
  for (const InlineScriptHashes& entry : inline_scripts) {
    if (entry.html_path == html_path)
      out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
  }
  return out;
}

}  // namespace lumenwick::shell::assets
