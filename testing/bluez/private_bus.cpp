/*
 * Runs a dbus-daemon on a socket in a temporary folder and hands out its address once a client can
 * really connect. start() writes the configuration, launches the daemon and polls it; the State
 * then moves into the returned object, whose destructor kills the daemon before the folder goes.
 */
#include "testing/bluez/private_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "runtime/child_process.h"
#include "testing/temp_dir.h"

namespace tavio::testing::bluez {

// The daemon is declared after the folder, so it is destroyed first and the folder with its socket
// last.
struct PrivateBus::State {
  TempDir dir{"tavio-bus"};
  std::optional<runtime::ChildProcess> daemon;
};

namespace {

// Anyone may own any name and talk to anyone: the bus is the test's alone.
std::string config(const std::filesystem::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Opens a connection of its own, including the bus's Hello, so true means the daemon accepts and
// serves clients. The connection is not a shared one, so closing it here disturbs nobody.
bool answers(const std::string& address) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (connection == nullptr) return false;
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return true;
}

}  // namespace

std::expected<std::unique_ptr<PrivateBus>, std::string> PrivateBus::start() {
  auto state = std::make_unique<State>();
  const auto socket = state->dir / "bus";
  const auto conf = state->dir.write_file("bus.conf", config(socket));
  runtime::ProcessCommand command;
  command.program = "dbus-daemon";
  // Without forking, the child started here stays the daemon itself, which is what the
  // destructor's kill must reach.
  command.args = {"--config-file=" + conf.string(), "--nofork", "--nopidfile", "--nosyslog"};
  command.capture_output = false;
  auto daemon = runtime::ChildProcess::start(command);
  if (!daemon) return std::unexpected("no private bus: " + daemon.error().message);
  state->daemon.emplace(std::move(*daemon));
  const std::string address = "unix:path=" + socket.string();
  for (int i = 0; i < 500; ++i) {
    // The socket file can exist before the daemon serves it, so the file check merely spares a
    // connection attempt that must fail.
    if (std::filesystem::exists(socket) && answers(address)) {
      std::unique_ptr<PrivateBus> bus(new PrivateBus(std::move(state)));
      bus->address_ = address;
      return bus;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(std::string("no private bus: dbus-daemon did not listen in 5 s"));
}

PrivateBus::PrivateBus(std::unique_ptr<State> state) : state_(std::move(state)) {}

PrivateBus::~PrivateBus() {
  if (state_->daemon) {
    state_->daemon->kill_switch().kill();
    (void)state_->daemon->wait(std::chrono::seconds(5));
  }
}

}  // namespace tavio::testing::bluez
