#pragma once

// One connect flow against the fake server (Google's consent page and the API server), with a
// browser of the test's own: it asks the consent page where to go, then sends that request line
// to the flow's listener over a plain socket and keeps every byte of the answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/services/oauth/flow.hpp"
#include "tests/desktop/services/oauth/calendar_world.hpp"

namespace lumenwick::test {

// Sends `bytes` to 127.0.0.1:`port`, then reads until the peer closes. Nothing when the
// connection is refused.
inline std::optional<std::string> exchange_bytes(std::uint16_t port, const std::string& bytes,
                                                 bool close_write = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (close_write) ::shutdown(fd, SHUT_WR);
  timeval wait{.tv_sec = 20, .tv_usec = 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

inline bool port_refuses(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return refused;
}

// The port of an auth URL's redirect_uri.
inline std::uint16_t redirect_port(const std::string& url) {
  const std::string marker = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
  const auto at = url.find(marker);
  if (at == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(url.substr(at + marker.size())));
}

class RecordingUi final : public desktop::oauth::FlowUi {
 public:
  void emit_complete() override { ++completed; }
  void show_main_window() override { ++shown; }
  void emit_browser_failed(const std::string& reason) override {
    std::lock_guard lock(mutex);
    browser_failures.push_back(reason);
  }
  std::atomic<int> completed = 0;
  std::atomic<int> shown = 0;
  std::mutex mutex;
  std::vector<std::string> browser_failures;  // guarded by mutex
};

class FlowWorld {
 public:
  FlowWorld() {
    m_env.api_base_url = m_world.server().base_url();
    m_env.auth_base = m_world.server().base_url();
    m_env.client_id = "cid.apps.test";
    m_env.preferred_port = 0;
    m_env.tokens = m_world.store_ptr();
    m_env.pending = &m_pending;
    m_env.ui = m_ui;
    m_env.on_done = [this](const util::Result<void>& outcome) {
      std::lock_guard lock(m_mutex);
      m_outcomes.push_back(outcome ? std::string("ok") : outcome.error().message);
      m_done.notify_all();
    };
    // The browser opens nothing by itself: the test decides what reaches the listener.
    m_env.launcher = [this](const std::string& url) -> util::Result<void> {
      std::lock_guard lock(m_mutex);
      m_opened.push_back(url);
      return {};
    };
  }

  // Every flow thread, this world's included, ends before the world goes.
  ~FlowWorld() { desktop::oauth::shut_down_flows(); }
  FlowWorld(const FlowWorld&) = delete;
  FlowWorld& operator=(const FlowWorld&) = delete;

  // The flow's outcome, once its thread is done; "(none)" after 30 s.
  std::string outcome() {
    std::unique_lock lock(m_mutex);
    const bool done =
        m_done.wait_for(lock, std::chrono::seconds(30), [this] { return !m_outcomes.empty(); });
    return done ? m_outcomes.front() : std::string("(none)");
  }

  // Where the consent page sends the browser: the request line for the flow's listener.
  std::string consent_request_line(const std::string& url) {
    std::string target;
    util::HttpOptions options;
    options.redirect_allowed = [&target](std::string_view location) -> util::Result<void> {
      target = std::string(location);
      return std::unexpected(util::Error{"stop at the loopback"});
    };
    util::HttpRequest request;
    request.url = url;
    (void)util::HttpClient(options).send(request);  // refused at the redirect on purpose
    const auto path = target.find('/', std::string("http://127.0.0.1:").size());
    const auto query = target.find('?');
    std::string request_target = path == std::string::npos ? "/" : target.substr(path);
    if (path == std::string::npos && query != std::string::npos) {
      request_target = "/" + target.substr(query);
    }
    return "GET " + request_target + " HTTP/1.1\r\n";
  }

  CalendarWorld& world() { return m_world; }
  desktop::oauth::FlowEnv& env() { return m_env; }
  desktop::oauth::PendingFlow& pending() { return m_pending; }
  RecordingUi& ui() { return *m_ui; }
  std::vector<std::string> opened() {
    std::lock_guard lock(m_mutex);
    return m_opened;
  }

 private:
  CalendarWorld m_world;
  desktop::oauth::PendingFlow m_pending;
  std::shared_ptr<RecordingUi> m_ui = std::make_shared<RecordingUi>();
  desktop::oauth::FlowEnv m_env;
  std::mutex m_mutex;
  std::condition_variable m_done;
  std::vector<std::string> m_outcomes;  // guarded by m_mutex
  std::vector<std::string> m_opened;    // guarded by m_mutex
};

}  // namespace lumenwick::test
