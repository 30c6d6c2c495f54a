#include "app/dictation/desktop/make_dictation_desktop.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "app/dictation/desktop/port_desktop.h"
#include "app/dictation/desktop/sim_desktop_port.h"
#include "app/dictation/desktop/x11_desktop_port.h"

namespace tavio::app::dictation {

std::shared_ptr<DictationDesktop> make_dictation_desktop(
    std::shared_ptr<platform::atspi::AtspiWorker> accessibility) {
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind != nullptr && std::string_view(kind) == "sim") {
    return std::make_shared<PortDesktop>(std::make_shared<SimDesktopPort>(),
                                         static_cast<std::uint32_t>(::getpid()));
  }
  if (auto port = open_x11_desktop_port(std::move(accessibility))) {
    return std::make_shared<PortDesktop>(std::move(port), static_cast<std::uint32_t>(::getpid()));
  }
  return nullptr;
}

}  // namespace tavio::app::dictation
