#pragma once
// The private session bus that scripts/services.sh starts for a test run and names in
// DBUS_SESSION_BUS_ADDRESS. Each test opens connections of its own (never GLib's shared one),
// so names and objects one test registers go away with it. A test that needs the bus skips
// when there is none:
//   auto address = testing::session_bus_address();
//   if (!address) GTEST_SKIP() << testing::kNoSessionBus;

#include <expected>
#include <optional>
#include <string>

struct _GDBusConnection;

namespace tavio::testing {

inline constexpr const char* kNoSessionBus =
    "no session bus: DBUS_SESSION_BUS_ADDRESS is unset (scripts/test starts a private one; by "
    "hand, source scripts/services.sh and call services_start)";

std::optional<std::string> session_bus_address();

// A connection of its own to a message bus, registered with it (it has a unique name); closed
// when destroyed. Method calls to objects it exports are dispatched on the main context that
// was the thread's default when they were exported.
class BusConnection {
 public:
  static std::expected<BusConnection, std::string> open(const std::string& address);
  BusConnection(BusConnection&& other) noexcept;
  BusConnection& operator=(BusConnection&& other) noexcept;
  ~BusConnection();

  _GDBusConnection* get() const { return connection_; }
  // e.g. ":1.42"
  std::string unique_name() const;

 private:
  explicit BusConnection(_GDBusConnection* connection) : connection_(connection) {}
  _GDBusConnection* connection_ = nullptr;
};

}  // namespace tavio::testing
