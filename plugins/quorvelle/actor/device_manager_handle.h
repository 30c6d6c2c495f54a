#pragma once
// The only way into the device manager. Every operation becomes one message in the handle
// queue (64 places), which the supervisor forwards to the current actor instance, so a caller
// keeps one handle while the actor behind it is replaced. Clones share the queue, the device
// state and the counters.
//
// Waiting rules: a timed request waits at most 90 s for its reply, counted once the actor takes
// its message (or once the message is gone unhandled); an untimed
// one waits as long as the actor needs; a plain send expects no reply. A queue that refuses the
// message, or a reply sender dropped unanswered, gives Internal("DEVICE_MANAGER_ACTOR_CLOSED"); a
// timed request without a reply gives Internal("DEVICE_MANAGER_ACTOR_UNRESPONSIVE"), and its late
// reply is dropped.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "plugins/quorvelle/actor/device_manager_command.h"
#include "plugins/quorvelle/actor/recorder_guard.h"
#include "plugins/quorvelle/actor/shared_device_state.h"
#include "plugins/quorvelle/actor/stream_processor_handle.h"
#include "plugins/quorvelle/actor/supervisor.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

inline constexpr std::chrono::seconds kRequestTimeout{90};

QuorvelleError actor_closed();
// Logs the time-out line (op name and limit) and returns the unresponsive error.
QuorvelleError actor_unresponsive(const char* op);

class DeviceManagerHandle {
 public:
  // Creates the device state, the handle queue and the shared cells and starts the supervisor,
  // which starts the first actor instance.
  static DeviceManagerHandle spawn(runtime::Runtime& runtime,
                                   StreamProcessorHandle stream_processor, DeviceLinks links);
  // The same with a stand-in actor (a test's own loop on the actor queue), which marks each
  // message taken when it begins to handle it, as the device manager does.
  static DeviceManagerHandle spawn_with_actor_for_test(runtime::Runtime& runtime,
                                                       StreamProcessorHandle stream_processor,
                                                       ActorEntry actor);

  // Timed request. `make` builds the message around the reply sender it is given; `op` names
  // the operation in the time-out line and must outlive the call (a literal).
  template <typename T, typename Make>
  boost::asio::awaitable<std::expected<T, QuorvelleError>> request(const char* op,
                                                                   Make make) const {
    return request<T>(op, std::move(make), [] {});
  }
  // The same; `queued()` runs once the message is in the queue, before the wait for the reply.
  template <typename T, typename Make, typename Queued>
  boost::asio::awaitable<std::expected<T, QuorvelleError>> request(const char* op, Make make,
                                                                   Queued queued) const {
    auto [reply_tx, reply_rx] = runtime::oneshot::channel<std::expected<T, QuorvelleError>>();
    DeviceManagerCommand message = make(std::move(reply_tx));
    auto [taken_tx, taken_rx] = runtime::oneshot::channel<std::monostate>();
    message.taken.emplace(std::move(taken_tx));
    auto queue = cmd_tx_;
    auto sent = co_await queue.send(std::move(message));
    if (!sent) co_return std::unexpected(actor_closed());
    queued();
    // Waiting behind earlier messages of a live actor is no wedge (the supervisor's heartbeat
    // finds a wedged one): the limit starts once the actor takes this message, or once the
    // message is gone unhandled.
    auto first = co_await runtime::select_biased(runtime::on(reply_rx), runtime::on(taken_rx));
    if (first.index() == 0) {
      auto& early = std::get<0>(first);
      if (!early) co_return std::unexpected(actor_closed());
      co_return std::move(*early);
    }
    const auto deadline = runtime::saturating_add(runtime::now(), kRequestTimeout);
    // Biased towards the reply: one that is there when the deadline passes is still taken.
    auto outcome = co_await runtime::select_biased(runtime::on(reply_rx), runtime::at(deadline));
    if (outcome.index() == 1) co_return std::unexpected(actor_unresponsive(op));
    auto& reply = std::get<0>(outcome);
    if (!reply) co_return std::unexpected(actor_closed());
    co_return std::move(*reply);
  }

  // Untimed request: fails only as closed or with the actor's own error.
  template <typename T, typename Make>
  boost::asio::awaitable<std::expected<T, QuorvelleError>> request_untimed(Make make) const {
    return request_untimed<T>(std::move(make), actor_closed(), actor_closed());
  }
  // The same, with the caller's own errors for a refused message and for a reply sender dropped
  // unanswered (a download tells the two apart).
  template <typename T, typename Make>
  boost::asio::awaitable<std::expected<T, QuorvelleError>> request_untimed(
      Make make, QuorvelleError send_failed, QuorvelleError reply_failed) const {
    auto [reply_tx, reply_rx] = runtime::oneshot::channel<std::expected<T, QuorvelleError>>();
    DeviceManagerCommand message = make(std::move(reply_tx));
    auto queue = cmd_tx_;
    auto sent = co_await queue.send(std::move(message));
    if (!sent) co_return std::unexpected(std::move(send_failed));
    auto reply = co_await reply_rx.recv();
    if (!reply) co_return std::unexpected(std::move(reply_failed));
    co_return std::move(*reply);
  }

  // Plain send for messages without a reply; a refused message is dropped.
  boost::asio::awaitable<void> send(DeviceManagerCommand message) const;

  // The named operations.
  boost::asio::awaitable<std::expected<ConnectReply, QuorvelleError>> request_connect(
      std::string device_id, std::string binding_code) const;
  boost::asio::awaitable<std::expected<std::optional<std::string>, QuorvelleError>>
  request_ensure_connected_idle(std::optional<std::string> device_name,
                                std::optional<std::string> server_binding_code,
                                ConnectIntent intent) const;
  boost::asio::awaitable<std::expected<void, QuorvelleError>> request_start_recording(
      std::string session_id) const;
  boost::asio::awaitable<std::expected<void, QuorvelleError>> request_link_mode(
      LinkMode mode) const;
  boost::asio::awaitable<void> request_for_bulk_download(bool active) const;
  // GetSyncManager, untimed; a Wi-Fi set-up passes its hold on the recorder.
  boost::asio::awaitable<std::expected<std::shared_ptr<SyncManager>, QuorvelleError>>
  request_untimed(std::shared_ptr<const WifiLinkHold> wifi_hold = nullptr) const;
  // The live link for a download of the caller's own: it first waits (up to kWifiHoldWait) for a
  // Wi-Fi set-up or link that holds the recorder to let it go, then is refused while the
  // recorder records, is paused ("RECORDING_ACTIVE") or is still held (wifi_link_active()).
  boost::asio::awaitable<std::expected<std::shared_ptr<SyncManager>, QuorvelleError>>
  request_download_link(runtime::Duration wifi_wait = kWifiHoldWait) const;

  // The one recorder guard of this device manager (shared by every actor instance).
  const std::shared_ptr<RecorderGuard>& recorder_guard() const { return recorder_guard_; }

  // The published device state.
  DeviceState snapshot() const { return state_rx_.snapshot(); }
  // A watcher of its own (the state-changed forwarder, tests).
  DeviceStateWatcher watch() const { return state_rx_; }

  // start_scan: the next scan generation (the first scan gets 1).
  std::uint64_t next_scan_generation() const;
  // stop_scan: marks the latest scan generation stopped; returns it.
  std::uint64_t mark_latest_scan_stopped() const;
  std::uint64_t stopped_scan_generation() const { return stopped_scan_generation_->load(); }

 private:
  DeviceManagerHandle(ActorQueueSender cmd_tx, DeviceStateWatcher state_rx,
                      std::shared_ptr<std::atomic<bool>> reconnect_abort,
                      std::shared_ptr<std::atomic<std::uint64_t>> scan_generation,
                      std::shared_ptr<std::atomic<std::uint64_t>> stopped_scan_generation,
                      std::shared_ptr<RecorderGuard> recorder_guard)
      : cmd_tx_(std::move(cmd_tx)),
        state_rx_(std::move(state_rx)),
        reconnect_abort_(std::move(reconnect_abort)),
        scan_generation_(std::move(scan_generation)),
        stopped_scan_generation_(std::move(stopped_scan_generation)),
        recorder_guard_(std::move(recorder_guard)) {}

  static DeviceManagerHandle start(runtime::Runtime& runtime,
                                   StreamProcessorHandle stream_processor, DeviceLinks links,
                                   ActorEntry actor);

  ActorQueueSender cmd_tx_;
  DeviceStateWatcher state_rx_;
  std::shared_ptr<std::atomic<bool>> reconnect_abort_;
  std::shared_ptr<std::atomic<std::uint64_t>> scan_generation_;
  std::shared_ptr<std::atomic<std::uint64_t>> stopped_scan_generation_;
  std::shared_ptr<RecorderGuard> recorder_guard_;
};

}  // namespace tavio::quorvelle
