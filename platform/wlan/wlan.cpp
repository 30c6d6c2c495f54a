#include "platform/wlan/wlan.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "platform/wlan/linux/nmcli_wlan.h"
#include "platform/wlan/sim/sim_wlan.h"

namespace tavio::platform::wlan {

bool is_connection_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

std::string exit_status_text(std::optional<int> exit_code, int signal) {
  if (exit_code) return fmt::format("exit code: {}", *exit_code);
  return fmt::format("ended by signal {}", signal);
}

std::shared_ptr<Wlan> make_wlan() {
  // TAVIO_WLAN picks the layer by itself, so a simulated program can still drive a stand-in
  // nmcli.
  if (const char* wlan = std::getenv("TAVIO_WLAN"); wlan != nullptr && *wlan != '\0') {
    if (std::string_view(wlan) == "nmcli") return std::make_shared<NmcliWlan>();
    if (std::string_view(wlan) == "sim") return std::make_shared<sim::SimWlan>();
  }
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind != nullptr && std::string_view(kind) == "sim") return std::make_shared<sim::SimWlan>();
  return std::make_shared<NmcliWlan>();
}

}  // namespace tavio::platform::wlan
