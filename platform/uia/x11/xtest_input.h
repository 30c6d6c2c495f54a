#pragma once
// Synthetic input through the X server's XTEST extension: pointer moves clamp to the root
// window, buttons 1/3/2 are left/right/middle, the wheel is buttons 4 to 7, and keys are found
// in the server's keyboard map (a character the map lacks is put on a spare key code for the
// moment it is typed).

#include "platform/uia/input_driver.h"

namespace tavio::platform::uia::x11 {

class XTestInput final : public InputDevice {
 public:
  std::expected<std::unique_ptr<InputDriver>, std::string> open(DriverSettings settings) override;
  std::string_view name() const override { return "xtest"; }
};

}  // namespace tavio::platform::uia::x11
