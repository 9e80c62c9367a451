// The sign-in listener's request reader, over what a local program may send to its port: the
// request line as the accept loop reads it, the callback parameters read from it, and the
// drain of the headers after it.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/util/clock.hpp"
#include "core/util/text.hpp"
#include "desktop/services/user_auth/loopback.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using namespace lumenwick;
using desktop::user_auth::LineStep;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sent = fuzz::as_text(data, size);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  desktop::user_auth::Socket client(ends[0]);
  desktop::user_auth::Socket server(ends[1]);
  std::size_t written = 0;
  while (written < sent.size()) {
    const ssize_t n = ::send(client.fd(), sent.data() + written, sent.size() - written, 0);
    if (n <= 0) break;  // more than the socket holds: the rest is not sent
    written += static_cast<std::size_t>(n);
  }
  (void)::shutdown(client.fd(), SHUT_WR);

  std::string line;
  std::string failure;
  LineStep step = LineStep::More;
  for (int reads = 0; step == LineStep::More && reads < 64; ++reads) {
    step = desktop::user_auth::read_request_line_step(server.fd(), line, failure);
  }
  fuzz::require(step != LineStep::More, "a stream that has ended ends its line");
  fuzz::require(line.size() <= desktop::user_auth::kMaxCallbackLineBytes, "the line is bounded");
  fuzz::require(sent.starts_with(line), "the line is what was sent, from its start");
  if (step == LineStep::Failed) return 0;
  const std::size_t feed = line.find('\n');
  fuzz::require(feed == std::string::npos || feed + 1 == line.size(),
                "nothing past the line feed is taken");

  const auto tokens = desktop::user_auth::split_white_space(line);
  const std::string_view target = tokens.size() >= 2 ? tokens[1] : std::string_view("/");
  (void)desktop::user_auth::extract_query_param(target, "code");
  (void)desktop::user_auth::extract_query_param(target, "state");
  fuzz::require(desktop::user_auth::loggable_url(line).find('?') == std::string_view::npos,
                "no query reaches the log");

  desktop::user_auth::CallbackConnection connection{
      std::move(server), line, util::real_clock().monotonic() + std::chrono::seconds(5)};
  (void)desktop::user_auth::drain_request_headers(connection, util::real_clock());
  return 0;
}
