// Linking a second sign-in provider to the signed-in account.
#include <array>
#include <nlohmann/json.hpp>

#include "core/models/json_read.hpp"
#include "core/util/json_read.hpp"
#include "desktop/services/user_auth/sign_in.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

struct LinkResp {
  std::string status;
};

struct ErrResp {
  std::string error;
};

constexpr std::array<models::FieldSpec<LinkResp>, 1> kLinkFields{
    models::required_field<&LinkResp::status>("status")};
constexpr std::array<models::FieldSpec<ErrResp>, 1> kErrFields{
    models::required_field<&ErrResp::error>("error")};

// Turns a reply body into a record. A missing body, text that does not parse and a record that
// does not fit all give nothing, so the caller decides what that means for the status it got.
template <typename Record, std::size_t N>
std::optional<Record> read_reply(const std::optional<std::string>& body, std::string_view name,
                                 const std::array<models::FieldSpec<Record>, N>& fields) {
  if (!body) return std::nullopt;
  auto node = util::parse_json_text(*body);
  if (!node) return std::nullopt;
  auto record = models::read_record(*node, name, fields);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

// Posts the provider's code together with the account's token and returns the status text of a 2xx
// reply. For other statuses the server's own error text becomes the error, or a fixed sentence
// when the body holds none.
util::Result<std::string> link_exchange_via_api(const SignInEnv& env, const std::string& token,
                                                std::string_view provider, const std::string& code,
                                                const std::optional<std::string>& code_verifier,
                                                const std::string& redirect_uri) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["provider"] = std::string(provider);
  body["code"] = code;
  // Left out altogether, not sent as null, when the flow has no verifier.
  if (code_verifier) body["code_verifier"] = *code_verifier;
  body["redirect_uri"] = redirect_uri;
  // With the replace handler, invalid UTF-8 in a value is written as U+FFFD; the default handler
  // would throw.
  LW_TRY_ASSIGN(auto reply, post_json(env, kLinkExchangePath,
                                      body.dump(-1, ' ', false,
                                                nlohmann::ordered_json::error_handler_t::replace),
                                      token));

  if (reply.status >= 200 && reply.status <= 299) {
    auto linked = read_reply(reply.body, "LinkResp", kLinkFields);
    // A 2xx status alone is not enough: without a readable status field the link is reported as
    // failed.
    if (!linked) return std::unexpected(util::decode_error(reply.url).to_error());
    return std::move(linked->status);
  }
  if (auto refused = read_reply(reply.body, "ErrResp", kErrFields)) {
    return std::unexpected(util::Error{std::move(refused->error)});
  }
  return std::unexpected(util::Error{"Could not link that account"});
}

}  // namespace lumenwick::desktop::user_auth
