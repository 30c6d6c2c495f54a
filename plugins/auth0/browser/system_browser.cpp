/*
 * Hands an address to "gio open" and turns a failed launch, a timeout or a nonzero exit code into
 * a text for the caller.
 */
#include "plugins/auth0/browser/system_browser.h"

#include <chrono>

namespace tavio::auth0 {

std::expected<void, std::string> open_in_default_browser(shell::ProcessLauncher& launcher, std::string_view url) {
  // Limits the wait for gio, not the life of the browser it starts.
  constexpr auto kDeadline = std::chrono::seconds(10);
  // "--": the address is never read as an option, whatever it starts with.
  auto ran = launcher.run_handing_off({"gio", "open", "--", std::string(url)}, kDeadline);
  if (!ran) return std::unexpected(ran.error().message());
  // Checked before the exit code, which says nothing about a program that did not finish.
  if (ran->timed_out) return std::unexpected(std::string("the desktop did not open the address in time"));
  if (ran->exit_code != 0) {
    return std::unexpected("the desktop could not open the address (gio open exited with code " +
                           std::to_string(ran->exit_code) + ")");
  }
  return {};
}

}  // namespace tavio::auth0
