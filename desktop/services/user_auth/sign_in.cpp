/*
 * Trades the code from a browser sign-in for the API server's tokens and user record. The start
 * functions obtain a code, the provider's exchange function builds the JSON body, and exchange
 * posts it, judges the status and has the reply decoded into a SignedIn. Nothing is saved along
 * that path: store_signed_in is a separate step that hands the result to UserAuthService.
 */
#include "desktop/services/user_auth/sign_in.hpp"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "build_settings.hpp"
#include "core/api.hpp"
#include "core/models/json_read.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/url_origin.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

void log(std::string_view text) { util::log_line(util::LogLevel::Info, kOAuthLogTarget, text); }

// The reply's user has no provider field; read_auth_response fills that in from its argument.
struct ApiUser {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
};

// The server's wire shape, kept apart from UserTokens: expires_at arrives here as text and is
// stored as whole seconds.
struct ApiAuthResponse {
  ApiUser user;
  std::string access_token;
  std::string refresh_token;
  std::string expires_at;
};

}  // namespace

}  // namespace lumenwick::desktop::user_auth

namespace lumenwick::models {

// A template can only be specialized in a namespace that encloses it, so the anonymous namespace
// is closed and reopened around this. It stands ahead of kAuthResponseFields, whose user field is
// a nested ApiUser.
template <>
struct ValueReader<desktop::user_auth::ApiUser> {
  [[nodiscard]] static ReadResult<desktop::user_auth::ApiUser> read(const JsonNode& node) {
    using desktop::user_auth::ApiUser;
    static constexpr std::array<FieldSpec<ApiUser>, 4> kFields{
        required_field<&ApiUser::id>("id"),
        required_field<&ApiUser::email>("email"),
        optional_field<&ApiUser::display_name>("display_name"),
        optional_field<&ApiUser::avatar_url>("avatar_url"),
    };
    return read_record(node, "ApiUser", kFields);
  }
};

}  // namespace lumenwick::models

namespace lumenwick::desktop::user_auth {

namespace {

constexpr std::array<models::FieldSpec<ApiAuthResponse>, 4> kAuthResponseFields{
    models::required_field<&ApiAuthResponse::user>("user"),
    models::required_field<&ApiAuthResponse::access_token>("access_token"),
    models::required_field<&ApiAuthResponse::refresh_token>("refresh_token"),
    models::required_field<&ApiAuthResponse::expires_at>("expires_at"),
};

// Compact output. The replace handler turns invalid UTF-8 into U+FFFD, where the library's default
// would throw out of functions that report failure through Result.
std::string dump(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One exchange's request and reply; `status_prefix` names the failing call in a non-2xx text.
util::Result<SignedIn> exchange(const SignInEnv& env, std::string_view path,
                                const nlohmann::ordered_json& body, std::string_view status_prefix,
                                std::string_view provider) {
  LW_TRY_ASSIGN(auto reply, post_json(env, path, dump(body), std::nullopt));
  // The status is judged before the body, so a refusal whose body broke off still reports its
  // status, with nothing after the dash. Only a 2xx reply without a body becomes a decode error.
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(util::Error{std::string(status_prefix) +
                                       util::status_text(reply.status) + " - " +
                                       reply.body.value_or("")});
  }
  if (!reply.body) return std::unexpected(util::decode_error(reply.url).to_error());
  return read_auth_response(*reply.body, reply.url, provider);
}

}  // namespace

// Only the provider addresses and client ids come from the build settings; the other members keep
// the defaults SignInEnv gives them.
SignInEnv default_sign_in_env() {
  SignInEnv env;
  env.google_auth_base = std::string(build_settings::google_auth_base);
  env.apple_auth_base = std::string(build_settings::apple_auth_base);
  env.google_client_id = std::string(build_settings::google_client_id);
  env.apple_client_id = std::string(build_settings::apple_client_id);
  return env;
}

// Any reply with a status counts as success here, so callers must check the status themselves. An
// error means that no status was obtained.
util::Result<ApiReply> post_json(const SignInEnv& env, std::string_view path, std::string body,
                                 const std::optional<std::string>& bearer) {
  util::HttpRequest request;
  request.method = util::HttpMethod::Post;
  request.url = env.api_base_url + std::string(path);
  request.headers.add("Content-Type", "application/json");
  if (bearer) request.headers.add("Authorization", "Bearer " + *bearer);
  request.body = std::move(body);

  // The sign-in codes and tokens go to the API server only.
  util::HttpOptions options = env.http;
  // Set on a copy of env.http, so the redirect rule is tied to this request's origin and the
  // shared environment stays as it was.
  options.redirect_allowed = util::same_origin_redirects(request.url);
  const util::HttpClient client(std::move(options));
  auto response = client.send(request);
  if (response) return ApiReply{response->status, std::move(response->body), request.url};
  if (response.error().kind == util::HttpErrorKind::Body && response.error().status) {
    // The status came and the body broke off.
    return ApiReply{*response.error().status, std::nullopt, request.url};
  }
  return std::unexpected(api_request_error(response.error()));
}

// Yields a complete SignedIn or an error. Malformed JSON and a missing required field give the
// same decode error, which is built from the URL alone.
util::Result<SignedIn> read_auth_response(std::string_view body, std::string_view url,
                                          std::string_view provider) {
  const auto undecodable = [&] { return util::decode_error(std::string(url)).to_error(); };
  auto node = util::parse_json_text(body);
  if (!node) return std::unexpected(undecodable());
  auto reply = models::read_record(*node, "ApiAuthResponse", kAuthResponseFields);
  if (!reply) return std::unexpected(undecodable());

  SignedIn signed_in;
  signed_in.tokens.access_token = std::move(reply->access_token);
  signed_in.tokens.refresh_token = std::move(reply->refresh_token);
  // Without a readable expiry the pair is simply never refreshed early.
  if (auto expiry = util::parse_instant(reply->expires_at)) {
    // Rounds down to whole seconds: an expiry of 1700000000.9 is kept as 1700000000, so the stored
    // time is never later than the server's.
    signed_in.tokens.expires_at =
        std::chrono::floor<std::chrono::seconds>(*expiry).time_since_epoch().count();
  }
  signed_in.user.id = std::move(reply->user.id);
  signed_in.user.email = std::move(reply->user.email);
  signed_in.user.display_name = std::move(reply->user.display_name);
  signed_in.user.avatar_url = std::move(reply->user.avatar_url);
  // Comes from the exchange that ran, not from the reply, and store_signed_in picks its log text
  // by it.
  signed_in.user.auth_provider = std::string(provider);
  return signed_in;
}

// The verifier has to belong to the challenge sent when the code was requested, and redirect_uri
// has to repeat that request's value, or an OAuth server refuses the code.
util::Result<SignedIn> exchange_code_via_api(const SignInEnv& env, const GoogleAuthCode& code) {
  log("[Auth] Exchanging Google code via Lumenwick API...");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["code"] = code.code;
  body["code_verifier"] = code.code_verifier;
  body["redirect_uri"] = code.redirect_uri;
  return exchange(env, kGoogleExchangePath, body, "API code exchange failed: ", "google");
}

util::Result<SignedIn> complete_apple_auth_with_api(const SignInEnv& env,
                                                    const AppleAuthCode& code) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["code"] = code.code;
  // Apple gives the name only the first time a user authorizes the app, so it is often absent; the
  // key is then omitted instead of being sent as null.
  if (code.name) body["name"] = *code.name;
  body["redirect_uri"] = code.redirect_uri;
  return exchange(env, kAppleExchangePath, body, "API Apple authentication failed: ", "apple");
}

// A cancelled, timed-out or failed browser step returns its error before the API is called.
// Authorization codes are single-use, so trying again means running the whole flow, not just the
// exchange.
util::Result<SignedIn> start_oauth_flow(const SignInEnv& env) {
  LW_TRY_ASSIGN(auto code, acquire_google_auth_code(env));
  return exchange_code_via_api(env, code);
}

util::Result<SignedIn> start_apple_oauth_flow(const SignInEnv& env) {
  LW_TRY_ASSIGN(auto code, acquire_apple_auth_code(env));
  return complete_apple_auth_with_api(env, code);
}

// Tokens go first, and a failure there returns before the user record is written. The failure
// counter is cleared only once both are stored.
util::Result<models::UserInfo> store_signed_in(UserAuthService& service, SignedIn signed_in) {
  LW_TRY(service.store_user_tokens(signed_in.tokens));
  LW_TRY(service.store_user_info(signed_in.user));
  (void)service.clear_refresh_failure_counter();  // a stale record only shortens a later grace
  // Logs the account id but neither the email nor the tokens, and must run before the return below
  // moves the user out.
  log((signed_in.user.auth_provider == "apple" ? "Apple Sign-In complete: user_id="
                                               : "User signed in: user_id=") +
      signed_in.user.id);
  return std::move(signed_in.user);
}

}  // namespace lumenwick::desktop::user_auth
