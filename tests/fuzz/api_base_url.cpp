// The fuzz targets are built without the main build's generated settings and never reach a
// server: the API address the sync's HTTP pieces are linked with is a name that resolves nowhere,
// and a failed request keeps its own words.
#include "core/api.hpp"

namespace lumenwick {

std::string api_base_url() { return "https://api.lumenwick.invalid"; }

util::Error api_request_error(const util::HttpError& error) { return error.to_error(); }

}  // namespace lumenwick
