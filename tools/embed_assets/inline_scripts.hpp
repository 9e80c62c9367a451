#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::embed_assets {

// The texts of an HTML document's inline scripts, in document order: the exact characters
// between the opening and the closing tag, line breaks normalised to "\n" the way an HTML
// parser does before the browser hashes them. Scripts with a src attribute, and anything inside
// comments, attribute values or raw-text elements (style, textarea, title), are not scripts.
std::vector<std::string> inline_scripts(std::string_view html);

// "'sha256-" + padded standard Base64 of the SHA-256 digest + "'".
std::string csp_hash(std::span<const unsigned char> bytes);
std::string csp_hash(std::string_view text);

}  // namespace lumenwick::embed_assets
