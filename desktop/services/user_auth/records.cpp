/*
 * Turns the sign-in records into JSON text and back. Writing goes through the caller's JsonWriter,
 * so a record can stand alone or sit inside a larger response, while reading is driven by the
 * constexpr field tables. The two directions share nothing but their key names, so the tables and
 * the write functions have to change together.
 */
#include "desktop/services/user_auth/records.hpp"

#include <array>
#include <utility>

#include "core/models/json_read.hpp"
#include "core/util/json_read.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

using models::UserInfo;

// These keys must match the ones write emits. A required key renamed on one side makes stored
// tokens fail to read, while an optional one reads back as absent without an error, because
// unknown keys are skipped.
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

}  // namespace

// The order of these calls is the key order of the text, so moving one changes the stored bytes of
// equal records.
void write(util::JsonWriter& writer, const UserTokens& tokens) {
  writer.begin_object().key("access_token").value(tokens.access_token).key("refresh_token");
  writer.value(tokens.refresh_token);
  writer.key("id_token");
  writer.value(tokens.id_token);
  writer.key("expires_at");
  writer.value(tokens.expires_at);
  writer.end_object();
}

void write_user_info(util::JsonWriter& writer, const UserInfo& user) {
  writer.begin_object().key("id").value(user.id).key("email").value(user.email).key("display_name");
  writer.value(user.display_name);
  writer.key("avatar_url");
  writer.value(user.avatar_url);
  writer.key("auth_provider").value(user.auth_provider).end_object();
}

void write(util::JsonWriter& writer, const UserAuthStatus& status) {
  writer.begin_object()
      .key("has_credentials")
      .value(status.has_credentials)
      .key("is_signed_in")
      .value(status.is_signed_in)
      .key("user");
  // The user key is already written at this point, so a value has to follow in both branches; a
  // signed-out status carries null here.
  if (status.user) {
    write_user_info(writer, *status.user);
  } else {
    writer.value(nullptr);
  }
  // Unlike user, this key is left out altogether when no switch waits, so a reader must accept its
  // absence.
  if (const auto& pending = status.pending_switch) {
    writer.key("pending_switch")
        .begin_object()
        .key("account_id")
        .value(pending->account_id)
        .key("email")
        .value(pending->email)
        .key("prior_email");
    writer.value(pending->prior_email);
    writer.key("unsynced_changes");
    writer.value(pending->unsynced_changes);
    writer.end_object();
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

util::Result<UserTokens> read_user_tokens(std::string_view text) {
  return models::read_object_text(text, "UserTokens", kTokenFields);
}

util::Result<UserInfo> read_user_info(std::string_view text) {
  return models::read_object_text(text, "UserInfo", kUserFields);
}

}  // namespace lumenwick::desktop::user_auth
