#include "plugins/quorvelle/transport/ble/value_changed.h"

#include <memory>

#include "plugins/quorvelle/transport/ble/winrt_call.h"

namespace tavio::quorvelle::ble {

namespace {

struct HandlerState {
  EventSender events;
  Uuid uuid;
  Uuid service_uuid;
};

// A value the platform cannot read is lost without a word; the next one is handled normally.
void on_value_changed(HandlerState& state, const pble::PlatformResult<Bytes>& value) {
  if (!value) return;
  (void)state.events.send(GattNotification{state.uuid, state.service_uuid, *value});
}

}  // namespace

Result<pble::RegistrationToken> register_value_changed_handler(
    pble::GattCharacteristic& characteristic, EventSender events, std::string_view uuid_text) {
  const auto uuid = Uuid::parse(uuid_text);
  if (!uuid) return std::unexpected(QuorvelleError::internal("BAD_NOTIFY_UUID"));
  Uuid service_uuid;
  if (auto service = characteristic.service(); service && *service) {
    if (auto read = (*service)->uuid()) service_uuid = *read;
  }
  auto state = std::make_shared<HandlerState>(HandlerState{std::move(events), *uuid, service_uuid});
  auto token = characteristic.add_value_changed(
      [state](const pble::PlatformResult<Bytes>& value) { on_value_changed(*state, value); });
  if (!token) return std::unexpected(winrt_error(token.error()));
  return *token;
}

}  // namespace tavio::quorvelle::ble
