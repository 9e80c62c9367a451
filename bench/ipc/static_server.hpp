#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/util/result.hpp"

// Serves the interface bundle over HTTP on 127.0.0.1 for the browser the program is compared
// with: GET only, one request a connection, files by the app's lookup chain.
namespace lumenwick::bench {

class StaticServer {
 public:
  static util::Result<std::unique_ptr<StaticServer>> start(std::filesystem::path root);
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  int port() const { return m_port; }

 private:
  StaticServer(std::filesystem::path root, int socket, int port);
  void serve();

  std::filesystem::path m_root;
  int m_socket = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace lumenwick::bench
