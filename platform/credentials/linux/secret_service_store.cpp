#include "platform/credentials/linux/secret_service_store.h"

#include <libsecret/secret.h>

#include <optional>
#include <string>

namespace tavio::platform::credentials::linux_backend {

namespace {

constexpr SecretSchema make_schema(SecretSchemaFlags flags) {
  return {"org.tavio.Credential",
          flags,
          {
              {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
              {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
          },
          0,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}

const SecretSchema* schema() {
  static const SecretSchema kSchema = make_schema(SECRET_SCHEMA_NONE);
  return &kSchema;
}

// The same attributes without the schema's name: a keyring that has stayed locked since its
// daemon started matches its items on "service" and "account" but not on the name.
const SecretSchema* schema_without_name() {
  static const SecretSchema kSchema = make_schema(SECRET_SCHEMA_DONT_MATCH_NAME);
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

CredentialError locked() {
  return CredentialError{CredentialErrorKind::access_denied,
                         "the keyring holding the entry is locked"};
}

struct Attributes {
  Attributes(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    table = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

// The items an entry names, locked or not, with the secrets of the unlocked ones; the search
// itself asks for no unlock.
struct Items {
  ~Items() { g_list_free_full(list, g_object_unref); }
  GList* list = nullptr;
};

std::expected<void, CredentialError> search(SecretService* service, const SecretSchema* on,
                                            std::string_view s, std::string_view a,
                                            bool load_secrets, Items& items) {
  Attributes attributes(s, a);
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(
      SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  items.list = secret_service_search_sync(service, on, attributes.table, flags, nullptr, &error);
  if (error) return std::unexpected(classify(error));
  return {};
}

bool any_locked(const Items& items) {
  for (GList* at = items.list; at; at = at->next) {
    if (secret_item_get_locked(SECRET_ITEM(at->data))) return true;
  }
  return false;
}

bool unlock(SecretService* service, GList* objects);

// The items an entry names. Where none match, a locked item with the entry's attributes may
// still be it (the keyring cannot match the schema's name until it is unlocked): it is unlocked
// and the entry looked for again, or the keyring is told locked, never empty.
std::expected<void, CredentialError> find_entry(SecretService* service, std::string_view s,
                                                std::string_view a, bool load_secrets,
                                                Items& items) {
  if (auto searched = search(service, schema(), s, a, load_secrets, items); !searched) {
    return searched;
  }
  if (items.list) return {};
  Items unnamed;
  if (auto searched = search(service, schema_without_name(), s, a, false, unnamed); !searched) {
    return searched;
  }
  if (!any_locked(unnamed)) return {};
  if (!unlock(service, unnamed.list)) return std::unexpected(locked());
  return search(service, schema(), s, a, load_secrets, items);
}

// Asks the service to unlock what holds an entry: on a desktop with a keyring prompter the user is
// asked once, as every keyring reader does; with none (or when the user declines) nothing is
// unlocked and the caller says the keyring is locked.
bool unlock(SecretService* service, GList* objects) {
  GList* unlocked = nullptr;
  GError* error = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  g_list_free_full(unlocked, g_object_unref);
  if (error) g_error_free(error);
  return count > 0 && count == static_cast<gint>(g_list_length(objects));
}

// The secret of the first unlocked item, loading it where the search had not.
std::optional<std::string> secret_of(SecretItem* item) {
  SecretValue* value = secret_item_get_secret(item);
  if (!value) {
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    value = secret_item_get_secret(item);
    if (!value) return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string out(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return out;
}

// A failure that may mean the service went away, or was replaced under the connection.
bool may_reconnect(const CredentialError& error) {
  return error.kind == CredentialErrorKind::unavailable ||
         error.kind == CredentialErrorKind::platform;
}

}  // namespace

struct SecretServiceStore::Connection {
  explicit Connection(SecretService* s) : service(s) {}
  ~Connection() { g_object_unref(service); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  SecretService* service;
};

SecretServiceStore::SecretServiceStore() = default;
SecretServiceStore::~SecretServiceStore() = default;

template <typename T, typename Op>
std::expected<T, CredentialError> SecretServiceStore::with_connection(Op op) {
  std::lock_guard lock(mutex_);
  for (int attempt = 0;; ++attempt) {
    const bool fresh = !connection_;
    if (fresh) {
      GError* error = nullptr;
      // Not the process-wide instance: that one keeps its session with a service that is gone.
      SecretService* opened = secret_service_open_sync(
          SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
      if (error) {
        if (opened) g_object_unref(opened);
        return std::unexpected(classify(error));
      }
      if (!opened) {
        return std::unexpected(
            CredentialError{CredentialErrorKind::unavailable, "no Secret Service connection"});
      }
      connection_ = std::make_shared<Connection>(opened);
    }
    std::expected<T, CredentialError> result = op(connection_->service);
    if (result || !may_reconnect(result.error())) return result;
    connection_.reset();
    if (fresh || attempt > 0) return result;
  }
}

std::expected<std::string, CredentialError> SecretServiceStore::read(std::string_view service,
                                                                     std::string_view account) {
  return with_connection<std::string>(
      [&](SecretService* secrets) -> std::expected<std::string, CredentialError> {
        Items items;
        if (auto searched = find_entry(secrets, service, account, true, items); !searched) {
          return std::unexpected(searched.error());
        }
        for (GList* at = items.list; at; at = at->next) {
          auto* item = SECRET_ITEM(at->data);
          if (secret_item_get_locked(item)) continue;
          if (auto secret = secret_of(item)) return *secret;
        }
        if (any_locked(items)) {
          if (!unlock(secrets, items.list)) return std::unexpected(locked());
          for (GList* at = items.list; at; at = at->next) {
            if (auto secret = secret_of(SECRET_ITEM(at->data))) return *secret;
          }
          return std::unexpected(locked());
        }
        return std::unexpected(CredentialError{CredentialErrorKind::no_entry, ""});
      });
}

std::expected<void, CredentialError> SecretServiceStore::write(std::string_view service,
                                                               std::string_view account,
                                                               std::string_view secret) {
  // The Secret Service carries text/plain secrets as UTF-8 without NUL.
  if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) {
    return std::unexpected(
        CredentialError{CredentialErrorKind::platform, "secret is not UTF-8 text"});
  }
  return with_connection<void>([&](SecretService* secrets) -> std::expected<void, CredentialError> {
    const std::string s(service), a(account), value(secret);
    const std::string label = "tavio " + s + " " + a;
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
      if (collection) g_object_unref(collection);
      return std::unexpected(classify(error));
    }
    if (!collection) {
      // No default collection yet: the service makes one, as a first store always did.
      Attributes attributes(service, account);
      SecretValue* plain = secret_value_new(value.c_str(), -1, "text/plain");
      const gboolean stored =
          secret_service_store_sync(secrets, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), plain, nullptr, &error);
      secret_value_unref(plain);
      if (error) return std::unexpected(classify(error));
      if (!stored)
        return std::unexpected(CredentialError{CredentialErrorKind::platform, "secret not stored"});
      return {};
    }
    GList only = {collection, nullptr, nullptr};
    const bool is_locked = secret_collection_get_locked(collection) && !unlock(secrets, &only);
    SecretItem* item = nullptr;
    if (!is_locked) {
      Attributes attributes(service, account);
      SecretValue* plain = secret_value_new(value.c_str(), -1, "text/plain");
      item = secret_item_create_sync(collection, schema(), attributes.table, label.c_str(), plain,
                                     SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
      secret_value_unref(plain);
    }
    g_object_unref(collection);
    if (is_locked) return std::unexpected(locked());
    if (item) g_object_unref(item);
    if (error) return std::unexpected(classify(error));
    if (!item)
      return std::unexpected(CredentialError{CredentialErrorKind::platform, "secret not stored"});
    return {};
  });
}

std::expected<void, CredentialError> SecretServiceStore::remove(std::string_view service,
                                                                std::string_view account) {
  return with_connection<void>([&](SecretService* secrets) -> std::expected<void, CredentialError> {
    Items items;
    if (auto searched = find_entry(secrets, service, account, false, items); !searched) {
      return std::unexpected(searched.error());
    }
    if (!items.list) return std::unexpected(CredentialError{CredentialErrorKind::no_entry, ""});
    // A locked copy would outlive the removal unseen.
    if (any_locked(items) && !unlock(secrets, items.list)) return std::unexpected(locked());
    for (GList* at = items.list; at; at = at->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error) && error) {
        return std::unexpected(classify(error));
      }
    }
    return {};
  });
}

}  // namespace tavio::platform::credentials::linux_backend
