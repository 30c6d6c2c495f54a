#include "app/utils/synthetic_keyboard.h"

#include <thread>

#include "platform/uia/x11/xtest_input.h"

namespace tavio::app {
namespace {

platform::uia::Key uia_key(SyntheticKey key) {
  using platform::uia::NamedKey;
  switch (key) {
    case SyntheticKey::left_win:
      return {NamedKey::meta};
    case SyntheticKey::z:
      return {U'z'};
    case SyntheticKey::alt:
      return {NamedKey::alt};
  }
  return {NamedKey::alt};
}

// The shortcut's keys through the automation layer's input device, so there is one XTest
// keyboard in the program. A key pressed here stays down until its release.
class DeviceKeyboard final : public SyntheticKeyboard {
 public:
  explicit DeviceKeyboard(std::shared_ptr<platform::uia::InputDevice> device)
      : device_(std::move(device)) {}
  void key(SyntheticKey key, bool down) override {
    auto driver = device_->open({.release_keys_on_close = false});
    if (!driver) return;
    (void)(*driver)->key(uia_key(key),
                         down ? platform::uia::Press::down : platform::uia::Press::up);
  }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  std::shared_ptr<platform::uia::InputDevice> device_;
};

}  // namespace

std::unique_ptr<SyntheticKeyboard> make_device_keyboard(
    std::shared_ptr<platform::uia::InputDevice> device) {
  return std::make_unique<DeviceKeyboard>(std::move(device));
}

std::unique_ptr<SyntheticKeyboard> make_xtest_keyboard() {
  return make_device_keyboard(std::make_shared<platform::uia::x11::XTestInput>());
}

void send_snap_layout_shortcut(SyntheticKeyboard& keyboard) {
  keyboard.key(SyntheticKey::left_win, true);
  keyboard.key(SyntheticKey::z, true);
  keyboard.key(SyntheticKey::z, false);
  keyboard.key(SyntheticKey::left_win, false);
  keyboard.pause(std::chrono::milliseconds(50));
  keyboard.key(SyntheticKey::alt, true);
  keyboard.key(SyntheticKey::alt, false);
}

}  // namespace tavio::app
