// Link modes: the connection-parameter preset asked of the live link, and a look at the
// parameters the link settled on half a second later.
#include <chrono>
#include <string>

#include "base/log.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/transport/ble/link_teardown.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceManagerLinkModeTarget = "quorvelle::actor";
constexpr auto kProbeDelay = 500ms;

// Observes only: it changes nothing on the link and tells the actor nothing.
boost::asio::awaitable<void> link_parameter_probe(ble::BleTransport transport, LinkMode mode) {
  co_await runtime::sleep(kProbeDelay);
  const auto parameters = co_await transport.connection_parameters();
  TAVIO_INFO(kDeviceManagerLinkModeTarget,
             "[Quorvelle] link parameters after request_link_mode({}, observed_after_ms={}): {}",
             ble::link_mode_name(mode),
             std::chrono::duration_cast<std::chrono::milliseconds>(kProbeDelay).count(),
             ble::format_connection_parameters(parameters));
}

}  // namespace

boost::asio::awaitable<void> DeviceManager::request_link_mode(LinkMode mode) {
  const std::string name(ble::link_mode_name(mode));
  if (!connection_) {
    TAVIO_DEBUG(kDeviceManagerLinkModeTarget,
                "[Quorvelle] request_link_mode({}) ignored — no active transport", name);
    co_return;
  }
  ble::BleTransport transport = connection_->transport;
  auto requested = co_await transport.request_connection_parameters(mode);
  if (!requested) {
    TAVIO_WARN(kDeviceManagerLinkModeTarget,
               "[Quorvelle] request_link_mode({}) failed (non-fatal): {}", name,
               requested.error().display());
    co_return;
  }
  TAVIO_INFO(kDeviceManagerLinkModeTarget, "[Quorvelle] request_link_mode({}) accepted", name);
  if (auto* runtime = runtime::Runtime::current()) {
    runtime->spawn_detached(link_parameter_probe(std::move(transport), mode),
                            "quorvelle link parameter probe");
  }
}

}  // namespace tavio::quorvelle
