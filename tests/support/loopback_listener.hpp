#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "desktop/services/user_auth/loopback.hpp"
#include "tests/support/fake_clock.hpp"

namespace lumenwick::test {

// A local program's connection to a loopback listener.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port)
      : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~LoopbackClient() { ::close(m_fd); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void send_text(std::string_view bytes) const {
    (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);  // a dropped client may fail
  }
  // True once the listener has closed us; waits up to ten seconds, a bound no case meets.
  bool dropped() const {
    pollfd ready{.fd = m_fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 10'000) <= 0) return false;
    char byte = 0;
    return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int m_fd;
};

// A callback listener on a free port, and the accept loop's limits on a clock that moves only
// when a case moves it.
class LoopbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = desktop::user_auth::OAuthListener::bind(0);
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    listener.emplace(std::move(*bound));
  }

  std::uint16_t port() const { return listener->port(); }

  std::optional<desktop::user_auth::OAuthListener> listener;
  FakeClock clock;
  desktop::user_auth::CallbackLimits limits{
      .request_deadline = std::chrono::seconds(5), .max_pending = 16, .clock = &clock};
};

}  // namespace lumenwick::test
