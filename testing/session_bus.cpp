/*
 * Finds the session bus named in the environment and wraps a private GDBus connection to it.
 * open() turns a GLib failure into an error string, and the object it returns is the owner that
 * closes the connection. Moves leave null behind, which the destructor takes as nothing to close.
 */
#include "testing/session_bus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <utility>

namespace tavio::testing {

std::optional<std::string> session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return std::nullopt;
  return std::string(address);
}

std::expected<BusConnection, std::string> BusConnection::open(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("cannot connect to " + address + ": " + message);
  }
  // With this on, GLib would end the whole test process by SIGTERM once the bus dropped the
  // connection.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return BusConnection(connection);
}

BusConnection::BusConnection(BusConnection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

BusConnection& BusConnection::operator=(BusConnection&& other) noexcept {
  if (this != &other) {
    // The connection held so far moves into a local that closes it at the end of this block, after
    // the new one is in place.
    BusConnection old(std::move(*this));
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

BusConnection::~BusConnection() {
  if (connection_ == nullptr) return;
  // Unref drops just this reference, so the explicit close is what makes the bus release the
  // connection's names.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

std::string BusConnection::unique_name() const {
  const char* name = g_dbus_connection_get_unique_name(connection_);
  return name != nullptr ? name : "";
}

}  // namespace tavio::testing
