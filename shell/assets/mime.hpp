#pragma once

#include <string_view>

namespace lumenwick::shell::assets {

// The content type of an embedded file, by its extension (case-sensitive, as the build writes
// them). Scripts must be text/javascript or the engine refuses to run them.
std::string_view mime_type(std::string_view path);

}  // namespace lumenwick::shell::assets
