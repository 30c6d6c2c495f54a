/*
 * Turns the recorder's state events into a cancelled run. An event is parsed to a tag, checked
 * against the transfer in use at that moment, and then either ignored or answered by storing a
 * reason and cancelling the token.
 */
#include "app/quorvelle/bulk_download/state_watcher.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "plugins/quorvelle/dto/device_state_dto.h"

namespace tavio::app::quorvelle {

namespace {
constexpr std::string_view kStateWatcherTarget = "app::quorvelle::bulk_download::orchestrator";
}

void on_device_state_event(const nlohmann::json& payload, const WatcherCells& cells) {
  auto state = tavio::quorvelle::read_device_state(payload);
  if (!state) return;
  const auto tag = state->tag();
  if (tag == "disconnected" || tag == "reconnecting") {
    if (cells.live->kind() == TransferTransport::Usb) {
      TAVIO_DEBUG(kStateWatcherTarget,
                  "[bulk_download] BLE disconnected during USB transfer — ignoring");
      return;
    }
    TAVIO_INFO(kStateWatcherTarget,
               "[bulk_download] Device disconnected/reconnecting — cancelling run");
    // Reason first, then the token: whatever wakes on the cancellation must already find why.
    cells.cancel_reason->store("device_disconnected");
    cells.cancel_token.cancel();
  } else if (tag == "recording") {
    // The test here is whether the transfer needs the Bluetooth LE link, not which kind it is as
    // in the branch above.
    if (!cells.live->needs_ble_link()) return;
    TAVIO_INFO(kStateWatcherTarget, "[bulk_download] Live recording started — cancelling run");
    cells.cancel_reason->store("live_recording_active");
    cells.cancel_token.cancel();
  }
}

shell::Result<shell::ListenerId> watch_device_state(const shell::AppHandle& app,
                                                    WatcherCells cells) {
  // The lambda keeps its own copy of the cells, so the shared ones live at least as long as it
  // does.
  return app.listen(kDeviceStateChangedEvent, [cells](const shell::Event& event) {
    on_device_state_event(event.payload, cells);
  });
}

}  // namespace tavio::app::quorvelle
