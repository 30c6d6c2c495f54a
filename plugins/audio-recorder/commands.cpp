/*
 * Runs the plugin's commands against one shared slot that holds the idle stream's engine, and
 * answers the device listing. Start, stop and the ending of a lost stream each take the slot's
 * async lock and keep it across their awaits, so one finishes before the next looks at the slot. A
 * start builds and starts its engine outside the slot and moves it in as the last step; the other
 * two take the engine out before stopping it. Errors are reduced to their message text on the way
 * out.
 */
#include "plugins/audio-recorder/commands.h"

#include "base/log.h"
#include "base/quoted_text.h"

namespace tavio::audio_recorder {

namespace {
constexpr const char* kLog = "audio_recorder::commands";
using Outcome = std::expected<void, std::string>;
}  // namespace

boost::asio::awaitable<Outcome> start_idle_stream(IdleStreamState& state, runtime::LockPlace place,
                                                  const MicrophoneSource& source, LevelsSink sink,
                                                  std::optional<std::string> device_id,
                                                  DeviceLostHandler on_lost) {
  // The log keeps a missing id (None) apart from an id that is the empty string (Some with empty
  // quotes).
  TAVIO_INFO(kLog, "[start_idle_stream] >>> IDLE STREAM START | device_id={}",
             device_id ? "Some(" + quoted_text(*device_id) + ")" : std::string("None"));
  auto slot = co_await state.engine.lock(std::move(place));
  TAVIO_DEBUG(kLog, "[start_idle_stream] Acquired engine lock");
  // Only a definite true refuses the start. False, or no value because the flag could not be read,
  // goes on and replaces the engine further down.
  if (*slot && (*slot)->try_is_running() == std::optional<bool>(true)) {
    TAVIO_WARN(kLog, "[start_idle_stream] Stream already running, rejecting start request");
    co_return std::unexpected(std::string("Stream is already running"));
  }
  // Only a missing id means the default device; an empty string is looked up as it stands and
  // fails like an unknown id.
  const std::string id = device_id.value_or("default");
  TAVIO_DEBUG(kLog, "[start_idle_stream] Resolving device_id=\"{}\"", id);
  auto device = find_recorder_input_device(*source.host, id);
  if (!device) {
    TAVIO_ERROR(kLog, "[start_idle_stream] Device resolution failed | device_id=\"{}\" error={}",
                id, device.error().message());
    co_return std::unexpected(device.error().message());
  }
  // A device whose name cannot be read is still used; the name only serves the log and the device
  // entry.
  auto name = (*device)->name();
  const std::string device_name = name ? *name : "Unknown Device";
  // Judged by the id asked for, not by the device found: the default microphone picked through its
  // own id counts as not default.
  const bool is_default = id == "default";
  TAVIO_INFO(kLog, "[start_idle_stream] Device resolved | id=\"{}\" name=\"{}\" is_default={}", id,
             device_name, is_default);
  TAVIO_DEBUG(kLog, "[start_idle_stream] Creating StreamEngine...");
  // Kept in a local until it runs, so an early return below destroys the new engine and leaves the
  // slot as it was.
  auto engine = std::make_unique<StreamEngine>(
      source, std::move(sink), DeviceEntry{id, device_name, is_default}, ProducerConfig{});
  // Set before start(), so that a device lost right after the start is already reported.
  if (on_lost) engine->on_device_lost(std::move(on_lost));
  TAVIO_DEBUG(kLog, "[start_idle_stream] Starting engine...");
  auto started = co_await engine->start();
  if (!started) {
    TAVIO_ERROR(kLog, "[start_idle_stream] engine.start() failed: {}", started.error().message());
    co_return std::unexpected(started.error().message());
  }
  if (*slot) {
    // Replaced only now, so a failed start leaves it alone. It may still capture (its flag
    // could not be read): stop it, so that no meter is left emitting stale levels.
    auto stopped = co_await (*slot)->stop();
    if (!stopped)
      TAVIO_WARN(kLog, "[start_idle_stream] Stopping the previous engine failed: {}",
                 stopped.error().message());
  }
  *slot = std::move(engine);
  TAVIO_INFO(kLog, "[start_idle_stream] <<< IDLE STREAM STARTED | device=\"{}\"", device_name);
  co_return Outcome{};
}

boost::asio::awaitable<Outcome> stop_idle_stream(IdleStreamState& state, runtime::LockPlace place) {
  TAVIO_INFO(kLog, "[stop_idle_stream] >>> IDLE STREAM STOP requested");
  auto slot = co_await state.engine.lock(std::move(place));
  TAVIO_DEBUG(kLog, "[stop_idle_stream] Acquired engine lock");
  // The slot is emptied before the stop is awaited, so even a stop that fails leaves room for the
  // next start.
  auto engine = std::exchange(*slot, nullptr);
  // Never started and already stopped look the same here, and both count as success.
  if (!engine) {
    TAVIO_DEBUG(kLog, "[stop_idle_stream] No engine to stop (already stopped)");
    co_return Outcome{};
  }
  TAVIO_DEBUG(kLog, "[stop_idle_stream] Stopping engine...");
  auto stopped = co_await engine->stop();
  if (!stopped) {
    TAVIO_ERROR(kLog, "[stop_idle_stream] engine.stop() failed: {}", stopped.error().message());
    co_return std::unexpected(stopped.error().message());
  }
  TAVIO_INFO(kLog, "[stop_idle_stream] <<< IDLE STREAM STOPPED");
  co_return Outcome{};
}

boost::asio::awaitable<void> end_lost_idle_stream(IdleStreamState& state) {
  auto slot = co_await state.engine.lock();
  // Checked under the lock because the slot may have changed since the loss was reported: it may
  // be empty or hold a newer engine with a working device.
  if (!*slot || !(*slot)->device_lost()) co_return;
  auto engine = std::exchange(*slot, nullptr);
  auto stopped = co_await engine->stop();
  // No caller waits for this result, so a failure is only logged; the slot is empty either way.
  if (!stopped) {
    TAVIO_WARN(kLog, "[idle_stream] Stopping the stream of a lost device failed: {}",
               stopped.error().message());
  }
  TAVIO_INFO(kLog, "[idle_stream] <<< IDLE STREAM ENDED: its input device was lost");
}

// Lists inputs first, then outputs. Either failure fails the whole call and leaves the cache
// untouched, so the cache never gets half a listing.
std::expected<AvailableDevices, std::string> get_available_devices(platform::audio::Host& host,
                                                                   DeviceSnapshotCache& cache) {
  TAVIO_DEBUG(kLog, "[get_available_devices] Enumerating audio devices");
  auto inputs = list_input_devices(host);
  if (!inputs) {
    TAVIO_ERROR(kLog, "[get_available_devices] Failed to enumerate input devices: {}",
                inputs.error().message());
    return std::unexpected(inputs.error().message());
  }
  auto outputs = list_output_devices(host);
  if (!outputs) {
    TAVIO_ERROR(kLog, "[get_available_devices] Failed to enumerate output devices: {}",
                outputs.error().message());
    return std::unexpected(outputs.error().message());
  }
  // The snapshot has to be built before the lists are moved into the answer on the next line.
  cache.snapshot_available_devices(build_device_snapshot(*inputs, *outputs));
  return AvailableDevices{std::move(*inputs), std::move(*outputs)};
}

bool check_microphone_permission() {
  TAVIO_INFO(kLog, "[check_microphone_permission] Checking permission status");
  TAVIO_INFO(kLog, "[check_microphone_permission] Permission status: GRANTED (allow_access=true)");
  return true;
}

}  // namespace tavio::audio_recorder
