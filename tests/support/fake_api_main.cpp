// lumenwick-fake-api [--port N] [--script FILE] [--sync-page-size N] [--interactive]
//                    [--state FILE]: the fake API server as a program of its own, for tests that
// drive the real executable and, with --interactive and --state, as the local account server
// scripts/run brings along for a build without a real API server. Listens on 127.0.0.1 only,
// prints "listening http://127.0.0.1:<port>" as its first line once it accepts connections and
// exits 0 on SIGTERM or SIGINT, after writing its state.
//
// --interactive: the sign-in pages ask a person who signs in (see FakeApiServer::Mode).
// --state FILE: every module's lasting state is loaded from FILE at start and written back to
// it atomically within a second of each change and on SIGTERM or SIGINT (fake_api_state.hpp).

#include <pthread.h>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/line_sink.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_api_state.hpp"

namespace {

using lumenwick::util::Stream;
using lumenwick::util::write_line;

constexpr std::string_view kUsage =
    "usage: lumenwick-fake-api [--port N] [--script FILE] [--sync-page-size N] [--interactive] "
    "[--state FILE]";

int fail_usage(std::string_view problem) {
  write_line(Stream::Err, "lumenwick-fake-api: " + std::string(problem));
  write_line(Stream::Err, kUsage);
  return 2;
}

std::optional<int> parse_port(std::string_view text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::optional<int> page_size;
  std::optional<std::filesystem::path> script;
  std::optional<std::filesystem::path> state;
  bool interactive = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--port" || arg == "--script" || arg == "--sync-page-size" || arg == "--state") &&
        i + 1 >= argc) {
      return fail_usage(std::string(arg) + " needs a value");
    }
    if (arg == "--port") {
      const auto parsed = parse_port(argv[++i]);
      if (!parsed) return fail_usage("not a port: " + std::string(argv[i]));
      port = *parsed;
    } else if (arg == "--sync-page-size") {
      const auto parsed = parse_port(argv[++i]);
      if (!parsed || *parsed == 0) return fail_usage("not a page size: " + std::string(argv[i]));
      page_size = *parsed;
    } else if (arg == "--script") {
      script = argv[++i];
    } else if (arg == "--state") {
      state = argv[++i];
      if (state->empty()) return fail_usage("--state needs a file");
    } else if (arg == "--interactive") {
      interactive = true;
    } else {
      return fail_usage("unknown argument: " + std::string(arg));
    }
  }

  // Block the stop signals before any thread starts, so every thread inherits the mask and
  // sigwait below is the only place they arrive. A client that hangs up must not kill us.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  lumenwick::test::FakeApiServer server;
  if (interactive) server.set_mode(lumenwick::test::FakeApiServer::Mode::Interactive);
  if (page_size) server.set_sync_page_size(*page_size);
  const auto say = [](const std::string& line) {
    write_line(Stream::Err, "lumenwick-fake-api: " + line);
  };
  // Stopped after the server, so it sees every change.
  std::unique_ptr<lumenwick::test::StateWriter> writer;
  if (state) writer = attach_state_file(server, *state, lumenwick::util::real_clock(), say);
  if (script) {
    auto replies = lumenwick::test::load_script_file(*script);
    if (!replies) {
      write_line(Stream::Err, "lumenwick-fake-api: " + replies.error().message);
      return 1;
    }
    for (auto& reply : *replies) server.script(std::move(reply));
  }
  if (const auto started = server.start(port); !started) {
    write_line(Stream::Err, "lumenwick-fake-api: " + started.error().message);
    return 1;
  }
  write_line(Stream::Out, "listening " + server.base_url());

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  if (writer) {
    if (auto written = writer->flush(); !written) {
      say("the last changes are lost: " + written.error().message);
    }
  }
  return 0;
}
