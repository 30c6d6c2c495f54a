#pragma once
// A message bus of a test's own: a dbus-daemon on a socket in a temporary folder, stopped when
// the object goes away. Lets each test own org.bluez without meeting another test's fake.
//   auto bus = testing::bluez::PrivateBus::start();
//   if (!bus) GTEST_SKIP() << bus.error();

#include <expected>
#include <memory>
#include <string>

namespace tavio::testing::bluez {

class PrivateBus {
 public:
  static std::expected<std::unique_ptr<PrivateBus>, std::string> start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "unix:path=…"
  const std::string& address() const { return address_; }

  struct State;

 private:
  explicit PrivateBus(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::string address_;
};

}  // namespace tavio::testing::bluez
