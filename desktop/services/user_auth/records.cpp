#include "desktop/services/user_auth/records.hpp"

#include <array>
#include <utility>

#include "core/models/json_read.hpp"
#include "core/util/json_read.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

using models::UserInfo;

constexpr std::array<models::FieldSpec<UserTokens>, 4> kTokenFields{
    models::required_field<&UserTokens::access_token>("access_token"),
    models::optional_field<&UserTokens::refresh_token>("refresh_token"),
    models::optional_field<&UserTokens::id_token>("id_token"),
    models::optional_field<&UserTokens::expires_at>("expires_at"),
};

constexpr std::array<models::FieldSpec<UserInfo>, 5> kUserFields{
    models::required_field<&UserInfo::id>("id"),
    models::required_field<&UserInfo::email>("email"),
    models::optional_field<&UserInfo::display_name>("display_name"),
    models::optional_field<&UserInfo::avatar_url>("avatar_url"),
    models::defaulted_field<&UserInfo::auth_provider>("auth_provider"),
};

template <typename T>
void optional_value(util::JsonWriter& writer, const std::optional<T>& value) {
  if (value) {
    writer.value(*value);
  } else {
    writer.value(nullptr);
  }
}

// The record engine also takes the array form; these records are objects only.
template <typename Record, std::size_t N>
[[nodiscard]] util::Result<Record> read_object(
    std::string_view text, std::string_view name,
    const std::array<models::FieldSpec<Record>, N>& fields) {
  auto node = util::parse_json_text(text);
  if (!node) return std::unexpected(util::Error{node.error().text()});
  if (node->kind != util::JsonKind::Object)
    return std::unexpected(
        util::Error{util::invalid_type(*node, "struct " + std::string(name)).text()});
  auto record = models::read_record(*node, name, fields);
  if (!record) return std::unexpected(util::Error{record.error().text()});
  return std::move(*record);
}

}  // namespace

void write(util::JsonWriter& writer, const UserTokens& tokens) {
  writer.begin_object().key("access_token").value(tokens.access_token).key("refresh_token");
  optional_value(writer, tokens.refresh_token);
  writer.key("id_token");
  optional_value(writer, tokens.id_token);
  writer.key("expires_at");
  optional_value(writer, tokens.expires_at);
  writer.end_object();
}

void write_user_info(util::JsonWriter& writer, const UserInfo& user) {
  writer.begin_object().key("id").value(user.id).key("email").value(user.email).key("display_name");
  optional_value(writer, user.display_name);
  writer.key("avatar_url");
  optional_value(writer, user.avatar_url);
  writer.key("auth_provider").value(user.auth_provider).end_object();
}

void write(util::JsonWriter& writer, const UserAuthStatus& status) {
  writer.begin_object()
      .key("has_credentials")
      .value(status.has_credentials)
      .key("is_signed_in")
      .value(status.is_signed_in)
      .key("user");
  if (status.user) {
    write_user_info(writer, *status.user);
  } else {
    writer.value(nullptr);
  }
  writer.end_object();
}

std::string to_json_text(const UserTokens& tokens) {
  util::JsonWriter writer;
  write(writer, tokens);
  return std::move(writer).take();
}

std::string to_json_text(const UserInfo& user) {
  util::JsonWriter writer;
  write_user_info(writer, user);
  return std::move(writer).take();
}

[[nodiscard]] util::Result<UserTokens> read_user_tokens(std::string_view text) {
  return read_object(text, "UserTokens", kTokenFields);
}

[[nodiscard]] util::Result<UserInfo> read_user_info(std::string_view text) {
  return read_object(text, "UserInfo", kUserFields);
}

}  // namespace lumenwick::desktop::user_auth
