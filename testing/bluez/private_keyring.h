#pragma once
// A Secret Service of a test's own on its private bus (testing/bluez/private_bus.h): a
// gnome-keyring-daemon whose keyring lives in a temporary folder, unlocked, stopped when the
// object goes away. The program started on that bus as its session bus keeps its binding code
// there, where no other test of the run can write over it.
//   auto keyring = testing::bluez::PrivateKeyring::start(bus->address());
//   if (!keyring) GTEST_SKIP() << keyring.error();
// A test can lock its keyring (the Secret Service's own Lock call, as a user's screen lock
// does), unlock it in place with its password, or replace the daemon by a new one on the same
// keyring files (a keyring service that went away and came back, unlocked).

#include <expected>
#include <memory>
#include <string>

namespace tavio::testing::bluez {

class PrivateKeyring {
 public:
  static std::expected<std::unique_ptr<PrivateKeyring>, std::string> start(
      const std::string& bus_address);
  ~PrivateKeyring();

  std::expected<void, std::string> lock();
  std::expected<void, std::string> unlock();
  // `locked`: the new daemon is given no password, so its keyring stays locked from its start
  // (a log-in that does not unlock it).
  std::expected<void, std::string> restart(bool locked = false);
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  struct State;

 private:
  explicit PrivateKeyring(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tavio::testing::bluez
