/*
 * Builds the device manager's handle and turns its named operations into queue messages. `start`
 * creates the queue, the device state and the shared cells, gives one side to a detached
 * supervisor and keeps the other in the handle. A named request wraps its arguments in a `make`
 * lambda, which the header's request templates call once with the reply sender before queueing the
 * result. Scan numbers bypass the queue: they live in atomics that copies of the handle share.
 */
#include "plugins/quorvelle/actor/device_manager_handle.h"

#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle {

QuorvelleError actor_closed() { return QuorvelleError::internal("DEVICE_MANAGER_ACTOR_CLOSED"); }

QuorvelleError actor_unresponsive(const char* op) {
  // The limit is printed from `kRequestTimeout`, the constant `request` builds its deadline from,
  // so the line reads 90s and follows any change to it.
  TAVIO_ERROR("ble_verify",
              "[ipc_timeout] actor unresponsive for op={} after {}s — actor task likely wedged on "
              "a sync syscall",
              op, kRequestTimeout.count());
  return QuorvelleError::internal("DEVICE_MANAGER_ACTOR_UNRESPONSIVE");
}

DeviceManagerHandle DeviceManagerHandle::spawn(runtime::Runtime& runtime,
                                               StreamProcessorHandle stream_processor,
                                               DeviceLinks links) {
  return start(runtime, std::move(stream_processor), std::move(links), &spawn_device_manager);
}

DeviceManagerHandle DeviceManagerHandle::spawn_with_actor_for_test(
    runtime::Runtime& runtime, StreamProcessorHandle stream_processor, ActorEntry actor) {
  return start(runtime, std::move(stream_processor), DeviceLinks{}, std::move(actor));
}

DeviceManagerHandle DeviceManagerHandle::start(runtime::Runtime& runtime,
                                               StreamProcessorHandle stream_processor,
                                               DeviceLinks links, ActorEntry actor) {
  auto [state_tx, state_rx] = SharedDeviceState::channel(DeviceState{});
  auto [cmd_tx, cmd_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
  auto reconnect_abort = std::make_shared<std::atomic<bool>>(false);
  auto scan_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Held by both the handle and the actor context, so a stop marked through the handle is visible
  // to the actor side without a queued message. `scan_generation` stays with the handle.
  auto stopped_scan_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Copied out before `links` is moved into the context below, which needs both.
  auto firmware_update = links.firmware_update;
  ActorContext actor_context{state_tx,
                             std::move(stream_processor),
                             reconnect_abort,
                             stopped_scan_generation,
                             std::move(links),
                             nullptr,
                             std::move(firmware_update)};
  // Taken before the context is moved away, so the handle and the actor instances share one guard.
  auto recorder_guard = actor_context.recorder_guard;
  SupervisorContext context{&runtime, std::move(actor_context), std::move(actor)};
  // Nobody joins this task, and its context keeps a plain pointer to `runtime`, which must
  // therefore outlive it.
  runtime.spawn_detached(run_supervisor(std::move(cmd_rx), std::move(context)),
                         "quorvelle device supervisor");
  return DeviceManagerHandle(std::move(cmd_tx), std::move(state_rx), std::move(reconnect_abort),
                             std::move(scan_generation), std::move(stopped_scan_generation),
                             std::move(recorder_guard));
}

boost::asio::awaitable<void> DeviceManagerHandle::send(DeviceManagerCommand message) const {
  // The copy lives in the coroutine frame, so a suspended send no longer touches the handle.
  auto queue = cmd_tx_;
  // A refused message comes back and is dropped: nobody waits for it.
  (void)co_await queue.send(std::move(message));
}

boost::asio::awaitable<std::expected<ConnectReply, QuorvelleError>>
DeviceManagerHandle::request_connect(std::string device_id, std::string binding_code) const {
  // Capturing by reference works because this frame stays alive across the await. The strings are
  // moved out, so `make` is good for one call only.
  auto make = [&device_id, &binding_code](Reply<ConnectReply> reply) -> DeviceManagerCommand {
    return command::Connect{std::move(device_id), std::move(binding_code), std::move(reply)};
  };
  co_return co_await request<ConnectReply>("connect", make);
}

boost::asio::awaitable<std::expected<std::optional<std::string>, QuorvelleError>>
DeviceManagerHandle::request_ensure_connected_idle(std::optional<std::string> device_name,
                                                   std::optional<std::string> server_binding_code,
                                                   ConnectIntent intent) const {
  auto make = [&](Reply<std::optional<std::string>> reply) -> DeviceManagerCommand {
    return command::EnsureConnectedIdle{std::move(device_name), std::move(server_binding_code),
                                        std::move(intent), std::move(reply)};
  };
  co_return co_await request<std::optional<std::string>>("ensure_connected_idle", make);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>>
DeviceManagerHandle::request_start_recording(std::string session_id) const {
  auto make = [&session_id](Reply<void> reply) -> DeviceManagerCommand {
    return command::StartRecording{std::move(session_id), std::move(reply)};
  };
  co_return co_await request_untimed<void>(make);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> DeviceManagerHandle::request_link_mode(
    LinkMode mode) const {
  auto make = [mode](Reply<void> reply) -> DeviceManagerCommand {
    return command::RequestLinkMode{std::move(reply), mode};
  };
  co_return co_await request_untimed<void>(make);
}

// Completion says only that the send is over, not that the actor has applied the flag.
boost::asio::awaitable<void> DeviceManagerHandle::request_for_bulk_download(bool active) const {
  DeviceManagerCommand message = command::SetBulkSyncActive{active};
  co_await send(std::move(message));
}

boost::asio::awaitable<std::expected<std::shared_ptr<SyncManager>, QuorvelleError>>
DeviceManagerHandle::request_untimed(std::shared_ptr<const WifiLinkHold> wifi_hold) const {
  // `make` is copied into the template call, so this frame keeps its own reference to the hold
  // until the reply arrives.
  auto make = [wifi_hold = std::move(wifi_hold)](
                  Reply<std::shared_ptr<SyncManager>> reply) mutable -> DeviceManagerCommand {
    return command::GetSyncManager{std::move(reply), std::move(wifi_hold)};
  };
  // The explicit template argument selects the header's template; without it the call would not
  // reach that overload.
  co_return co_await request_untimed<std::shared_ptr<SyncManager>>(make);
}

boost::asio::awaitable<std::expected<std::shared_ptr<SyncManager>, QuorvelleError>>
DeviceManagerHandle::request_download_link(runtime::Duration wifi_wait) const {
  // Waited for here, not in the actor: it serves everyone else meanwhile.
  auto guard = recorder_guard_;
  (void)co_await guard->wifi_released(wifi_wait);
  auto make = [](Reply<std::shared_ptr<SyncManager>> reply) -> DeviceManagerCommand {
    return command::GetSyncManager{std::move(reply), nullptr, true};
  };
  co_return co_await request_untimed<std::shared_ptr<SyncManager>>(make);
}

std::uint64_t DeviceManagerHandle::next_scan_generation() const {
  // `fetch_add` returns the old value, hence the + 1: a counter at 4 becomes 5 and the caller gets
  // 5. Concurrent callers get different numbers.
  return scan_generation_->fetch_add(1) + 1;
}

std::uint64_t DeviceManagerHandle::mark_latest_scan_stopped() const {
  // After three scans this stores and returns 3; a fourth that takes its number after the load is
  // not marked stopped. Before the first scan it is 0.
  const std::uint64_t latest = scan_generation_->load();
  stopped_scan_generation_->exchange(latest);
  return latest;
}

}  // namespace tavio::quorvelle
