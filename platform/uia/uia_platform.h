#pragma once
// The automation facilities together, as the automation plugin receives them.

#include <memory>

#include "platform/uia/accessibility.h"
#include "platform/uia/clock.h"
#include "platform/uia/input_driver.h"
#include "platform/uia/screen_capture.h"
#include "platform/uia/window_system.h"

namespace tavio::platform::atspi {
class AtspiWorker;
}

namespace tavio::platform::uia {

struct UiaPlatform {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<InputDevice> input;
  std::shared_ptr<AccessibilityTree> accessibility;
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<ScreenCapture> screen;
};

// The desktop's facilities (XTest, EWMH windows, XRandR monitors; each opens the display per
// operation, so a missing display is an error of the call, not of start-up) with the
// accessibility tree over AT-SPI on the process's one `accessibility` worker (no tree without
// one), or with TAVIO_PLATFORM=sim a fresh simulated platform.
UiaPlatform make_uia_platform(
    std::shared_ptr<::tavio::platform::atspi::AtspiWorker> accessibility = nullptr);

}  // namespace tavio::platform::uia
