// The recorder's USB mode: read back on request, and switched, then read back.
#include <chrono>
#include <string>

#include "base/log.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/actor/status_waits.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceManagerUsbModeTarget = "quorvelle::actor";
// The recorder needs a moment to switch before it answers for the new mode.
constexpr auto kUsbSwitchSettle = 200ms;

}  // namespace

boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>>
DeviceManager::refresh_usb_mode() {
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  const auto expected = command_notify_characteristic();
  ble::BleTransport transport = connection_->transport;
  // Opened before the query goes out, so that an early answer is not missed.
  auto stream = co_await transport.notifications();
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  auto sent = co_await transport.send_command(std::string(protocol::kUsbModeQuery));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto answer = co_await await_usb_mode_reply(*stream, expected);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (*answer) {
    const bool enabled = **answer;
    auto next = state_;
    next.usb_mode_enabled = enabled;
    TAVIO_INFO(kDeviceManagerUsbModeTarget, "[Quorvelle] usb_mode_enabled={}", enabled);
    publish(std::move(next));
  }
  co_return *answer;
}

boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>>
DeviceManager::set_usb_mode(bool enabled) {
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  auto sent =
      co_await connection_->transport.send_command(protocol::format_usb_mode_command(enabled));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_await runtime::sleep(kUsbSwitchSettle);
  // The published mode always comes from the recorder's answer, never from the request.
  co_return co_await refresh_usb_mode();
}

}  // namespace tavio::quorvelle
