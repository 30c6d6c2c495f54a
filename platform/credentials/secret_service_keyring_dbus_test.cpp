// The Secret Service backend against a gnome-keyring of the test's own: a locked keyring, an
// unlocked one and a keyring daemon replaced under the store.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/credentials/credential_store.h"
#include "platform/credentials/linux/secret_service_store.h"
#include "testing/bluez/private_bus.h"
#include "testing/bluez/private_keyring.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"

namespace tavio::platform::credentials {
namespace {

// The bus's id as GetId answers it on `connection`; empty when it does not answer.
std::string bus_id(GDBusConnection* connection) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return "";
  const gchar* id = nullptr;
  g_variant_get(reply, "(&s)", &id);
  std::string out = id ? id : "";
  g_variant_unref(reply);
  return out;
}

// The Secret Service backend on a keyring of the test's own, on a bus of its own, which the test
// locks, unlocks and replaces. GLib keeps one session bus per process: this test needs it to be
// its own bus, so it is the only one of its program.
class SecretServiceOwnKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started_bus = testing::bluez::PrivateBus::start();
    if (!started_bus) GTEST_SKIP() << started_bus.error();
    bus_ = std::move(*started_bus);
    auto started_keyring = testing::bluez::PrivateKeyring::start(bus_->address());
    if (!started_keyring) GTEST_SKIP() << started_keyring.error();
    keyring_ = std::move(*started_keyring);
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) GTEST_SKIP() << "GLib opens no session bus";
    // The bus goes with the test; the process must not go with it.
    g_dbus_connection_set_exit_on_close(session, FALSE);
    auto own = testing::BusConnection::open(bus_->address());
    ASSERT_TRUE(own.has_value()) << own.error();
    const bool ours = bus_id(session) == bus_id(own->get());
    g_object_unref(session);
    if (!ours)
      GTEST_SKIP() << "GLib's session bus in this process is another bus: run this suite alone";
  }

  std::unique_ptr<testing::bluez::PrivateBus> bus_;
  std::unique_ptr<testing::bluez::PrivateKeyring> keyring_;
  std::optional<testing::ScopedEnv> env_;

  // An entry that does not exist is still no entry while the keyring is locked (the service
  // matches it either way), and "binding_code" reads again once the keyring is unlocked.
  void expect_no_entry_then_read_once_unlocked(linux_backend::SecretServiceStore& store) {
    auto absent = store.read("svc", "never");
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().kind, CredentialErrorKind::no_entry);
    auto unlocked = keyring_->unlock();
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error();
    EXPECT_EQ(store.read("svc", "binding_code").value_or("<none>"), "CODE");
  }
};

// A locked keyring is told apart from an empty one, and nothing waits for a prompt: every call
// answers access_denied at once, and the entry is there again once the keyring is unlocked.
// A keyring service replaced under the store (its daemon gone, a new one on the same keyring) is
// reached again by the next call.
TEST_F(SecretServiceOwnKeyring, ALockedKeyringIsNotAnEmptyOneAndAReplacedOneIsReachedAgain) {
  auto store = std::make_shared<linux_backend::SecretServiceStore>();
  ASSERT_TRUE(store->write("svc", "binding_code", "CODE").has_value());
  ASSERT_EQ(store->read("svc", "binding_code").value_or(""), "CODE");

  auto locked = keyring_->lock();
  ASSERT_TRUE(locked.has_value()) << locked.error();
  const auto started = std::chrono::steady_clock::now();
  auto read = store->read("svc", "binding_code");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, CredentialErrorKind::access_denied) << read.error().debug_format();
  auto written = store->write("svc", "other", "X");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, CredentialErrorKind::access_denied)
      << written.error().debug_format();
  auto removed = store->remove("svc", "binding_code");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, CredentialErrorKind::access_denied)
      << removed.error().debug_format();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  expect_no_entry_then_read_once_unlocked(*store);

  auto restarted = keyring_->restart();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  EXPECT_EQ(store->read("svc", "binding_code").value_or("<none>"), "CODE");
  ASSERT_TRUE(store->write("svc", "other", "Y").has_value());
  EXPECT_EQ(store->read("svc", "other").value_or("<none>"), "Y");
  ASSERT_TRUE(store->remove("svc", "other").has_value());
}

// A keyring locked since its daemon started (a log-in that did not unlock it) matches its entries
// only by their own attributes, not by the schema's name: the store still tells it locked, not
// empty, for a read and a removal, and reads the entry once it is unlocked.
TEST_F(SecretServiceOwnKeyring, AKeyringLockedSinceItsDaemonStartedIsToldLocked) {
  auto store = std::make_shared<linux_backend::SecretServiceStore>();
  ASSERT_TRUE(store->write("svc", "binding_code", "CODE").has_value());
  auto restarted = keyring_->restart(/*locked=*/true);
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  const auto started = std::chrono::steady_clock::now();
  auto read = store->read("svc", "binding_code");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, CredentialErrorKind::access_denied) << read.error().debug_format();
  // A program started in that state reads it the same.
  auto fresh = std::make_shared<linux_backend::SecretServiceStore>()->read("svc", "binding_code");
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().kind, CredentialErrorKind::access_denied)
      << fresh.error().debug_format();
  // Nor is its removal taken for that of a missing entry: the entry would outlive it unseen.
  auto removed = store->remove("svc", "binding_code");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, CredentialErrorKind::access_denied)
      << removed.error().debug_format();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  expect_no_entry_then_read_once_unlocked(*store);
  ASSERT_TRUE(store->remove("svc", "binding_code").has_value());
  EXPECT_EQ(store->read("svc", "binding_code").error().kind, CredentialErrorKind::no_entry);
}

}  // namespace
}  // namespace tavio::platform::credentials
