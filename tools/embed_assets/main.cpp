// Build-time embedder: compresses every file of a folder on its own with brotli and writes
//   <name>.s          one .incbin per file (and one for the default icon),
//   <name>_index.cpp  the path-sorted table, the script hashes and the icon's description,
//   <name>.d          a depfile naming every input, so a rebuilt folder is embedded again.
// Usage: embed_assets --name N --dir D --icon PNG --out-dir O
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/embed_assets/inline_scripts.hpp"

namespace fs = std::filesystem;
using lumenwick::embed_assets::csp_hash;
using lumenwick::embed_assets::inline_scripts;

namespace {

using Bytes = std::vector<unsigned char>;

struct Options {
  std::string name;
  fs::path dir;
  fs::path icon;
  fs::path out_dir;
};

struct Asset {
  std::string path;  // "/"-prefixed, "/" separated
  fs::path source;
  Bytes original;
  Bytes stored;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--name") {
      options.name = value;
    } else if (key == "--dir") {
      options.dir = value;
    } else if (key == "--icon") {
      options.icon = value;
    } else if (key == "--out-dir") {
      options.out_dir = value;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 != 1 || options.name.empty() || options.dir.empty() || options.icon.empty() ||
      options.out_dir.empty()) {
    return std::nullopt;
  }
  for (char c : options.name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return std::nullopt;
  }
  return options;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) fail("cannot write " + path.string());
}

void write_file(const fs::path& path, const Bytes& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Every file is stored compressed, even where that makes it larger: one format to serve.
Bytes compress(const Bytes& input) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &size, out.data())) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

void compress_all(std::vector<Asset>& assets) {
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::jthread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < assets.size(); i = next++) {
        assets[i].stored = compress(assets[i].original);
      }
    });
  }
}

// 32 x 32, 8-bit RGBA, rows top to bottom, no padding.
Bytes decode_icon(const fs::path& png) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (pixbuf == nullptr) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    fail("cannot decode " + png.string() + ": " + message);
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (width != 32 || height != 32 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      (channels != 3 && channels != 4)) {
    g_object_unref(pixbuf);
    fail(png.string() + " is not a 32x32 8-bit image");
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes rgba;
  rgba.reserve(32 * 32 * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      rgba.insert(rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
    }
  }
  g_object_unref(pixbuf);
  return rgba;
}

// A C++ string literal; octal escapes always take three digits so no digit can follow into one.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string asm_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Make's depfile syntax: escape spaces, "#", "$" and backslashes.
std::string dep_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string hex(const Bytes& digest) {
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char c : digest) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

Bytes sha256(const Bytes& bytes) {
  Bytes digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = parse_args(argc, argv);
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: embed_assets --name IDENT --dir FOLDER --icon PNG --out-dir FOLDER\n");
    return 2;
  }
  const Options& options = *parsed;
  if (sodium_init() < 0) fail("libsodium failed to initialise");

  std::error_code ec;
  const fs::path dir = fs::absolute(options.dir).lexically_normal();
  const fs::path out_dir = fs::absolute(options.out_dir).lexically_normal();
  if (!fs::is_directory(dir, ec)) fail(dir.string() + " is not a folder");

  std::vector<Asset> assets;
  std::vector<fs::path> folders{dir};
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory()) {
      folders.push_back(it->path());
    } else if (it->is_regular_file()) {
      const std::string relative = it->path().lexically_relative(dir).generic_string();
      assets.push_back({.path = "/" + relative, .source = it->path()});
    }
  }
  if (ec) fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
  for (Asset& asset : assets) asset.original = read_file(asset.source);
  compress_all(assets);
  const Bytes icon = decode_icon(options.icon);

  const fs::path blob_dir = out_dir / (options.name + "_blobs");
  fs::remove_all(blob_dir, ec);
  fs::create_directories(blob_dir, ec);
  if (ec) fail("cannot create " + blob_dir.string() + ": " + ec.message());

  const std::string data_symbol = "lumenwick_assets_" + options.name + "_data";
  const std::string icon_symbol = "lumenwick_assets_" + options.name + "_icon";

  // The assembler file names each file's digest, so it changes whenever any content does and
  // the object is rebuilt even though .incbin inputs are invisible to the compiler's depfile.
  std::ostringstream s;
  s << "# Generated by embed_assets from " << dir.string() << "; do not edit.\n"
    << "\t.section .rodata." << data_symbol << ",\"a\",@progbits\n"
    << "\t.globl " << data_symbol << "\n\t.hidden " << data_symbol << "\n\t.type " << data_symbol
    << ",@object\n"
    << data_symbol << ":\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const fs::path blob = blob_dir / (std::to_string(i) + ".br");
    write_file(blob, assets[i].stored);
    s << "\t# " << hex(sha256(assets[i].original)) << "\n\t.incbin " << asm_string(blob.string())
      << "\n";
  }
  s << "\t.size " << data_symbol << ", .-" << data_symbol << "\n";
  const fs::path icon_blob = blob_dir / "icon.rgba";
  write_file(icon_blob, icon);
  s << "\t.balign 16\n\t.globl " << icon_symbol << "\n\t.hidden " << icon_symbol << "\n\t.type "
    << icon_symbol << ",@object\n"
    << icon_symbol << ":\n\t# " << hex(sha256(icon)) << "\n\t.incbin "
    << asm_string(icon_blob.string()) << "\n\t.size " << icon_symbol << ", .-" << icon_symbol
    << "\n\t.section .note.GNU-stack,\"\",@progbits\n";

  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> inline_hashes;
  for (const Asset& asset : assets) {
    if (ends_with(asset.path, ".js")) script_hashes.push_back(csp_hash(asset.original));
    if (ends_with(asset.path, ".html")) {
      const std::string_view text(reinterpret_cast<const char*>(asset.original.data()),
                                  asset.original.size());
      for (const std::string& script : inline_scripts(text)) {
        inline_hashes[asset.path].push_back(csp_hash(script));
      }
    }
  }

  std::ostringstream c;
  c << "// Generated by embed_assets; do not edit.\n"
    << "#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
    << "#include \"embedded_assets/" << options.name << ".hpp\"\n\n"
    << "extern \"C\" const std::uint8_t " << data_symbol << "[];\n"
    << "extern \"C\" const std::uint8_t " << icon_symbol << "[];\n\n"
    << "namespace lumenwick::shell::assets {\nnamespace {\n\n"
    << "constexpr std::array<FileEntry, " << assets.size() << "> kEntries{{\n";
  std::size_t offset = 0;
  for (const Asset& asset : assets) {
    c << "    {" << cpp_literal(asset.path) << ", " << offset << "u, " << asset.stored.size()
      << "u, " << asset.original.size() << "u},\n";
    offset += asset.stored.size();
  }
  c << "}};\n\nconstexpr std::array<std::string_view, " << script_hashes.size()
    << "> kScriptHashes{{\n";
  for (const std::string& hash : script_hashes) c << "    " << cpp_literal(hash) << ",\n";
  c << "}};\n\n";
  std::size_t index = 0;
  for (const auto& [path, hashes] : inline_hashes) {
    c << "constexpr std::array<std::string_view, " << hashes.size() << "> kInline" << index++
      << "{{\n";
    for (const std::string& hash : hashes) c << "    " << cpp_literal(hash) << ",\n";
    c << "}};\n";
  }
  c << "\nconstexpr std::array<InlineScriptHashes, " << inline_hashes.size()
    << "> kInlineScripts{{\n";
  index = 0;
  for (const auto& [path, hashes] : inline_hashes) {
    c << "    {" << cpp_literal(path) << ", kInline" << index++ << "},\n";
  }
  c << "}};\n\n}  // namespace\n\n"
    << "const EmbeddedAssets& embedded_" << options.name << "() {\n"
    << "  static const EmbeddedAssets assets{\n"
    << "      .files = {.data = " << data_symbol << ", .entries = kEntries},\n"
    << "      .hashes = {.scripts = kScriptHashes, .inline_scripts = kInlineScripts},\n"
    << "      .default_icon = {.width = 32, .height = 32, .pixels = {" << icon_symbol << ", "
    << icon.size() << "u}},\n"
    << "  };\n  return assets;\n}\n\n}  // namespace lumenwick::shell::assets\n";

  const fs::path asm_file = out_dir / (options.name + ".s");
  const fs::path index_file = out_dir / (options.name + "_index.cpp");
  write_file(asm_file, s.str());
  write_file(index_file, c.str());

  // Folders are named too: adding or removing a file changes its folder's time stamp.
  std::string dep = dep_path(asm_file) + ":";
  for (const fs::path& folder : folders) dep += " \\\n  " + dep_path(folder);
  for (const Asset& asset : assets) dep += " \\\n  " + dep_path(asset.source);
  dep += " \\\n  " + dep_path(fs::absolute(options.icon).lexically_normal()) + "\n";
  write_file(out_dir / (options.name + ".d"), dep);
  return 0;
}
