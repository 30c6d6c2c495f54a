#pragma once
// The bodies of the plugin's four commands, apart from the shell: errors are the texts the UI
// gets as a bare JSON string.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "plugins/audio-recorder/shared/device.h"
#include "plugins/audio-recorder/shared/device_snapshot.h"
#include "plugins/audio-recorder/stream/engine.h"
#include "runtime/async_mutex.h"

namespace tavio::audio_recorder {

// The plugin's managed state: the idle stream's engine, if one was started.
struct IdleStreamState {
  runtime::AsyncMutex<std::unique_ptr<StreamEngine>> engine;
};

// `place`: the call's place in the engine lock's line, taken as it arrived (empty: queue now).
// `on_lost`: told when the new stream's device goes away.
boost::asio::awaitable<std::expected<void, std::string>> start_idle_stream(
    IdleStreamState& state, runtime::LockPlace place, const MicrophoneSource& source,
    LevelsSink sink, std::optional<std::string> device_id, DeviceLostHandler on_lost = {});
// Stops and removes the idle stream when its device was lost (a stream started since, on a
// device that is there, stays).
boost::asio::awaitable<void> end_lost_idle_stream(IdleStreamState& state);
boost::asio::awaitable<std::expected<void, std::string>> stop_idle_stream(
    IdleStreamState& state, runtime::LockPlace place = {});
std::expected<AvailableDevices, std::string> get_available_devices(platform::audio::Host& host,
                                                                   DeviceSnapshotCache& cache);
bool check_microphone_permission();

}  // namespace tavio::audio_recorder
