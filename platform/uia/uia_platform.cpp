/*
 * Chooses the set of facilities from the TAVIO_PLATFORM environment variable: the simulated set
 * when it is exactly "sim", otherwise the X11 ones with an optional AT-SPI tree.
 */
#include "platform/uia/uia_platform.h"

#include <cstdlib>
#include <string_view>

#include "platform/uia/atspi/atspi_accessibility.h"
#include "platform/uia/sim/sim_platform.h"
#include "platform/uia/x11/ewmh_windows.h"
#include "platform/uia/x11/xrandr_screen.h"
#include "platform/uia/x11/xtest_input.h"

namespace tavio::platform::uia {

UiaPlatform make_uia_platform(
    std::shared_ptr<::tavio::platform::atspi::AtspiWorker> accessibility) {
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind != nullptr && std::string_view(kind) == "sim") return sim::make_sim_platform().platform();
  UiaPlatform out;
  out.clock = std::make_shared<SteadyClock>();
  out.input = std::make_shared<x11::XTestInput>();
  out.windows = std::make_shared<x11::EwmhWindows>();
  if (accessibility) {
    // The tree gets the same window system object the caller receives, so out.windows must be set
    // before this. Without a worker, out.accessibility stays null.
    out.accessibility =
        std::make_shared<atspi::AtspiAccessibility>(std::move(accessibility), out.windows);
  }
  out.screen = std::make_shared<x11::XRandrScreen>();
  return out;
}

}  // namespace tavio::platform::uia
