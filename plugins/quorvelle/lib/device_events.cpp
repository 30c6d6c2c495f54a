#include "plugins/quorvelle/lib/device_events.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "base/json_plain.h"
#include "base/log.h"
#include "plugins/quorvelle/dto/device_state_dto.h"
#include "runtime/wall_clock.h"

namespace tavio::quorvelle {

namespace {

constexpr std::string_view kEventsTarget = "quorvelle::lib";

}  // namespace

nlohmann::ordered_json to_json(const DiscoveredDevice& device) {
  nlohmann::ordered_json out;
  out["id"] = device.id;
  out["name"] = device.name ? nlohmann::ordered_json(*device.name) : nlohmann::ordered_json();
  out["rssi"] = device.rssi ? nlohmann::ordered_json(*device.rssi) : nlohmann::ordered_json();
  return out;
}

boost::asio::awaitable<void> emit_state_changed(DeviceStateWatcher watcher, UiEmit emit) {
  for (;;) {
    // Read afresh after every wake-up: changes that came meanwhile collapse into this one.
    const DeviceState state = watcher.take_latest();
    emit(kStateChangedEvent,
         tavio::json::plain_json(to_json(DeviceStateDto::from_state(state, runtime::wall_now()))));
    auto changed = co_await watcher.changed();
    if (!changed) co_return;
  }
}

boost::asio::awaitable<void> forward_stream_events(runtime::broadcast::Receiver<StreamEvent> events,
                                                   UiEmit emit) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      if (event.error().is(runtime::ChannelError::Kind::lagged)) {
        // Falling behind loses the oldest events, not the ones still to come.
        TAVIO_WARN(kEventsTarget, "[Quorvelle] stream event forwarder lagged, {} events missed",
                   event.error().missed());
        continue;
      }
      co_return;
    }
    if (const auto* state = std::get_if<StreamStateDto>(&*event)) {
      emit(kStreamStateEvent, tavio::json::plain_json(to_json(*state)));
    } else {
      emit(kStreamErrorEvent, tavio::json::plain_json(to_json(std::get<StreamErrorDto>(*event))));
    }
  }
}

boost::asio::awaitable<void> emit_device_discovered(runtime::mpsc::Receiver<DiscoveredDevice> found,
                                                    UiEmit emit) {
  for (;;) {
    auto device = co_await found.recv();
    if (!device) co_return;
    emit(kDeviceDiscoveredEvent, tavio::json::plain_json(to_json(*device)));
  }
}

}  // namespace tavio::quorvelle
