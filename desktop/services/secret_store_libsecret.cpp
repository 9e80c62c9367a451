#include "desktop/services/secret_store_libsecret.hpp"

#include <libsecret/secret.h>

namespace lumenwick::desktop {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "io.lumenwick.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &value;
}

// Takes ownership of a GError and turns it into our error value.
util::Error take_error(GError* error) {
  util::Error out{error && error->message ? error->message : "secret store failure"};
  if (error) g_error_free(error);
  return out;
}

}  // namespace

util::Result<std::optional<std::string>> LibsecretSecretStore::get(std::string_view service,
                                                                   std::string_view entry) {
  const std::string service_z(service), entry_z(entry);
  std::lock_guard lock(m_mutex);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service_z.c_str(), "entry", entry_z.c_str(), nullptr);
  if (error) {
    if (value) secret_value_unref(value);
    return std::unexpected(take_error(error));
  }
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::optional<std::string> out(std::in_place, data, length);
  secret_value_unref(value);  // wipes libsecret's copy
  return out;
}

util::Result<void> LibsecretSecretStore::set(std::string_view service, std::string_view entry,
                                             std::string_view text) {
  const std::string service_z(service), entry_z(entry);
  const std::string label = service_z + "/" + entry_z;
  std::lock_guard lock(m_mutex);
  // The binary form keeps texts with embedded NUL bytes whole.
  SecretValue* value =
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
      service_z.c_str(), "entry", entry_z.c_str(), nullptr);
  secret_value_unref(value);
  if (error) return std::unexpected(take_error(error));
  if (!stored) return std::unexpected(util::Error{"secret store refused to store " + label});
  return {};
}

util::Result<void> LibsecretSecretStore::remove(std::string_view service, std::string_view entry) {
  const std::string service_z(service), entry_z(entry);
  std::lock_guard lock(m_mutex);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  (void)secret_password_clear_sync(schema(), nullptr, &error, "service", service_z.c_str(), "entry",
                                   entry_z.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error));
  return {};
}

}  // namespace lumenwick::desktop
