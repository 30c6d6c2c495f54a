#include "platform/power/linux/screensaver_inhibit.h"

#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/log.h"

namespace tavio::platform::power::linux_backend {

namespace {

constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
constexpr const char* kLog = "platform::power";

std::string take_message(GError*& error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// Never GLib's own session-bus lookup: without an address it may start a bus of its own.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime != '\0') {
    std::error_code ec;
    auto socket = std::filesystem::path(runtime) / "bus";
    if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

class InhibitHold final : public KeepAwakeHold {
 public:
  InhibitHold(GDBusConnection* connection, std::uint32_t cookie, ScreenSaverInhibitOptions options)
      : connection_(connection), cookie_(cookie), options_(std::move(options)) {}

  ~InhibitHold() override {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, options_.bus_name.c_str(), options_.object_path.c_str(), kInterface,
        "UnInhibit", g_variant_new("(u)", cookie_), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(options_.call_timeout.count()), nullptr, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
    } else {
      // Closing the connection below ends the inhibit all the same.
      TAVIO_DEBUG(kLog, "screen-saver UnInhibit failed: {}", take_message(error));
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

 private:
  GDBusConnection* connection_;
  std::uint32_t cookie_;
  ScreenSaverInhibitOptions options_;
};

}  // namespace

ScreenSaverInhibit::ScreenSaverInhibit(ScreenSaverInhibitOptions options)
    : options_(std::move(options)) {}

std::expected<std::unique_ptr<KeepAwakeHold>, std::string> ScreenSaverInhibit::request() {
  auto address = options_.bus_address ? options_.bus_address : session_bus_address();
  if (!address) return std::unexpected(std::string("no session bus"));
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    return std::unexpected("cannot reach the session bus: " + take_message(error));
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, options_.bus_name.c_str(), options_.object_path.c_str(), kInterface, "Inhibit",
      g_variant_new("(ss)", options_.application.c_str(), options_.reason.c_str()),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(options_.call_timeout.count()), nullptr, &error);
  if (reply == nullptr) {
    std::string text = "screen-saver inhibit refused: " + take_message(error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return std::unexpected(std::move(text));
  }
  std::uint32_t cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  return std::make_unique<InhibitHold>(connection, cookie, options_);
}

}  // namespace tavio::platform::power::linux_backend
