#include "testing/bluez/private_keyring.h"

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "runtime/child_process.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace tavio::testing::bluez {

struct PrivateKeyring::State {
  TempDir dir{"tavio-keyring"};
  std::optional<runtime::ChildProcess> daemon;
};

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

bool name_owned(const BusConnection& bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      1000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned == TRUE;
}

}  // namespace

std::expected<std::unique_ptr<PrivateKeyring>, std::string> PrivateKeyring::start(
    const std::string& bus_address) {
  auto bus = BusConnection::open(bus_address);
  if (!bus) return std::unexpected("no private keyring: " + bus.error());
  if (name_owned(*bus, kSecretsName)) {
    return std::unexpected(std::string("no private keyring: the bus has a Secret Service already"));
  }
  auto state = std::make_unique<State>();
  const auto runtime_dir = state->dir / "run";
  std::filesystem::create_directories(runtime_dir);
  std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
  runtime::ProcessCommand command;
  // The daemon reads its password until standard input closes: a pipe of its own, so the
  // daemon runs on after it. Its own group: the kill reaches the shell and the daemon.
  command.program = "env";
  command.args = {"HOME=" + state->dir.path().string(),
                  "XDG_DATA_HOME=" + (state->dir / "data").string(),
                  "XDG_RUNTIME_DIR=" + runtime_dir.string(),
                  "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
                  "sh",
                  "-c",
                  "printf %s \"$1\" | exec gnome-keyring-daemon --foreground --unlock "
                  "--components=secrets",
                  "sh",
                  "tavio-test"};
  command.capture_output = false;
  command.group = runtime::ProcessCommand::Group::own_group;
  auto daemon = runtime::ChildProcess::start(command);
  if (!daemon) return std::unexpected("no private keyring: " + daemon.error().message);
  state->daemon.emplace(std::move(*daemon));
  std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring(std::move(state)));
  for (int i = 0; i < 500; ++i) {
    if (name_owned(*bus, kSecretsName)) return keyring;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(
      std::string("no private keyring: gnome-keyring-daemon took no name in 5 s"));
}

PrivateKeyring::PrivateKeyring(std::unique_ptr<State> state) : state_(std::move(state)) {}

PrivateKeyring::~PrivateKeyring() {
  if (state_->daemon) {
    state_->daemon->kill_switch().kill();
    (void)state_->daemon->wait(std::chrono::seconds(5));
  }
}

}  // namespace tavio::testing::bluez
