// The Apple code flow: Apple posts its answer to the API server's relay, which sends the
// browser on to our listener; the port travels inside the state.
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/models/json_read.hpp"
#include "core/util/json_read.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/text.hpp"
#include "desktop/services/user_auth/sign_in.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

void log(std::string_view text) { util::log_line(util::LogLevel::Info, kOAuthLogTarget, text); }

util::Error fail(std::string_view text) { return util::Error{std::string(text)}; }

constexpr std::size_t kDrainBufferBytes = 8192;

// Reads and drops the request's header lines, so the browser is not reset before it has read
// the page. Stops at the end, a blank line, a read error or a line over kMaxCallbackLineBytes.
void drain_headers(int fd) {
  std::array<char, kDrainBufferBytes> buffer{};
  std::string line;
  const auto stop = [](std::string_view why) {
    util::log_line(util::LogLevel::Debug, kOAuthLogTarget,
                   "[OAuth] Stopped draining Apple callback headers: " + std::string(why));
  };
  for (;;) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK);
    if (got < 0) {
      if (errno == EINTR) continue;
      stop(std::system_category().message(errno));
      return;
    }
    if (got == 0) return;
    // Take up to and including the first line feed; what follows stays for the next line.
    const std::string_view seen(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t feed = seen.find('\n');
    const std::size_t take = feed == std::string_view::npos ? seen.size() : feed + 1;
    const ssize_t taken = ::recv(fd, buffer.data(), take, 0);
    if (taken <= 0) continue;
    line.append(buffer.data(), static_cast<std::size_t>(taken));
    if (line.size() > kMaxCallbackLineBytes) {
      stop("header line longer than " + std::to_string(kMaxCallbackLineBytes) + " bytes");
      return;
    }
    if (feed == std::string_view::npos) continue;
    if (!util::is_valid_utf8(line)) {
      stop("stream did not contain valid UTF-8");
      return;
    }
    if (util::trim_white_space(line).empty()) return;
    line.clear();
  }
}

struct AppleNameParts {
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
};

struct AppleUserName {
  std::optional<AppleNameParts> name;
};

}  // namespace

}  // namespace lumenwick::desktop::user_auth

namespace lumenwick::models {

template <>
struct ValueReader<desktop::user_auth::AppleNameParts> {
  [[nodiscard]] static ReadResult<desktop::user_auth::AppleNameParts> read(const JsonNode& node) {
    using desktop::user_auth::AppleNameParts;
    static constexpr std::array<FieldSpec<AppleNameParts>, 2> kFields{
        optional_field<&AppleNameParts::first_name>("firstName"),
        optional_field<&AppleNameParts::last_name>("lastName"),
    };
    return read_record(node, "AppleNameParts", kFields);
  }
};

}  // namespace lumenwick::models

namespace lumenwick::desktop::user_auth {

std::string apple_authorization_url(const SignInEnv& env, std::uint16_t port,
                                    std::string_view state) {
  const std::string redirect_uri = env.api_base_url + std::string(kAppleRelayPath);
  const std::string state_parameter = "port:" + std::to_string(port) + ":" + std::string(state);
  return env.apple_auth_base + std::string(kAppleAuthPath) +
         "?client_id=" + percent_encode(env.apple_client_id) +
         "&redirect_uri=" + percent_encode(redirect_uri) +
         "&response_type=code&scope=name%20email&response_mode=form_post" +
         "&state=" + percent_encode(state_parameter);
}

std::map<std::string, std::string> apple_callback_params(std::string_view request_line) {
  std::map<std::string, std::string> params;
  const std::size_t mark = request_line.find('?');
  if (mark == std::string_view::npos) return params;
  std::string_view rest = request_line.substr(mark + 1);
  rest = rest.substr(0, rest.find('?'));
  const auto pieces = split_white_space(rest);
  if (pieces.empty()) return params;
  for (auto& [name, value] : parse_form_urlencoded(pieces.front())) {
    params.insert_or_assign(std::move(name), std::move(value));
  }
  return params;
}

std::optional<std::string> apple_display_name(std::string_view user_json) {
  static constexpr std::array<models::FieldSpec<AppleUserName>, 1> kFields{
      models::optional_field<&AppleUserName::name>("name"),
  };
  auto node = util::parse_json_text(user_json);
  if (!node) return std::nullopt;
  auto user = models::read_record(*node, "AppleUserName", kFields);
  if (!user || !user->name) return std::nullopt;
  const std::string joined =
      user->name->first_name.value_or("") + " " + user->name->last_name.value_or("");
  const std::string_view trimmed = util::trim_white_space(joined);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

util::Result<AppleAuthCode> acquire_apple_auth_code(const SignInEnv& env) {
  log("Starting Apple Sign-In flow...");
  const std::string state = generate_code_verifier();

  auto listener = OAuthListener::bind(env.preferred_port);
  if (!listener) return std::unexpected(listener.error());
  const std::uint16_t port = listener->port();
  log("Apple OAuth callback server listening on port " + std::to_string(port));
  std::string redirect_uri = env.api_base_url + std::string(kAppleRelayPath);
  const std::string url = apple_authorization_url(env, port, state);

  const PublishedFlow published(*env.flow_state, port);
  auto connection = wait_for_browser(env, *listener, published, url,
                                     "Waiting for Apple OAuth callback via API relay...");
  if (!connection) return std::unexpected(connection.error());
  drain_headers(connection->socket.fd());

  auto params = apple_callback_params(connection->request_line);
  const auto code = params.find("code");
  if (code == params.end()) return std::unexpected(fail("No authorization code in Apple callback"));
  const auto received = params.find("state");
  if (received == params.end() || !constant_time_equals(received->second, state)) {
    return std::unexpected(fail(kStateMismatch));
  }
  const auto user = params.find("user");
  std::optional<std::string> name =
      user == params.end() ? std::nullopt : apple_display_name(user->second);

  log("Got Apple authorization code, name: " + (name ? "Some(\"" + *name + "\")" : "None"));
  send_reply_page(*connection);
  if (env.ui) env.ui->show_main_window();
  log("Got Apple authorization code (acquisition complete)");
  return AppleAuthCode{std::move(code->second), std::move(name), std::move(redirect_uri)};
}

}  // namespace lumenwick::desktop::user_auth
