#pragma once
// The plugin's forwarders from its own sources to UI events. The state forwarder emits
// "quorvelle:state_changed" once at start and once per wake-up (a burst of changes gives one
// event with the latest state); the stream forwarder emits "quorvelle:stream_state" and
// "quorvelle:stream_error" and, after falling behind, logs how many it missed and goes on; the
// discovery forwarder emits "quorvelle:device_discovered" for one scan. Each ends when its
// source closes.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "plugins/quorvelle/actor/device_manager_command.h"
#include "plugins/quorvelle/actor/shared_device_state.h"
#include "plugins/quorvelle/actor/stream_processor.h"
#include "plugins/quorvelle/usb/forward_volume_events.h"
#include "runtime/broadcast.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle {

inline constexpr std::string_view kStateChangedEvent = "quorvelle:state_changed";
inline constexpr std::string_view kStreamStateEvent = "quorvelle:stream_state";
inline constexpr std::string_view kStreamErrorEvent = "quorvelle:stream_error";
inline constexpr std::string_view kDeviceDiscoveredEvent = "quorvelle:device_discovered";

// Room in one scan's discovery queue.
inline constexpr std::size_t kDiscoveryQueueCapacity = 32;

// {"id", "name" (or null), "rssi" (or null)}.
nlohmann::ordered_json to_json(const DiscoveredDevice& device);

boost::asio::awaitable<void> emit_state_changed(DeviceStateWatcher watcher, UiEmit emit);
boost::asio::awaitable<void> forward_stream_events(runtime::broadcast::Receiver<StreamEvent> events,
                                                   UiEmit emit);
boost::asio::awaitable<void> emit_device_discovered(runtime::mpsc::Receiver<DiscoveredDevice> found,
                                                    UiEmit emit);

}  // namespace tavio::quorvelle
