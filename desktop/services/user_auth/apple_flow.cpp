// The Apple code flow: Apple posts its answer to the API server's relay, which sends the
// browser on to our listener; the port travels inside the state.
#include <array>
#include <string>

#include "core/models/json_read.hpp"
#include "core/util/debug_text.hpp"
#include "core/util/json_read.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/text.hpp"
#include "desktop/services/user_auth/sign_in.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

void log(std::string_view text) { util::log_line(util::LogLevel::Info, kOAuthLogTarget, text); }

util::Error fail(std::string_view text) { return util::Error{std::string(text)}; }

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

// Lets optional_field read the nested name object of AppleUserName. The specialization has to live
// in the models namespace and be declared before apple_display_name, whose field table makes use
// of it.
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
  // Port 51234 with state "abc" gives "port:51234:abc", whose colons are then percent-encoded as
  // %3A.
  const std::string state_parameter = "port:" + std::to_string(port) + ":" + std::string(state);
  // Apple requires form_post once the name or email scope is requested, so the answer arrives as a
  // POST at the relay and not as a plain redirect to the listener.
  return env.apple_auth_base + std::string(kAppleAuthPath) +
         "?client_id=" + percent_encode(env.apple_client_id) +
         "&redirect_uri=" + percent_encode(redirect_uri) +
         "&response_type=code&scope=name%20email&response_mode=form_post" +
         "&state=" + percent_encode(state_parameter);
}

// Works on the whole request line: "GET /cb?code=a&state=b HTTP/1.1" is cut after the first '?',
// then at the first white space, which drops the HTTP version and leaves "code=a&state=b". Without
// a query the map is empty, and the caller reports a missing code.
std::map<std::string, std::string> apple_callback_params(std::string_view request_line) {
  std::map<std::string, std::string> params;
  const std::size_t mark = request_line.find('?');
  if (mark == std::string_view::npos) return params;
  std::string_view rest = request_line.substr(mark + 1);
  // A second '?' ends the query; when there is none, find gives npos and the whole rest is kept.
  rest = rest.substr(0, rest.find('?'));
  const auto pieces = split_white_space(rest);
  if (pieces.empty()) return params;
  for (auto& [name, value] : parse_form_urlencoded(pieces.front())) {
    // When a name is repeated, its last value wins.
    params.insert_or_assign(std::move(name), std::move(value));
  }
  return params;
}

// The parts are joined with a space and trimmed, so a missing one leaves no stray blank: first
// name "Ann" alone gives "Ann " and then "Ann". With both missing only the space is left, which
// trims to nothing and yields none, as unreadable JSON does.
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

  LW_TRY_ASSIGN(auto listener, OAuthListener::bind(env.preferred_port));
  // The listener is bound before the URL is built because the port it really got, which need not
  // be the preferred one, travels in the state.
  const std::uint16_t port = listener.port();
  log("Apple OAuth callback server listening on port " + std::to_string(port));
  // Has to equal the redirect URI inside the authorization URL: it is returned with the code
  // because an OAuth token exchange must name the same one.
  std::string redirect_uri = env.api_base_url + std::string(kAppleRelayPath);
  const std::string url = apple_authorization_url(env, port, state);

  const PublishedFlow published(*env.flow_state, port);
  LW_TRY_ASSIGN(auto connection,
                wait_for_browser(env, listener, published, url,
                                 "Waiting for Apple OAuth callback via API relay..."));
  // A failed drain is only logged, since the request line with all the parameters has already been
  // read.
  if (const auto stopped = drain_request_headers(connection, *env.callback.clock)) {
    util::log_line(util::LogLevel::Debug, kOAuthLogTarget,
                   "[OAuth] Stopped draining Apple callback headers: " + *stopped);
  }

  auto params = apple_callback_params(connection.request_line);
  const auto code = params.find("code");
  if (code == params.end()) return std::unexpected(fail("No authorization code in Apple callback"));
  const auto received = params.find("state");
  // Compared with the bare state, not the "port:" form sent to Apple, so the callback must carry
  // it without that prefix.
  if (received == params.end() || !constant_time_equals(received->second, state)) {
    return std::unexpected(fail(kStateMismatch));
  }
  // Apple sends the user field only at the first consent; later sign-ins go on without a name, as
  // does one whose field cannot be read.
  const auto user = params.find("user");
  std::optional<std::string> name =
      user == params.end() ? std::nullopt : apple_display_name(user->second);

  log("Got Apple authorization code, name: " + util::some_or_none(name, util::plain_quoted));
  send_reply_page(connection);
  if (env.ui) env.ui->show_main_window();
  log("Got Apple authorization code (acquisition complete)");
  return AppleAuthCode{std::move(code->second), std::move(name), std::move(redirect_uri)};
}

}  // namespace lumenwick::desktop::user_auth
