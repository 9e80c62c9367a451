#include "desktop/services/sync/http_client.hpp"

#include <chrono>

namespace lumenwick::desktop::services::sync {

util::HttpOptions sync_http_options() {
  util::HttpOptions options;
  options.total_timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(10);
  options.tcp_keepalive = std::chrono::seconds(60);
  options.pool_idle_timeout = std::chrono::seconds(90);
  return options;
}

const util::HttpClient& sync_http_client() {
  static const util::HttpClient client{sync_http_options()};
  return client;
}

}  // namespace lumenwick::desktop::services::sync
