#include "core/api.hpp"

#include "build_settings.hpp"

namespace lumenwick {

std::string api_base_url() { return std::string(build_settings::api_base_url); }

}  // namespace lumenwick
