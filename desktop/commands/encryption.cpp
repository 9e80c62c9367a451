/*
 * Sets up, checks, imports, exports and resets the account's encryption key between this device's
 * key store and the API server. The server is sent a verification hash of the key, not the key
 * itself. Calls that need the server get a token, go through send, check the status and then read
 * the body if they need it. A key is stored only after the server has accepted its hash, and a
 * reset touches local data only after the server has agreed. Each registered handler builds its
 * EncryptionDeps for one call, around a pool it does not own.
 */
#include "desktop/commands/encryption.hpp"

#include <array>
#include <expected>
#include <optional>
#include <utility>

#include "core/database/wipe.hpp"
#include "core/encryption/account_key.hpp"
#include "core/models/json_read.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/url_origin.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

using encryption::AccountKey;
using util::Error;
using util::HttpMethod;

constexpr std::string_view kStatusPath = "/api/encryption/status";
constexpr std::string_view kSetupPath = "/api/encryption/setup";
constexpr std::string_view kVerifyPath = "/api/encryption/verify";
constexpr std::string_view kResetPath = "/api/encryption/reset";

struct StatusResponse {
  bool enabled = false;
};

struct VerifyResponse {
  bool valid = false;
};

constexpr std::array<models::FieldSpec<StatusResponse>, 1> kStatusFields{
    models::required_field<&StatusResponse::enabled>("enabled")};
constexpr std::array<models::FieldSpec<VerifyResponse>, 1> kVerifyFields{
    models::required_field<&VerifyResponse::valid>("valid")};

// A reply whose status line arrived: the body, or why it could not be read.
struct Reply {
  int status = 0;
  // The error side holds the reason the body could not be read. The status counts either way: a
  // 200 whose body broke off is still a 200, and success() is true for it.
  std::expected<std::string, std::string> body;

  bool success() const { return status >= 200 && status <= 299; }
  // The body of a refused request as shown in messages: empty when it could not be read.
  std::string body_or_empty() const { return body.value_or(""); }
};

// One request on a fresh client. The error is the client's Network error for a request that got
// no reply.
util::Result<Reply> send(const EncryptionDeps& deps, HttpMethod method, std::string_view path,
                         const std::string& token,
                         const std::optional<nlohmann::ordered_json>& body = {}) {
  util::HttpRequest request;
  request.method = method;
  // The path is appended as it is and starts with a slash, so a base_url that ends in one would
  // give a doubled slash.
  request.url = deps.base_url + std::string(path);
  request.headers.add("Authorization", "Bearer " + token);
  if (body) {
    request.headers.add("Content-Type", "application/json");
    request.body = util::write_json(*body);
  }
  // The bearer token and the key material go to the API server only.
  util::HttpOptions options = deps.http;
  // Set on a copy of the options, since the rule depends on this request's address and must not
  // carry over to other requests.
  options.redirect_allowed = util::same_origin_redirects(request.url);
  const util::HttpClient client(std::move(options));
  auto response = client.send(request);
  if (response) return Reply{response->status, std::move(response->body)};
  // The status line came but the body broke off: still a reply, its body unreadable.
  if (response.error().kind == util::HttpErrorKind::Body && response.error().status)
    return Reply{*response.error().status, std::unexpected(response.error().text())};
  return std::unexpected(response.error().to_error());
}

// Looks at the body only, so callers must have dealt with the status first. An unreadable body,
// text that is not JSON and JSON that does not fit the record each become a plain message, to
// which the caller adds its own prefix.
template <typename Record, std::size_t N>
util::Result<Record> parse_reply(const Reply& reply, std::string_view name,
                                 const std::array<models::FieldSpec<Record>, N>& fields) {
  if (!reply.body) return std::unexpected(Error{reply.body.error()});
  auto node = util::parse_json_text(*reply.body);
  if (!node) return std::unexpected(Error{node.error().text()});
  auto record = models::read_record(*node, name, fields);
  if (!record) return std::unexpected(Error{record.error().text()});
  return std::move(*record);
}

// A load error counts as no key: the commands that ask this go on to the server.
bool has_key(EncryptionDeps& deps) {
  auto loaded = deps.keys.load_account_key(deps.pool.get());
  // There are two layers: the load may fail, and a load that works may find no key. Only a key
  // that is really there gives true.
  return loaded && loaded->has_value();
}

util::Result<bool> check_server_encryption_status(const EncryptionDeps& deps,
                                                  const std::string& token) {
  auto reply = send(deps, HttpMethod::Get, kStatusPath, token);
  if (!reply)
    return std::unexpected(reply.error().with_message("Network error: " + reply.error().message));
  // The status is judged before the body, as a refusal need not carry the expected record. A 403
  // ends here as rejected auth, while a 500 falls through to the unavailable message.
  if (reply->status == 401 || reply->status == 403)
    return std::unexpected(Error{"Auth rejected (" + util::status_text(reply->status) + ")"});
  if (!reply->success())
    return std::unexpected(
        Error{"Encryption status unavailable (" + util::status_text(reply->status) + ")"});
  auto status = parse_reply(*reply, "StatusResponse", kStatusFields);
  if (!status) return std::unexpected(Error{"Invalid response: " + status.error().message});
  return status->enabled;
}

util::Result<std::string> signed_in_token(EncryptionDeps& deps) {
  auto token = deps.tokens.get_valid_token();
  if (!token)
    return std::unexpected(
        Error{"Not signed in: " + token.error().message, util::ErrorKind::NotSignedIn});
  return token;
}

}  // namespace

// This and write() below spell out the same three members in the same order. A change to one has
// to be made in the other, or the two JSON forms drift apart.
nlohmann::ordered_json EncryptionStatus::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["is_configured"] = is_configured;
  out["server_enabled"] = server_enabled;
  out["needs_setup"] = needs_setup;
  return out;
}

// The IPC codec finds this overload by argument-dependent lookup, so it must stay in the namespace
// of EncryptionStatus.
void write(util::JsonWriter& writer, const EncryptionStatus& status) {
  writer.begin_object()
      .key("is_configured")
      .value(status.is_configured)
      .key("server_enabled")
      .value(status.server_enabled)
      .key("needs_setup")
      .value(status.needs_setup)
      .end_object();
}

util::Result<EncryptionStatus> get_encryption_status(EncryptionDeps& deps) {
  // With a local key the server is not asked, so server_enabled is false here without meaning that
  // encryption is off there.
  if (has_key(deps)) return EncryptionStatus{true, false, false};

  auto token = deps.tokens.get_valid_token();
  if (!token)
    return std::unexpected(Error{"Cannot verify encryption status: " + token.error().message});
  auto enabled = check_server_encryption_status(deps, *token);
  if (!enabled)
    return std::unexpected(enabled.error().with_message("Cannot verify encryption status: " +
                                                        enabled.error().message));
  // There is no local key at this point. A server with encryption enabled gives {false, true,
  // false}, so the existing key has to be imported; one without it gives {false, false, true}, so
  // setup is due.
  return EncryptionStatus{false, *enabled, !*enabled};
}

util::Result<std::string> setup_encryption(EncryptionDeps& deps) {
  // Comes before the token and the request, so a device whose key loads does not register a second
  // one in its place.
  if (has_key(deps))
    return std::unexpected(
        Error{"Encryption is already configured on this device", util::ErrorKind::Conflict});

  LW_TRY_ASSIGN(auto token, signed_in_token(deps));

  // Generated on the device and held only in memory until the server accepts the hash; after a
  // refusal it is dropped and nothing has been stored.
  const AccountKey key = AccountKey::generate();
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["key_hash"] = key.verification_hash();
  body["version"] = 1;
  auto reply = send(deps, HttpMethod::Post, kSetupPath, token, body);
  if (!reply)
    return std::unexpected(
        reply.error().with_message("Failed to contact server: " + reply.error().message));
  // The error's kind follows the status, and the status itself goes along, so a caller can tell
  // refusals apart without reading the text.
  if (!reply->success())
    return std::unexpected(
        Error{"Server rejected encryption setup: " + util::status_text(reply->status) + " - " +
                  reply->body_or_empty(),
              util::kind_of_status(reply->status), reply->status});

  if (auto stored = deps.keys.store_account_key(key, deps.pool.get()); !stored)
    return std::unexpected(Error{"Failed to store encryption key: " + stored.error().message});
  return key.to_recovery_key();
}

util::Result<void> import_recovery_key(EncryptionDeps& deps, std::string_view recovery_key) {
  // The token comes before the key is parsed, so a signed-out user with a mistyped key hears about
  // the sign-in first. There is no has_key test, so a device that already holds a key can run an
  // import too.
  LW_TRY_ASSIGN(auto token, signed_in_token(deps));

  auto key = AccountKey::from_recovery_key(recovery_key);
  if (!key) {
    return std::unexpected(
        Error{"Invalid recovery key: " + key.error().message, util::ErrorKind::InvalidInput});
  }

  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["key_hash"] = key->verification_hash();
  auto reply = send(deps, HttpMethod::Post, kVerifyPath, token, body);
  if (!reply)
    return std::unexpected(
        reply.error().with_message("Failed to contact server: " + reply.error().message));
  if (!reply->success())
    return std::unexpected(Error{"Server verification failed: " + util::status_text(reply->status) +
                                 " - " + reply->body_or_empty()});

  auto verdict = parse_reply(*reply, "VerifyResponse", kVerifyFields);
  if (!verdict)
    return std::unexpected(Error{"Invalid server response: " + verdict.error().message});
  // A 2xx reply says only that the server answered the question; valid carries the answer. Storing
  // the key before this test could leave the device with one that does not belong to the account.
  if (!verdict->valid)
    return std::unexpected(Error{"Incorrect recovery key. The key does not match this account.",
                                 util::ErrorKind::Conflict});

  if (auto stored = deps.keys.store_account_key(*key, deps.pool.get()); !stored)
    return std::unexpected(Error{"Failed to store encryption key: " + stored.error().message});
  return {};
}

util::Result<void> reset_encryption(EncryptionDeps& deps) {
  LW_TRY_ASSIGN(auto token, signed_in_token(deps));

  // The server goes first: if it cannot be reached or refuses, the local key and data are still in
  // place.
  auto reply = send(deps, HttpMethod::Delete, kResetPath, token);
  if (!reply)
    return std::unexpected(
        reply.error().with_message("Reset request failed: " + reply.error().message));
  if (!reply->success()) return std::unexpected(Error{"Reset failed: " + reply->body_or_empty()});

  // The key goes first: when the wipe then fails, no key of the reset account stays behind.
  deps.keys.delete_account_key(deps.pool.get());
  if (auto wiped = database::clear_all_user_data(*deps.pool); !wiped)
    return std::unexpected(Error{"Failed to clear local data: " + wiped.error().message});
  return {};
}

util::Result<std::string> export_recovery_key(EncryptionDeps& deps) {
  // Unlike has_key, this keeps a failed load and an absent key apart, each with its own message.
  // It needs neither a sign-in nor the server.
  auto loaded = deps.keys.load_account_key(deps.pool.get());
  if (!loaded) return std::unexpected(Error{"Failed to load key: " + loaded.error().message});
  if (!*loaded) return std::unexpected(Error{"No encryption key found on this device"});
  return (*loaded)->to_recovery_key();
}

util::Result<void> clear_encryption_key(EncryptionDeps& deps) {
  // Acts on this device's key only: no request is sent and the local data is not wiped. Once the
  // key is gone, get_encryption_status has to ask the server again.
  deps.keys.delete_account_key(deps.pool.get());
  return {};
}

void register_encryption_commands(shell::ipc::Registry& registry, EncryptionServices services) {
  using namespace shell::ipc;
  auto shared = std::make_shared<const EncryptionServices>(std::move(services));
  // The deps of one call. The pool is borrowed: the dispatcher holds it for the whole call.
  const auto deps_for = [](const EncryptionServices& services, database::Pool& pool) {
    // The aliasing constructor with an empty owner gives a shared_ptr that points at the pool but
    // never deletes it. It does not keep the pool alive either, so these deps must not outlive the
    // call.
    return EncryptionDeps{*services.keys,
                          std::shared_ptr<database::Pool>(std::shared_ptr<void>(), &pool),
                          *services.tokens, services.base_url, services.http};
  };
  const auto pool = [] { return Inject<database::Pool>("pool"); };

  // Both reach the keyring, which may take seconds to answer: never on the GUI thread.
  registry.add(command("clear_encryption_key", Kind::Async, params(pool()),
                       [shared, deps_for](database::Pool& db) {
                         auto deps = deps_for(*shared, db);
                         return clear_encryption_key(deps);
                       }));
  registry.add(command("export_recovery_key", Kind::Async, params(pool()),
                       [shared, deps_for](database::Pool& db) {
                         auto deps = deps_for(*shared, db);
                         return export_recovery_key(deps);
                       }));
  registry.add(command("get_encryption_status", Kind::Async, params(pool()),
                       [shared, deps_for](database::Pool& db) {
                         auto deps = deps_for(*shared, db);
                         return get_encryption_status(deps);
                       }));
  registry.add(command("setup_encryption", Kind::Async, params(pool()),
                       [shared, deps_for](database::Pool& db) {
                         auto deps = deps_for(*shared, db);
                         return setup_encryption(deps);
                       }));
  registry.add(command("import_recovery_key", Kind::Async,
                       params(pool(), Arg<std::string>("recoveryKey")),
                       [shared, deps_for](database::Pool& db, std::string recovery_key) {
                         auto deps = deps_for(*shared, db);
                         return import_recovery_key(deps, recovery_key);
                       }));
  registry.add(command("reset_encryption", Kind::Async, params(pool()),
                       [shared, deps_for](database::Pool& db) {
                         auto deps = deps_for(*shared, db);
                         return reset_encryption(deps);
                       }));
}

}  // namespace lumenwick::desktop::commands
