/*
 * Runs a gnome-keyring-daemon on a given bus and drives it through Secret Service calls. launch()
 * and stop() handle the process, and both work on the State, whose folder outlives any single
 * daemon; that is how restart() brings up a new daemon on the old keyring files. lock() and
 * unlock() open a bus connection per call and act on the default collection. The same password
 * starts the daemon unlocked and later unlocks it in place.
 */
#include "testing/bluez/private_keyring.h"

#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "runtime/child_process.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace tavio::testing::bluez {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kPassword = "tavio-test";

// Asks the bus itself, not the service, so it works while no keyring runs. A failed call or one
// over 1 s counts as not owned.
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

// One call to the Secret Service; the reply (to unref) or the error's text.
std::expected<GVariant*, std::string> call(const BusConnection& bus, const char* interface,
                                           const char* method, GVariant* args) {
  GError* error = nullptr;
  // The call takes over the floating reference of args, so callers build them inline and do not
  // release them. The wait for a reply ends after 5 s.
  GVariant* reply =
      g_dbus_connection_call_sync(bus.get(), kSecretsName, kSecretsPath, interface, method, args,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    // The method's name leads the text, as in "Lock: " and then the bus error, so a failing test
    // shows which step broke.
    std::string text = std::string(method) + ": " + (error ? error->message : "no reply");
    if (error) g_error_free(error);
    return std::unexpected(std::move(text));
  }
  return reply;
}

// The object path of the default collection.
std::expected<std::string, std::string> default_collection(const BusConnection& bus) {
  auto reply =
      call(bus, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
  if (!reply) return std::unexpected(reply.error());
  const gchar* path = nullptr;
  // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
  g_variant_get(*reply, "(&o)", &path);
  std::string out = path ? path : "";
  g_variant_unref(*reply);
  // The Secret Service answers "/" when no collection has the alias.
  if (out == "/") return std::unexpected(std::string("the keyring has no default collection"));
  return out;
}

}  // namespace

// Public in the class so that the free functions launch() and stop() can take it. The bus address
// is kept because lock(), unlock() and restart() connect anew.
struct PrivateKeyring::State {
  TempDir dir{"tavio-keyring"};
  std::string bus_address;
  std::optional<runtime::ChildProcess> daemon;
};

namespace {

// Starts the daemon on the state's folder and waits for it to take its name.
std::expected<void, std::string> launch(PrivateKeyring::State& state, bool unlocked) {
  auto bus = BusConnection::open(state.bus_address);
  if (!bus) return std::unexpected("no private keyring: " + bus.error());
  // The wait below takes any owner of the name for the new daemon, so an owner that is there
  // already has to be ruled out first.
  if (name_owned(*bus, kSecretsName)) {
    return std::unexpected(std::string("no private keyring: the bus has a Secret Service already"));
  }
  const auto runtime_dir = state.dir / "run";
  std::filesystem::create_directories(runtime_dir);
  // Mode 0700, which the XDG base directory specification asks of a runtime folder.
  std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
  runtime::ProcessCommand command;
  // The daemon reads its password until standard input closes: a pipe of its own, so the
  // daemon runs on after it. Its own group: the kill reaches the shell and the daemon.
  command.program = "env";
  // env sets these variables for the child alone and then runs sh. The word after the script is
  // the shell's $0, so the second "sh" fills that place and the password becomes $1. printf %s
  // adds no newline, which keeps the piped bytes equal to the ones unlock() sends.
  command.args = {"HOME=" + state.dir.path().string(),
                  "XDG_DATA_HOME=" + (state.dir / "data").string(),
                  "XDG_RUNTIME_DIR=" + runtime_dir.string(),
                  "DBUS_SESSION_BUS_ADDRESS=" + state.bus_address,
                  "sh",
                  "-c",
                  unlocked ? "printf %s \"$1\" | exec gnome-keyring-daemon --foreground --unlock "
                             "--components=secrets"
                           : "exec gnome-keyring-daemon --foreground --components=secrets",
                  "sh",
                  kPassword};
  command.capture_output = false;
  command.group = runtime::ProcessCommand::Group::own_group;
  auto daemon = runtime::ChildProcess::start(command);
  if (!daemon) return std::unexpected("no private keyring: " + daemon.error().message);
  // Stored before the wait, so a daemon that never takes its name can still be ended by stop().
  state.daemon.emplace(std::move(*daemon));
  for (int i = 0; i < 500; ++i) {
    // Owning the name is the sign that the service can be called; up to 500 looks, 10 ms apart.
    if (name_owned(*bus, kSecretsName)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(
      std::string("no private keyring: gnome-keyring-daemon took no name in 5 s"));
}

// Does nothing without a daemon and clears it afterwards, so it may run twice, as when a restart
// fails and the destructor follows.
void stop(PrivateKeyring::State& state) {
  if (!state.daemon) return;
  state.daemon->kill_switch().kill();
  (void)state.daemon->wait(std::chrono::seconds(5));
  state.daemon.reset();
}

}  // namespace

std::expected<std::unique_ptr<PrivateKeyring>, std::string> PrivateKeyring::start(
    const std::string& bus_address) {
  auto state = std::make_unique<State>();
  state->bus_address = bus_address;
  // The object exists before the launch, so on a failed launch its destructor stops whatever was
  // started.
  std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring(std::move(state)));
  if (auto launched = launch(*keyring->state_, true); !launched) return std::unexpected(launched.error());
  return keyring;
}

std::expected<void, std::string> PrivateKeyring::lock() {
  auto bus = BusConnection::open(state_->bus_address);
  if (!bus) return std::unexpected(bus.error());
  auto collection = default_collection(*bus);
  if (!collection) return std::unexpected(collection.error());
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", collection->c_str());
  // g_variant_new ends the builder and takes its contents, so the builder needs no clearing.
  auto reply =
      call(*bus, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &objects));
  if (!reply) return std::unexpected(reply.error());
  // Locked at once: the reply names it, and no prompt is left to answer.
  GVariant* locked = g_variant_get_child_value(*reply, 0);
  // One object was asked for, so one path in the reply's first array means it is locked. An empty
  // array means the service wants its prompt answered first, which is reported as an error.
  const bool done = g_variant_n_children(locked) == 1;
  g_variant_unref(locked);
  g_variant_unref(*reply);
  if (!done) return std::unexpected(std::string("Lock: the service asks for a prompt"));
  return {};
}

std::expected<void, std::string> PrivateKeyring::unlock() {
  // The daemon's own call for unlocking with the password, without a prompt; the password
  // travels in a plain session opened on the same connection.
  auto bus = BusConnection::open(state_->bus_address);
  if (!bus) return std::unexpected(bus.error());
  auto collection = default_collection(*bus);
  if (!collection) return std::unexpected(collection.error());
  auto session = call(*bus, "org.freedesktop.Secret.Service", "OpenSession",
                      g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (!session) return std::unexpected(session.error());
  GVariant* output = nullptr;
  const gchar* session_path = nullptr;
  // "v" gives a reference of its own, released below, while "&o" points into the reply and is
  // copied before the reply goes.
  g_variant_get(*session, "(v&o)", &output, &session_path);
  const std::string session_object = session_path ? session_path : "";
  g_variant_unref(output);
  g_variant_unref(*session);
  // A Secret Service secret is made of session, parameters, value and content type. The value is
  // the password's 10 bytes without the closing NUL. The floating reference passes into the call's
  // arguments below, so nothing is released here.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session_object.c_str(),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1),
      "text/plain");
  auto reply =
      call(*bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
           "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection->c_str(), secret));
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

std::expected<void, std::string> PrivateKeyring::restart(bool locked) {
  stop(*state_);
  // The bus lets the name go when it sees the daemon's connection close, a little later.
  auto bus = BusConnection::open(state_->bus_address);
  if (!bus) return std::unexpected(bus.error());
  // launch() refuses a bus whose name is still owned, so starting at once could fail on the old
  // daemon's name. If the name is still there after the wait, launch() reports it.
  for (int i = 0; i < 500 && name_owned(*bus, kSecretsName); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The flag turns round here: locked means launching without --unlock and without the password on
  // standard input.
  return launch(*state_, !locked);
}

PrivateKeyring::PrivateKeyring(std::unique_ptr<State> state) : state_(std::move(state)) {}

PrivateKeyring::~PrivateKeyring() { stop(*state_); }

}  // namespace tavio::testing::bluez
