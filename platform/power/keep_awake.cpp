#include "platform/power/keep_awake.h"

#include <cstdlib>
#include <string_view>

#include "platform/power/linux/screensaver_inhibit.h"
#include "platform/power/sim/sim_keep_awake.h"

namespace tavio::platform::power {

std::shared_ptr<KeepAwake> make_keep_awake() {
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind != nullptr && std::string_view(kind) == "sim")
    return std::make_shared<sim::SimKeepAwake>();
  return std::make_shared<linux_backend::ScreenSaverInhibit>();
}

}  // namespace tavio::platform::power
