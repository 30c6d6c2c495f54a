#include "platform/credentials/linux/secret_service_store.h"

#include <libsecret/secret.h>

#include <string>

namespace tavio::platform::credentials::linux_backend {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.tavio.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes ownership of the GError.
CredentialError classify(GError* error) {
  CredentialError out{CredentialErrorKind::platform, error->message ? error->message : ""};
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    out.kind = CredentialErrorKind::access_denied;
  } else if (error->domain == G_DBUS_ERROR) {
    out.kind = error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED
                   ? CredentialErrorKind::access_denied
                   : CredentialErrorKind::unavailable;
  } else if (error->domain == G_IO_ERROR &&
             (error->code == G_IO_ERROR_PERMISSION_DENIED || error->code == G_IO_ERROR_CANCELLED)) {
    out.kind = CredentialErrorKind::access_denied;
  } else if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) {
    out.kind = CredentialErrorKind::unavailable;  // no bus, or no way to start one
  }
  g_error_free(error);
  return out;
}

}  // namespace

std::expected<std::string, CredentialError> SecretServiceStore::read(std::string_view service,
                                                                     std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                              a.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return std::unexpected(classify(error));
  }
  if (!secret) return std::unexpected(CredentialError{CredentialErrorKind::no_entry, ""});
  std::string out(secret);
  secret_password_free(secret);
  return out;
}

std::expected<void, CredentialError> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                               std::string_view secret) {
  // The Secret Service carries text/plain secrets as UTF-8 without NUL.
  if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) {
    return std::unexpected(CredentialError{CredentialErrorKind::platform, "secret is not UTF-8 text"});
  }
  const std::string s(service), a(account), value(secret);
  const std::string label = "tavio " + s + " " + a;
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                 &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) return std::unexpected(classify(error));
  if (!stored) return std::unexpected(CredentialError{CredentialErrorKind::platform, "secret not stored"});
  return {};
}

std::expected<void, CredentialError> SecretServiceStore::remove(std::string_view service,
                                                                std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                      a.c_str(), nullptr);
  if (error) return std::unexpected(classify(error));
  if (!removed) return std::unexpected(CredentialError{CredentialErrorKind::no_entry, ""});
  return {};
}

}  // namespace tavio::platform::credentials::linux_backend
