#pragma once

// What the browser sign-in tests share: an env aimed at the fake API server on a free port,
// and a scripted browser that, from a thread of its own, opens connections to the published
// listener and sends what a case says.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/services/user_auth/loopback.hpp"
#include "desktop/services/user_auth/sign_in.hpp"
#include "tests/support/fake_api_server.hpp"

namespace lumenwick::test {

using desktop::user_auth::oauth_flow_state;
using desktop::user_auth::SignInEnv;

// Records what the flow shows.
class StubAuthUi final : public desktop::user_auth::AuthUi {
 public:
  void emit_auth_url(const std::string& url) override {
    std::lock_guard lock(m_mutex);
    m_urls.push_back(url);
  }
  void emit_browser_failed(const std::string& reason) override {
    std::lock_guard lock(m_mutex);
    m_browser_failures.push_back(reason);
  }
  void show_main_window() override {
    std::lock_guard lock(m_mutex);
    ++m_shown;
  }
  std::vector<std::string> browser_failures() const {
    std::lock_guard lock(m_mutex);
    return m_browser_failures;
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(m_mutex);
    return m_urls;
  }
  int shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_urls;
  std::vector<std::string> m_browser_failures;
  int m_shown = 0;
};

// The raw value of `name` in a URL's query (our own URLs encode nothing it needs decoded).
inline std::string param_of(const std::string& url, const std::string& name) {
  const auto start = url.find(name + "=", url.find('?'));
  if (start == std::string::npos) return "";
  const auto value = start + name.size() + 1;
  return url.substr(value, url.find('&', value) - value);
}

// An env whose endpoints are all the fake server, on a port the system picks, with a
// watchdog long enough never to matter and a request deadline of 1 s.
inline SignInEnv env_for(const FakeApiServer& server, std::shared_ptr<StubAuthUi> ui) {
  SignInEnv env;
  env.api_base_url = server.base_url();
  env.google_auth_base = server.base_url();
  env.apple_auth_base = server.base_url();
  env.google_client_id = "google-client";
  env.apple_client_id = "apple-client";
  env.preferred_port = 0;
  env.watchdog = std::chrono::minutes(10);
  env.callback.request_deadline = std::chrono::seconds(1);
  env.ui = std::move(ui);
  return env;
}

// One connection of a scripted browser.
struct Visit {
  enum class Kind {
    CloseAtOnce,  // connects and closes without a byte
    StaySilent,   // connects and waits for the listener to drop it
    Send,         // sends the bytes, then reads until the listener closes
  };
  Kind kind = Kind::Send;
  std::string bytes;
};

inline Visit send(std::string bytes) { return Visit{Visit::Kind::Send, std::move(bytes)}; }

// A launcher that plays `visits` against the published listener, one after another, on a
// thread. `make_visits` gets the authorization URL, so a case can echo its state.
class ScriptedBrowser {
 public:
  using Script = std::function<std::vector<Visit>(const std::string& url)>;

  ~ScriptedBrowser() {
    if (m_thread.joinable()) m_thread.join();
  }

  desktop::user_auth::BrowserLauncher launcher(Script script) {
    return [this, script = std::move(script)](const std::string& url) -> util::Result<void> {
      const std::uint16_t port = oauth_flow_state().listener_port.load();
      m_thread = std::thread([this, port, visits = script(url)] {
        for (const Visit& visit : visits) {
          std::string got = play(port, visit);
          std::lock_guard lock(m_mutex);
          m_received.push_back(std::move(got));
        }
      });
      return {};
    };
  }

  // What each connection received, once the script has run.
  std::vector<std::string> received() {
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  static std::string play(std::uint16_t port, const Visit& visit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "<no connection>";
    }
    std::string got;
    if (visit.kind != Visit::Kind::CloseAtOnce) {
      std::size_t sent = 0;
      while (sent < visit.bytes.size()) {
        const ssize_t n =
            ::send(fd, visit.bytes.data() + sent, visit.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      std::array<char, 4096> buffer{};
      for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got.append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    return got;
  }

  std::mutex m_mutex;
  std::vector<std::string> m_received;
  std::thread m_thread;
};

}  // namespace lumenwick::test
