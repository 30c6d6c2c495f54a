#include <cstdlib>
#include <string_view>

#include "platform/keyboard/keyboard_hook.h"
#include "platform/keyboard/sim/sim_keyboard.h"
#include "platform/keyboard/x11/x11_keyboard.h"

namespace tavio::platform::keyboard {
namespace {

// Stands in when the display cannot be reached: every install fails with the reason, so the
// listener reports it as a hook that cannot be installed.
class UnavailableKeyboard final : public KeyboardPlatform {
 public:
  explicit UnavailableKeyboard(std::string reason) : reason_(std::move(reason)) {}
  std::expected<std::shared_ptr<KeyboardHook>, std::string> install_hook() override {
    return std::unexpected(reason_);
  }
  void inject_marker(KeyMarker) override {}
  bool physically_down(std::uint16_t) override { return false; }

 private:
  std::string reason_;
};

}  // namespace

std::shared_ptr<KeyboardPlatform> make_keyboard_platform() {
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind != nullptr && std::string_view(kind) == "sim") return std::make_shared<SimKeyboard>();
  auto x11 = x11::open_x11_keyboard();
  if (!x11) return std::make_shared<UnavailableKeyboard>(x11.error());
  return std::move(*x11);
}

}  // namespace tavio::platform::keyboard
