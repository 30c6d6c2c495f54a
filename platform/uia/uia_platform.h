#pragma once
// The automation facilities together, as the automation plugin receives them.

#include <memory>

#include "platform/uia/accessibility.h"
#include "platform/uia/clock.h"
#include "platform/uia/input_driver.h"
#include "platform/uia/screen_capture.h"
#include "platform/uia/window_system.h"

namespace tavio::platform::uia {

struct UiaPlatform {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<InputDevice> input;
  std::shared_ptr<AccessibilityTree> accessibility;
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<ScreenCapture> screen;
};

}  // namespace tavio::platform::uia
